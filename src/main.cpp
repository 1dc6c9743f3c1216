#include "cli/terminal.h"
#include "core/sinais.h"
#include "gui/janela.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace {

// SINCRONIZADOR_CAPTURA=FILE.png: once the first watchdog pass has connected
// the back office and the first send cycle after it has run, the window saves
// its own picture to FILE and the program ends (0 when saved; 1 when the
// picture could not be saved, or was taken after a minute of waiting).
// scripts/janela.sh makes the README's picture this way.
void agendaCaptura(sinc::JanelaPrincipal &janela, const QString &arquivo)
{
    auto *relogio = new QTimer(&janela);
    auto total = std::make_shared<QElapsedTimer>();
    auto desdeEnvioLigado = std::make_shared<QElapsedTimer>();
    total->start();
    QObject::connect(relogio, &QTimer::timeout, &janela, [&janela, arquivo, relogio, total, desdeEnvioLigado] {
        sinc::TFrmPrincipal &p = janela.principal();
        if (!desdeEnvioLigado->isValid() && p.envioLigado() && p.retaguarda().connected())
            desdeEnvioLigado->start();
        // The send timer ticks one interval after it came on.
        const bool pronto = desdeEnvioLigado->isValid() && desdeEnvioLigado->elapsed() > p.config().timerEnviaMs + 500
                            && !p.ocupado() && !janela.caixaAberta();
        if (!pronto && total->elapsed() < 60000)
            return;
        relogio->stop();
        janela.descarregaLogs();
        const bool salvo = janela.grab().save(arquivo);
        if (!salvo)
            std::fprintf(stderr, "sincronizador: could not save %s\n", qPrintable(arquivo));
        QCoreApplication::exit(pronto && salvo ? 0 : 1);
    });
    relogio->start(200);
}

} // namespace

int main(int argc, char **argv)
{
    // Before anything can load the Firebird client (see sinais.h).
    sinc::sinais::instaura();
    if (argc > 1) {
        QCoreApplication app(argc, argv);
        QStringList args = QCoreApplication::arguments();
        args.removeFirst();
        return sinc::executaComando(args);
    }
    QApplication app(argc, argv);
    // Boxes and standard dialogs in the operator's language ("Sim", "Não").
    const QLocale local = QLocale::system();
    if (!sinc::instalaTraducoesDoQt(local) && local.language() != QLocale::English && local.language() != QLocale::C)
        std::fprintf(stderr, "sincronizador: no Qt translations for %s in %s (Debian package qt6-translations-l10n); "
                             "standard buttons stay in English\n",
                     qPrintable(local.name()), qPrintable(QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
    sinc::JanelaPrincipal janela;
    // A signal stops the program as "Finalizar Programa" does: the operation
    // in progress ends at its next pump (sinais.h) and the connections are
    // closed when the window goes.
    sinc::sinais::aoSinal(&janela, [&janela](int) {
        janela.principal().ligaVigia(false);
        janela.principal().ligaEnvio(false);
        // exit, not quit: quit asks the windows to close, and closing the
        // main window only minimises it.
        QCoreApplication::exit(0);
    });
    janela.inicia();
    const QString captura = qEnvironmentVariable("SINCRONIZADOR_CAPTURA");
    if (!captura.isEmpty())
        agendaCaptura(janela, captura);
    if (sinc::sinais::pedido())
        return 0;   // the signal came before the loop could be told to quit
    return app.exec();
}
