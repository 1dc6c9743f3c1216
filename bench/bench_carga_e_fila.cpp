// A change for PDV 2 while PDV 1 takes a big load, with the main window as
// the program opens it (offscreen platform):
//
//   - a back office of N customers (300 000 by default, $N), two PDVs at
//     127.0.0.1 with databases of their own ("CAIXA1" and "CAIXA2"), the
//     program's own timer settings (the send interval is printed);
//   - once the window has connected and a send cycle has run, the operator
//     selects PDV 1 in the list and clicks "Enviar Clientes (PDV
//     Selecionado)";
//   - 1 s into the load a change file of one customer row goes into PDV 2's
//     queue; a thread of the benchmark reads that row in PDV 2's database on
//     a connection of its own every 20 ms, and the time from writing the file
//     to reading the new value is the change's latency;
//   - a 50 ms timer on the window thread measures the longest gap between its
//     ticks while the load runs (how long the window stops answering).
//
// $FASE_MS chooses when the click comes: unset (or negative), as soon as a
// cycle has ended; FASE_MS=X, X ms after the next cycle began (9500 with the
// default 10 s interval puts the next tick half a second into the load,
// before the change is written).
//
// Target: the change lands within two send intervals of being written, while
// the load of PDV 1 still runs (exit status 0 when met, 1 when not, 2 when the
// benchmark could not run).
#include "app/motor.h"
#include "gui/gradepdv.h"
#include "gui/janela.h"
#include "queue/arquivo.h"
#include "support/fixture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <thread>

using namespace sinc;

