// The customer load with the main window attached (offscreen platform): how
// much of the load's time goes to the window (log lines, gauge, label and
// pumping window messages) and how much to the databases.
//
//   bench_janela RETAGUARDA.fdb PDV.fdb      (paths on 127.0.0.1; register row
//                                             CODIGO 1 points at the PDV)
// TORVESAVAREJO_DIR must name a root folder holding 01.INI.
#include "gui/janela.h"

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>

using namespace sinc;

namespace {

class JanelaMedida : public JanelaPrincipal {
public:
    qint64 ns = 0;
    long chamadas = 0;
    qint64 porTipo[4] = {};   // log, gauge, label, pump

    void logTopo(Log log, const QString &line) override { mede(0, [&] { JanelaPrincipal::logTopo(log, line); }); }
    void progresso(int maximo, int posicao) override { mede(1, [&] { JanelaPrincipal::progresso(maximo, posicao); }); }
    void rotulo(Rotulo which, const QString &text, Cor color) override
    {
        mede(2, [&] { JanelaPrincipal::rotulo(which, text, color); });
    }
    void bombeia() override { mede(3, [&] { JanelaPrincipal::bombeia(); }); }

private:
    template <class F> void mede(int tipo, F f)
    {
        QElapsedTimer t;
        t.start();
        f();
        const qint64 d = t.nsecsElapsed();
        ns += d;
        porTipo[tipo] += d;
        ++chamadas;
    }
};

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "uso: bench_janela RETAGUARDA.fdb PDV.fdb\n");
        return 2;
    }
    JanelaMedida janela;
    janela.show();
    TFrmPrincipal &p = janela.principal();
    p.ibdatabase1.setDatabase(QString::fromLocal8Bit(argv[1]));
    p.ibdatabase1.connect();
    p.registro.cadastro().open();
    p.registro.basePDV().setDatabase(QStringLiteral("127.0.0.1:") + QString::fromLocal8Bit(argv[2]));
    p.registro.basePDV().connect();

    QElapsedTimer t;
    t.start();
    const bool ok = p.despacha([&] { p.cargas.executa(*comandoDeCarga(QStringLiteral("clientes"))); });
    const double total = double(t.nsecsElapsed()) / 1e9;
    const double tela = double(janela.ns) / 1e9;
    std::printf("clientes com janela: %.2f s no total, %.2f s (%.0f%%) na janela em %ld chamadas%s\n", total, tela,
                100.0 * tela / total, janela.chamadas, ok ? "" : " (a carga falhou)");
    std::printf("  log %.2f s, gauge %.2f s, label %.2f s, pump %.2f s\n", double(janela.porTipo[0]) / 1e9,
                double(janela.porTipo[1]) / 1e9, double(janela.porTipo[2]) / 1e9, double(janela.porTipo[3]) / 1e9);
    return ok ? 0 : 1;
}