namespace {

const QString kConectado = QStringLiteral("CONECTADO NO BANCO DE DADOS LOCAL.");
const QString kInicioCiclo = QStringLiteral(" - INICIO SINCRONISMO AUTOMÁTICO [ENVIO DE DADOS PARA OS PDVS]");

// The customers of bench/run.sh, bench/igual.sh and bench/memoria.sh.
const char *kColunas = "CODIGO, NOME, ENDERECO, COMPLEMENTO, ENDERECO_NUMERO, BAIRRO, MUNICIPIO, NFE_CIDADE_COD, "
                       "ESTADO, IE_RG, IE_RG_ORGAOEXP, CNPJ_CPF, OBSERVACAO, TELEFONE, TELEFONE_2, TELEFONE_3, "
                       "TELEFONE_RESIDENCIAL, FAX, CELULAR, CEP, PESSOA, FANTASIA, LIMITECRED, BLOQUEADO, SERASA, "
                       "APELIDO";
const char *kValores = ":I, 'CLIENTE NÚMERO ' || :I, 'RUA DAS FLORES ' || MOD(:I, 997), 'APTO ' || MOD(:I, 50), "
                       "MOD(:I, 9999), 'CENTRO', 'SÃO PAULO', 3550308, 'SP', '1234567' || MOD(:I, 100), 'SSP', "
                       "'123.456.789-' || MOD(:I, 100), 'CLIENTE GERADO PARA MEDIÇÃO', '(11) 3333-' || MOD(:I, 10000), "
                       "NULL, NULL, NULL, NULL, '(11) 99999-' || MOD(:I, 10000), '01310-100', 'F', "
                       "'FANTASIA ' || :I, MOD(:I, 5000) + 0.5, 0, 0, 'APELIDO ' || MOD(:I, 1000)";

QString cargaMedia()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

// Runs the window thread's events until pronto() or the time is up.
bool esperaAte(const std::function<bool()> &pronto, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!pronto()) {
        if (t.hasExpired(ms))
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// The window, noting when each send cycle begins (its first line reaches
// the event log) and counting the lines it is given.
class JanelaQueConta : public JanelaPrincipal {
public:
    using JanelaPrincipal::JanelaPrincipal;
    std::function<qint64()> agora;
    QList<qint64> iniciosDeCiclo;   // ms on the run's clock
    long linhas = 0;

    void logTopo(Log log, const QString &line) override
    {
        ++linhas;
        if (log == Log::Eventos && line.contains(kInicioCiclo))
            iniciosDeCiclo << agora();
        JanelaPrincipal::logTopo(log, line);
    }
    void logFim(Log log, const QString &line) override
    {
        ++linhas;
        JanelaPrincipal::logFim(log, line);
    }
};

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The program's own settling time for change files (the test rig sets
    // it to 0 for the tests).
    qunsetenv("SINCRONIZADOR_ARQUIVO_PARADO_MS");
    QApplication app(argc, argv);
    const int n = qEnvironmentVariableIsSet("N") ? qEnvironmentVariableIntValue("N") : 300000;
    const int fase = qEnvironmentVariableIsSet("FASE_MS") ? qEnvironmentVariableIntValue("FASE_MS") : -1;

    std::printf("preparing: a back office of %d customers, PDVs 1 and 2\n", n);
    std::fflush(stdout);
    teste::raiz();
    const QString ret = teste::criaBanco(QStringLiteral("ce_ret"), QStringLiteral("retaguarda"));
    const QString pdv1 = teste::criaBanco(QStringLiteral("ce_pdv1"));
    const QString pdv2 = teste::criaBanco(QStringLiteral("ce_pdv2"));
    if (ret.isEmpty() || pdv1.isEmpty() || pdv2.isEmpty())
        return 2;
    teste::escreveIni(QStringLiteral("127.0.0.1:") + ret);
    teste::executa(ret, QStringLiteral("INSERT INTO CAD_PDV (CODIGO, NOME, IP, END_BASE) VALUES (1, 'CAIXA1', "
                                       "'127.0.0.1', '%1')")
                            .arg(pdv1));
    teste::executa(ret, QStringLiteral("INSERT INTO CAD_PDV (CODIGO, NOME, IP, END_BASE) VALUES (2, 'CAIXA2', "
                                       "'127.0.0.1', '%1')")
                            .arg(pdv2));
    teste::script(ret, QStringLiteral("SET TERM ^;\nEXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN\n WHILE (I <= %1) DO "
                                      "BEGIN\n  INSERT INTO CAD_CLIENTES (%2)\n  VALUES (%3);\n  I = I + 1;\n END\n"
                                      "END^\nSET TERM ;^\nCOMMIT;\n")
                           .arg(n)
                           .arg(QString::fromUtf8(kColunas), QString::fromUtf8(kValores)));
    teste::executa(pdv2, QStringLiteral("INSERT INTO CAD_CLIENTES (CODIGO, NOME) VALUES (1, 'ANTES DA MUDANCA')"));
    if (teste::conta(ret, QStringLiteral("CAD_CLIENTES")) != n) {
        std::fprintf(stderr, "bench_carga_e_fila: the back office lacks customers\n");
        return 2;
    }

    const Config config = Config::doAmbiente();
    std::printf("send interval %d ms, watchdog %d ms, PDVs served at once %d\n", config.timerEnviaMs,
                config.timerBancoMs, config.pdvsSimultaneos);

    // Every box is closed with its default button, and its text printed.
    QStringList caixas;
    QTimer fechaCaixas;
    QObject::connect(&fechaCaixas, &QTimer::timeout, [&] {
        if (auto *m = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            caixas << m->text();
            m->done(m->defaultButton() ? m->standardButton(m->defaultButton()) : QMessageBox::Ok);
        }
    });
    fechaCaixas.start(100);

    QElapsedTimer relogio;   // the whole run
    relogio.start();
    JanelaQueConta j(config);
    j.agora = [&] { return relogio.elapsed(); };
    QList<qint64> &iniciosDeCiclo = j.iniciosDeCiclo;
    j.inicia();
    TFrmPrincipal &p = j.principal();
    Motor &motor = *p.motor();

    int ciclosTerminados = 0, adiados = 0;
    QObject::connect(&motor, &Motor::cicloTerminado, [&] { ++ciclosTerminados; });
    QObject::connect(&p, &TFrmPrincipal::envioAdiado, [&] { ++adiados; });

    // The window thread's ticks; the end of PDV 1's work is seen at them.
    qint64 inicioDaCarga = -1, fimDaCarga = -1;   // ms on relogio
    // Cycles begun, ticks refused and log lines given, when the load ended.
    qsizetype ciclosNoFim = 0;
    int adiadosNoFim = 0;
    long linhasNoFim = 0;
    qint64 ultimoTique = relogio.elapsed(), maiorFolga = 0, folgaEm = 0;
    QTimer tique;
    tique.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tique, &QTimer::timeout, [&] {
        const qint64 agora = relogio.elapsed();
        if (inicioDaCarga >= 0 && fimDaCarga < 0 && agora - ultimoTique > maiorFolga) {
            maiorFolga = agora - ultimoTique;
            folgaEm = ultimoTique - inicioDaCarga;
        }
        ultimoTique = agora;
        if (inicioDaCarga >= 0 && fimDaCarga < 0 && !motor.ocupado(QStringLiteral("1"))) {
            fimDaCarga = agora;
            ciclosNoFim = iniciosDeCiclo.size();
            adiadosNoFim = adiados;
            linhasNoFim = j.linhas;
        }
    });
    tique.start(50);

    if (!esperaAte([&] { return j.LBLCONEXAO->text() == kConectado && ciclosTerminados >= 1 && !p.ocupado(); },
                   120000)) {
        std::fprintf(stderr, "bench_carga_e_fila: the window did not connect and run a cycle in 120 s\n");
        return 2;
    }
    std::printf("connected, first cycle ended %.1f s after the window opened\n", double(relogio.elapsed()) / 1000);
    if (fase >= 0) {
        const int vistos = int(iniciosDeCiclo.size());
        if (!esperaAte([&] { return iniciosDeCiclo.size() > vistos; }, 3 * config.timerEnviaMs + 10000)) {
            std::fprintf(stderr, "bench_carga_e_fila: no send cycle began\n");
            return 2;
        }
        const qint64 clique = iniciosDeCiclo.last() + fase;
        esperaAte([&] { return relogio.elapsed() >= clique; }, fase + 1000);
    }

    // The operator selects PDV 1 and clicks the button.
    for (int linha = 0; linha < 2 && j.DBGrid1->codigoEscolhido() != QLatin1String("1"); ++linha)
        QTest::mouseClick(j.DBGrid1->viewport(), Qt::LeftButton, {},
                          j.DBGrid1->visualRect(j.DBGrid1->model()->index(linha, 1)).center());
    if (j.DBGrid1->codigoEscolhido() != QLatin1String("1") || !j.BtnSincPDVS_Completo1->isEnabled()) {
        std::fprintf(stderr, "bench_carga_e_fila: PDV 1 could not be selected, or the button is disabled\n");
        return 2;
    }
    const qint64 desdeOCiclo = iniciosDeCiclo.isEmpty() ? -1 : relogio.elapsed() - iniciosDeCiclo.last();
    QTest::mouseClick(j.BtnSincPDVS_Completo1, Qt::LeftButton);
    inicioDaCarga = relogio.elapsed();
    ultimoTique = inicioDaCarga;
    const int adiadosAntes = adiados;
    const long linhasAntes = j.linhas;
    const qsizetype ciclosAntes = iniciosDeCiclo.size();
    if (!motor.ocupado(QStringLiteral("1"))) {
        std::fprintf(stderr, "bench_carga_e_fila: the click asked nothing of PDV 1's worker\n");
        return 2;
    }
    std::printf("load of PDV 1 clicked %lld ms after the last cycle began\n", static_cast<long long>(desdeOCiclo));
    std::fflush(stdout);

    // 1 s into the load: the change for PDV 2, and the thread that watches
    // for it there.
    const QString valor = QStringLiteral("MUDADO DURANTE A CARGA");
    std::atomic<qint64> chegou{-1};   // ms on relogio
    std::atomic<bool> parar{false};
    std::thread vigia;
    qint64 escrito = -1;
    bool ocupadoAoChegar = false;
    qint64 vistoNaJanela = -1;
    esperaAte([&] { return relogio.elapsed() >= inicioDaCarga + 1000; }, 2000);
    {
        const QString pasta = p.fila().pastaFila(QStringLiteral("CAIXA2"));
        QDir().mkpath(pasta);
        fila::gravaArquivo(pasta + QLatin1Char('/')
                               + fila::compoeNome(QStringLiteral("CAD_CLIENTES"), QStringLiteral("A"),
                                                  QStringLiteral("CODIGO"), QStringLiteral("1")),
                           {QStringLiteral("CODIGO=1"), QStringLiteral("NOME=") + valor});
        escrito = relogio.elapsed();
        vigia = std::thread([&] {
            while (!parar) {
                if (teste::consulta(pdv2, QStringLiteral("SELECT NOME FROM CAD_CLIENTES WHERE CODIGO = 1")) == valor) {
                    chegou = relogio.elapsed();
                    // Told on the window thread, which asks the engine
                    // whether PDV 1's load still runs.
                    QMetaObject::invokeMethod(
                        &app,
                        [&] {
                            vistoNaJanela = relogio.elapsed();
                            ocupadoAoChegar = motor.ocupado(QStringLiteral("1"));
                        },
                        Qt::QueuedConnection);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }

    // Until the load has ended and the change landed (or two intervals
    // after the load with no sign of it).
    const bool terminou = esperaAte(
        [&] {
            return fimDaCarga >= 0 && (vistoNaJanela >= 0 || relogio.elapsed() > fimDaCarga + 2 * config.timerEnviaMs);
        },
        30 * 60 * 1000);
    parar = true;
    vigia.join();
    if (!terminou) {
        std::fprintf(stderr, "bench_carga_e_fila: the load did not end in 30 minutes\n");
        return 2;
    }
    j.descarregaLogs();

    const int clientes = teste::conta(pdv1, QStringLiteral("CAD_CLIENTES"));
    const double carga = double(fimDaCarga - inicioDaCarga) / 1000;
    std::printf("load of PDV 1: %d customers in %.2f s (PDV 1's worker busy from the click)%s\n", clientes, carga,
                clientes == n ? "" : " (THE PDV LACKS CUSTOMERS)");
    std::printf("send cycles begun during the load: %lld; send ticks refused during it (a cycle still running): %d\n",
                static_cast<long long>(ciclosNoFim - ciclosAntes), adiadosNoFim - adiadosAntes);
    const qint64 latencia = chegou >= 0 ? chegou - escrito : -1;
    const bool naCarga = chegou >= 0 && chegou < fimDaCarga && ocupadoAoChegar;
    if (chegou >= 0)
        std::printf("change for PDV 2 written %.2f s into the load, landed %lld ms later (%.2f s into the load); "
                    "PDV 1 busy when it landed: %s (window thread told %lld ms after)\n",
                    double(escrito - inicioDaCarga) / 1000, static_cast<long long>(latencia),
                    double(chegou - inicioDaCarga) / 1000, ocupadoAoChegar ? "yes" : "no",
                    static_cast<long long>(vistoNaJanela - chegou));
    else
        std::printf("change for PDV 2 written %.2f s into the load: NOT landed %.1f s after the load ended\n",
                    double(escrito - inicioDaCarga) / 1000, double(2 * config.timerEnviaMs) / 1000);
    std::printf("log lines the window was given during the load: %ld\n", linhasNoFim - linhasAntes);
    std::printf("longest gap between the window thread's 50 ms ticks during the load: %lld ms (%.2f s into it)\n",
                static_cast<long long>(maiorFolga), double(folgaEm) / 1000);
    const bool meta = naCarga && latencia <= 2 * config.timerEnviaMs;
    std::printf("target: lands within two send intervals (%d ms) of being written, while the load runs: %s\n",
                2 * config.timerEnviaMs, meta ? "met" : "NOT met");
    for (const QString &c : std::as_const(caixas))
        std::printf("box: %s\n", qPrintable(c));
    std::printf("load average: %s\n", qPrintable(cargaMedia()));
    return meta ? 0 : 1;
}
