// Timers and automatic mode: the status tick's table, the selector, the
// watchdog's reconnecting pass, ticks held back inside an operation or behind
// an open box, and automatic mode coming up on its own timers.
#include "app/principal.h"
#include "queue/arquivo.h"
#include "gui/janela.h"
#include "support/fixture.h"
#include "support/rede.h"
#include "support/retaguarda.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QRadioButton>
#include <QRegularExpression>
#include <QtTest>
#include <memory>

using namespace sinc;

namespace {

// A back office with its register, and the unit over it (not connected).
struct Cenario : teste::Retaguarda {
    void pdv(int codigo, const QString &nome, const QString &ip, const QString &online = QStringLiteral("NULL"))
    {
        registra(codigo, nome, ip, QString(), online);
    }
    QString online(int codigo) { return col(codigo, QStringLiteral("ONLINE")); }
};

} // namespace

class TesteTimers : public QObject {
    Q_OBJECT
private slots:
    void tiqueDeStatus_data();
    void tiqueDeStatus();
    void seletorEAtivacao();
    void vigiaPrimeiroTique();
    void vigiaSemRetaguarda();
    void vigiaPingaDeNovoOsForaDoAr_data();
    void vigiaPingaDeNovoOsForaDoAr();
    void vigiaSoPoeNoArQuemTemServidor();
    void tiquesSeguradosDuranteOperacao();
    void cicloQuePerdeARetaguardaVoltaLogo_data();
    void cicloQuePerdeARetaguardaVoltaLogo();
    void modoAutomaticoSobeSozinho();
    void janelaMostraModoAutomatico();
    void ativacaoDeOutroProgramaNaoConta();
};

void TesteTimers::tiqueDeStatus_data()
{
    QTest::addColumn<bool>("vigia");
    QTest::addColumn<bool>("envio");
    QTest::addColumn<int>("seletorAntes");
    QTest::addColumn<int>("seletorDepois");
    QTest::addColumn<bool>("vigiaDepois");
    QTest::addColumn<bool>("envioDepois");
    QTest::addColumn<bool>("envioMostrado");   // the send timer as told, after step 1's switching

    QTest::newRow("on-on-0") << true << true << 0 << 0 << true << true << true;
    QTest::newRow("on-on-1") << true << true << 1 << 0 << true << true << true;
    QTest::newRow("on-off-1") << true << false << 1 << 0 << true << true << true;
    // A send cycle that could not reach a PDV: the watchdog's next tick
    // switches the send timer on; the status tick does not end automatic mode.
    QTest::newRow("on-off-0") << true << false << 0 << 0 << true << false << false;
    QTest::newRow("off-on-0") << false << true << 0 << 1 << false << false << false;
    QTest::newRow("off-on-1") << false << true << 1 << 0 << true << true << true;
    QTest::newRow("off-off-1") << false << false << 1 << 1 << false << false << false;
    QTest::newRow("off-off-0") << false << false << 0 << 1 << false << false << false;
}

void TesteTimers::tiqueDeStatus()
{
    QFETCH(bool, vigia);
    QFETCH(bool, envio);
    QFETCH(int, seletorAntes);
    QFETCH(int, seletorDepois);
    QFETCH(bool, vigiaDepois);
    QFETCH(bool, envioDepois);
    QFETCH(bool, envioMostrado);

    teste::raiz();
    teste::Gravador g;
    TFrmPrincipal p(g, Config::doAmbiente());
    // The selector shows seletorAntes, then the timers are set apart from it.
    p.setGroupAuto(seletorAntes);
    p.ligaVigia(vigia);
    p.ligaEnvio(envio);
    g.limpa();

    p.Timer1Timer();

    QCOMPARE(p.itemAuto(), seletorDepois);
    QCOMPARE(p.vigiaLigada(), vigiaDepois);
    QCOMPARE(p.envioLigado(), envioDepois);
    // The view is told only when the item changes.
    QCOMPARE(g.modoAuto, seletorAntes == seletorDepois ? QList<bool>{} : QList<bool>{seletorDepois == AutoAtivado});
    QCOMPARE(g.vigia, QList<bool>{vigia});
    QCOMPARE(g.envio, QList<bool>{envioMostrado});

    // A second tick finds everything as the first left it and changes nothing.
    g.limpa();
    p.Timer1Timer();
    QCOMPARE(p.itemAuto(), seletorDepois);
    QCOMPARE(p.vigiaLigada(), vigiaDepois);
    QCOMPARE(p.envioLigado(), envioDepois);
    QVERIFY(g.modoAuto.isEmpty());
    QCOMPARE(g.vigia, QList<bool>{vigiaDepois});
    QCOMPARE(g.envio, QList<bool>{envioDepois});
}

// The operator's choice switches both timers; choosing the item already shown
// does nothing; activation switches the watchdog alone.
void TesteTimers::seletorEAtivacao()
{
    teste::raiz();
    teste::Gravador g;
    TFrmPrincipal p(g, Config::doAmbiente());
    QCOMPARE(p.itemAuto(), 1);
    QVERIFY(!p.vigiaLigada() && !p.envioLigado());

    p.setGroupAuto(0);
    QVERIFY(p.vigiaLigada() && p.envioLigado());
    p.ligaEnvio(false);
    p.setGroupAuto(0);   // already shown: nothing
    QVERIFY(!p.envioLigado());
    p.setGroupAuto(1);
    QVERIFY(!p.vigiaLigada() && !p.envioLigado());

    p.FormActivate();
    QVERIFY(p.vigiaLigada());
    QVERIFY(!p.envioLigado());
    // The next status tick brings the send timer in step (selector shows 1).
    p.Timer1Timer();
    QCOMPARE(p.itemAuto(), 0);
    QVERIFY(p.envioLigado());
}

// First tick: connection, folders for named PDVs only, every row pinged,
// label blue, send timer on. A later tick only restarts the send timer.
void TesteTimers::vigiaPrimeiroTique()
{
    Cenario c;
    c.pdv(1, QStringLiteral("CX1"), QStringLiteral("127.0.0.1"));
    c.pdv(2, QStringLiteral("   "), QStringLiteral("localhost"));
    c.pdv(3, QStringLiteral("CX3"), QStringLiteral("cx3.invalid"), QStringLiteral("1"));
    TFrmPrincipal &p = *c.p;
    const QString export_ = teste::raizAtual() + QStringLiteral("PDV/EXPORT/");

    QVERIFY(p.despacha([&] { p.TimerBancoTimer(); }));

    QVERIFY(c.g.caixasErro.isEmpty());
    QVERIFY(p.retaguarda().connected());
    QVERIFY(p.registro().cadastro().active() && p.fila().empresa().active() && p.fila().empresa2().active());
    QVERIFY(c.g.contem(Log::Eventos, QStringLiteral("Conectado a: ") + c.ret));
    QVERIFY(QDir(export_ + QStringLiteral("CX1/SQL_ERROR")).exists());
    QVERIFY(QDir(export_ + QStringLiteral("CX3/SQL_ERROR")).exists());
    QVERIFY(!QDir(export_ + QStringLiteral("   ")).exists());
    QCOMPARE(c.online(1), QStringLiteral("1"));
    QCOMPARE(c.online(2), QStringLiteral("1"));   // blank name: no folder, but pinged
    QCOMPARE(c.online(3), QStringLiteral("0"));
    QVERIFY(c.g.contem(Log::Eventos, QStringLiteral("SUCESSO ao pingar: localhost")));
    QVERIFY(c.g.contem(Log::Eventos, QStringLiteral("Falha ao pingar: cx3.invalid")));
    QCOMPARE(c.g.conexoesRetaguarda, 1);
    QVERIFY(p.envioLigado());

    // Later tick: connection open, so no pings and no folders.
    p.ligaEnvio(false);
    QVERIFY(QDir(export_ + QStringLiteral("CX1")).removeRecursively());
    teste::executa(c.ret, QStringLiteral("UPDATE CAD_PDV SET ONLINE = NULL"));
    c.g.limpa();
    QVERIFY(p.despacha([&] { p.TimerBancoTimer(); }));
    QVERIFY(c.g.eventos.isEmpty());
    QVERIFY(!QDir(export_ + QStringLiteral("CX1")).exists());
    QCOMPARE(c.online(1), QStringLiteral("<null>"));
    QVERIFY(p.envioLigado());
}

void TesteTimers::vigiaPingaDeNovoOsForaDoAr_data()
{
    QTest::addColumn<int>("intervaloMs");
    QTest::addColumn<QStringList>("eventos");   // of the second tick
    QTest::addColumn<QString>("onlineCx2");
    // Ten minutes: the second tick comes within it however busy the machine.
    QTest::newRow("dentro do intervalo") << 600000 << QStringList{} << "0";
    QTest::newRow("intervalo vencido")
        << 50 << QStringList{QStringLiteral("SUCESSO ao pingar: localhost"), QStringLiteral("Falha ao pingar: cx3.invalid")}
        << "1";
}

// Once connected, the watchdog pings again the rows not marked online, at
// most once per interval, and leaves the online ones and the selected row alone.
void TesteTimers::vigiaPingaDeNovoOsForaDoAr()
{
    QFETCH(int, intervaloMs);
    QFETCH(QStringList, eventos);
    QFETCH(QString, onlineCx2);
    qputenv("SINCRONIZADOR_REPING_MS", QByteArray::number(intervaloMs));
    Cenario c;
    qunsetenv("SINCRONIZADOR_REPING_MS");
    c.pdv(1, QStringLiteral("CX1"), QStringLiteral("127.0.0.1"));
    c.pdv(2, QStringLiteral("CX2"), QStringLiteral("localhost"));
    c.pdv(3, QStringLiteral("CX3"), QStringLiteral("cx3.invalid"));
    TFrmPrincipal &p = *c.p;
    QVERIFY(p.despacha([&] { p.TimerBancoTimer(); }));
    QElapsedTimer desdeAPassada;   // started after the pass's own clock
    desdeAPassada.start();
    QCOMPARE(c.online(3), QStringLiteral("0"));
    // CX2 switched off meanwhile, CX1 selected by the operator.
    teste::executa(c.ret, QStringLiteral("UPDATE CAD_PDV SET ONLINE = 0 WHERE CODIGO = 2"));
    p.registro().cadastro().close();
    p.registro().cadastro().open();
    QVERIFY(p.registro().selecionaPDV(QStringLiteral("1")));

    c.g.limpa();
    if (intervaloMs < 1000)
        QTRY_VERIFY_WITH_TIMEOUT(desdeAPassada.hasExpired(intervaloMs), 5000);
    QVERIFY(p.despacha([&] { p.TimerBancoTimer(); }));
    QCOMPARE(c.g.eventos, eventos);
    QCOMPARE(c.online(1), QStringLiteral("1"));
    QCOMPARE(c.online(2), onlineCx2);
    QCOMPARE(c.online(3), QStringLiteral("0"));
    QCOMPARE(p.registro().cadastro().field(QStringLiteral("CODIGO")).asString(), QStringLiteral("1"));
    QVERIFY(c.g.caixasErro.isEmpty());
}

// Back office down: each tick shows an error box, the label keeps waiting and
// the send timer is not switched on; while that box is open further ticks
// are held back.
void TesteTimers::vigiaSemRetaguarda()
{
    Cenario c;
    TFrmPrincipal &p = *c.p;
    p.apontaRetaguarda(teste::pastaExecucao() + QStringLiteral("/nao-existe.fdb"));

    p.tiqueDaVigia();
    QCOMPARE(c.g.caixasErro.size(), 1);
    QVERIFY(!p.retaguarda().connected());
    QCOMPARE(c.g.conexoesRetaguarda, 0);
    QVERIFY(!p.envioLigado());

    c.g.caixaAbertaAgora = true;
    p.tiqueDaVigia();
    p.tiqueDoEnvio();
    QCOMPARE(c.g.caixasErro.size(), 1);

    c.g.caixaAbertaAgora = false;
    p.tiqueDaVigia();
    QCOMPARE(c.g.caixasErro.size(), 2);

    // Once the database is there, the next tick connects.
    p.apontaRetaguarda(c.ret);
    p.tiqueDaVigia();
    QCOMPARE(c.g.caixasErro.size(), 2);
    QVERIFY(p.retaguarda().connected());
    QCOMPARE(c.g.conexoesRetaguarda, 1);
}

// A watchdog or send tick that arrives while an operation pumps messages is
// skipped, not run inside it.
// A PDV is put online by the watchdog's passes (the first one and the
// re-ping of the offline ones) only when its database server answers too; a
// PDV that answers the ping but not at its port gets a line saying where
// its server does not answer. Pings and ports are tried all at once.
void TesteTimers::vigiaSoPoeNoArQuemTemServidor()
{
    qputenv("SINCRONIZADOR_REPING_MS", "50");
    Cenario c;
    qunsetenv("SINCRONIZADOR_REPING_MS");
    struct Caso {
        const char *falha;
        QString ip;
        bool online;
        QString linha;   // the line that follows the ping's line, if any
    };
    teste::HostIsolado servidor(0), recusa(1), portaMuda(2), mudo(3);
    if (!servidor.ok())
        QSKIP(qPrintable(QStringLiteral("no network namespace for the test: ") + servidor.motivo()));
    QVERIFY(servidor.rele() && portaMuda.calaPorta() && mudo.emudece());
    const int tempo = c.p->config().pingTimeoutMs;
    auto naoResponde = [](const QString &nome, const QString &ip, const QString &motivo) {
        return QStringLiteral(" - O PDV %1 RESPONDE AO PING, MAS O SERVIDOR DO BANCO DE DADOS NÃO RESPONDE EM %2:3050 (%3). "
                              "O PDV FICA OFF LINE.").arg(nome, ip, motivo);
    };
    const QList<Caso> casos = {
        {"servidor", servidor.ip(), true, {}},
        {"porta recusada", recusa.ip(), false, naoResponde(QStringLiteral("CX2"), recusa.ip(), QStringLiteral("CONEXÃO RECUSADA"))},
        {"porta muda", portaMuda.ip(), false,
         naoResponde(QStringLiteral("CX3"), portaMuda.ip(), QStringLiteral("SEM RESPOSTA EM %1 ms").arg(tempo))},
        {"host mudo", mudo.ip(), false, {}},
        {"nome", QStringLiteral("cx5.invalid"), false, {}},
    };
    for (int i = 0; i < casos.size(); ++i)
        c.pdv(i + 1, QStringLiteral("CX%1").arg(i + 1), casos[i].ip, QStringLiteral("1"));
    TFrmPrincipal &p = *c.p;

    auto confere = [&](const char *passe, qint64 ms) {
        for (int i = 0; i < casos.size(); ++i) {
            const Caso &k = casos[i];
            const QString onde = QStringLiteral("%1, %2").arg(QLatin1String(passe), QLatin1String(k.falha));
            QVERIFY2(c.online(i + 1) == (k.online ? QStringLiteral("1") : QStringLiteral("0")), qPrintable(onde));
            const int ping = int(c.g.eventos.indexOf(
                QRegularExpression(QStringLiteral(".* ao pingar: ") + QRegularExpression::escape(k.ip))));
            QVERIFY2(ping >= 0, qPrintable(onde));
            const QString seguinte = ping + 1 < c.g.eventos.size() ? c.g.eventos[ping + 1] : QString();
            if (k.linha.isEmpty())
                QVERIFY2(!seguinte.contains(QLatin1String(" RESPONDE AO PING")), qPrintable(onde + QStringLiteral(": ") + seguinte));
            else
                QVERIFY2(seguinte == k.linha, qPrintable(onde + QStringLiteral(": ") + seguinte));
        }
        // One time-out for the whole pass, not one per silent host or port.
        QVERIFY2(ms < 2 * tempo + 2000, qPrintable(QStringLiteral("%1: %2 ms").arg(QLatin1String(passe)).arg(ms)));
    };

    QElapsedTimer relogio;
    relogio.start();
    QVERIFY(p.despacha([&] { p.TimerBancoTimer(); }));   // connects: the first pass
    QElapsedTimer desdeAPassada;   // started after the pass's own clock
    desdeAPassada.start();
    confere("primeira passada", relogio.elapsed());

    teste::executa(c.ret, QStringLiteral("UPDATE CAD_PDV SET ONLINE = 0"));
    p.registro().cadastro().close();
    p.registro().cadastro().open();
    QTRY_VERIFY_WITH_TIMEOUT(desdeAPassada.hasExpired(50), 5000);   // the re-ping interval
    c.g.limpa();
    relogio.restart();
    QVERIFY(p.despacha([&] { p.TimerBancoTimer(); }));   // the offline ones pinged again
    confere("ping de novo", relogio.elapsed());
}

void TesteTimers::tiquesSeguradosDuranteOperacao()
{
    Cenario c;
    c.pdv(1, QStringLiteral("CX1"), QStringLiteral("127.0.0.1"));
    TFrmPrincipal &p = *c.p;

    int tiques = 0;
    c.g.aoBombear = [&] {
        if (tiques++ > 0)
            return;
        p.tiqueDaVigia();   // nested: skipped
        p.tiqueDoEnvio();   // nested: skipped
    };
    QVERIFY(p.despacha([&] { p.TimerBancoTimer(); }));   // the ping pumps
    QVERIFY(tiques > 0);
    QCOMPARE(c.g.eventos.filter(QStringLiteral("Conectado a: ")).size(), 1);
    QVERIFY(!c.g.contem(Log::Eventos, QStringLiteral("INICIO SINCRONISMO")));
    QVERIFY(!p.ocupado());

    // The send tick held back by the watchdog's pass is not lost: its cycle
    // runs as soon as the pass is over, not a whole send interval later.
    c.g.aoBombear = nullptr;
    const QString inicio = QStringLiteral(" - INICIO SINCRONISMO AUTOMÁTICO [ENVIO DE DADOS PARA OS PDVS]");
    auto ciclos = [&] { return c.g.eventos.filter(inicio).size(); };
    QTRY_COMPARE_WITH_TIMEOUT(ciclos(), 1, 5000);

    // Outside any operation the send tick runs a cycle.
    p.tiqueDoEnvio();
    QCOMPARE(ciclos(), 2);
}

// A send cycle that loses the back office (its attachment killed while the
// cycle runs) says so in both logs, naming it, and does not wait for the
// timers: the watchdog connects it again at once, with its pass over the
// PDVs, and the cycle runs right after that pass. The intervals here are far
// longer than the test, so no tick of either timer brings the second entry.
// The cycle meets the loss where it next reads or writes the back office.
void TesteTimers::cicloQuePerdeARetaguardaVoltaLogo_data()
{
    QTest::addColumn<QString>("depoisDe");   // the event line after which the attachment is killed
    QTest::addColumn<QString>("cx2Online");
    QTest::newRow("na conferência do banco do PDV") << " - SINCRONISMO AUTOMÁTICO. CX1" << "1";
    QTest::newRow("ao marcar um PDV fora do ar") << "SUCESSO AO INSERIR REGISTRO NO PDV!" << "0";
}

void TesteTimers::cicloQuePerdeARetaguardaVoltaLogo()
{
    QFETCH(QString, depoisDe);
    QFETCH(QString, cx2Online);
    qputenv("SINCRONIZADOR_TIMER_BANCO_MS", "600000");
    qputenv("SINCRONIZADOR_TIMER_ENVIA_MS", "600000");
    Cenario c;
    qunsetenv("SINCRONIZADOR_TIMER_BANCO_MS");
    qunsetenv("SINCRONIZADOR_TIMER_ENVIA_MS");
    const QString pdv = teste::criaBanco(QStringLiteral("pdv"));
    QVERIFY(!pdv.isEmpty());
    c.registra(1, QStringLiteral("CX1"), QStringLiteral("127.0.0.1"), pdv, QStringLiteral("NULL"));
    c.registra(2, QStringLiteral("CX2"), QStringLiteral("127.0.0.1"), pdv, QStringLiteral("NULL"));
    // The last row is the one the walk goes back to: the loss is met before it.
    c.registra(3, QStringLiteral("CX3"), QStringLiteral("127.0.0.1"), pdv, QStringLiteral("NULL"));
    TFrmPrincipal &p = *c.p;
    p.iniciaTimers();
    p.FormActivate();
    QVERIFY(p.despacha([&] { p.TimerBancoTimer(); }));
    QVERIFY(p.vigiaLigada() && p.envioLigado());
    teste::executa(c.ret, QStringLiteral("UPDATE CAD_PDV SET ONLINE = %1 WHERE CODIGO = 2").arg(cx2Online));

    auto entrada = [](int codigo) {
        fila::gravaArquivo(teste::raizAtual() + QStringLiteral("PDV/EXPORT/CX1/")
                               + fila::compoeNome(QStringLiteral("EMPRESA"), QStringLiteral("A"), QStringLiteral("CODIGO"),
                                                  QString::number(codigo)),
                           {QStringLiteral("CODIGO=%1").arg(codigo), QStringLiteral("FANTASIA=LOJA %1").arg(codigo)});
    };
    entrada(1);
    c.g.limpa();
    bool morta = false;
    c.g.aoBombear = [&] {
        if (!morta && c.g.contem(Log::Eventos, depoisDe)) {
            morta = true;
            teste::executa(c.ret, QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION"));
        }
    };
    p.tiqueDoEnvio();
    c.g.aoBombear = nullptr;
    QVERIFY(morta);

    const QString retaguarda = QStringLiteral("retaguarda (banco 127.0.0.1:") + c.ret + QStringLiteral("): ");
    QCOMPARE(c.g.erros.filter(retaguarda).size(), 1);
    QCOMPARE(c.g.eventos.filter(retaguarda).size(), 1);
    QVERIFY2(c.g.caixasErro.isEmpty(), qPrintable(c.g.caixasErro.join(QLatin1Char('\n'))));
    QVERIFY(!c.g.contem(Log::Erros, QStringLiteral("(OFF LINE)")));
    // Connected again, with the pass over every PDV.
    QVERIFY(p.retaguarda().connected());
    QCOMPARE(c.g.eventos.filter(QStringLiteral("Conectado a: ")).size(), 1);
    QCOMPARE(c.g.eventos.filter(QStringLiteral("SUCESSO ao pingar: 127.0.0.1")).size(), 3);
    entrada(2);
    QTRY_COMPARE_WITH_TIMEOUT(teste::conta(pdv, QStringLiteral("EMPRESA")), 2, 30000);
    QVERIFY(p.vigiaLigada() && p.envioLigado());
}

// Started as the program starts: activation, then the status timer brings
// both timers on and the selector to "0 - Ativado"; the watchdog connects.
void TesteTimers::modoAutomaticoSobeSozinho()
{
    const teste::ComIntervalosCurtos curtos;
    Cenario c;
    c.pdv(1, QStringLiteral("CX1"), QStringLiteral("127.0.0.1"));
    TFrmPrincipal &p = *c.p;
    p.iniciaTimers();
    p.iniciaTimers();   // a second call changes nothing
    p.FormActivate();

    QTRY_VERIFY_WITH_TIMEOUT(p.itemAuto() == 0 && p.vigiaLigada() && p.envioLigado(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!c.g.envio.isEmpty() && c.g.envio.last(), 5000);
    QVERIFY(!c.g.vigia.isEmpty() && c.g.vigia.last());
    QTRY_COMPARE_WITH_TIMEOUT(c.g.conexoesRetaguarda, 1, 10000);
    QCOMPARE(c.online(1), QStringLiteral("1"));
    QCOMPARE(c.g.eventos.filter(QStringLiteral("Conectado a: ")).size(), 1);
    QVERIFY(c.g.caixasErro.isEmpty());

    // "1 - Desativado" stops both; the status tick keeps them stopped.
    p.setGroupAuto(1);
    QVERIFY(!p.vigiaLigada() && !p.envioLigado());
    c.g.limpa();
    QTRY_VERIFY_WITH_TIMEOUT(!c.g.envio.isEmpty(), 5000);
    QCOMPARE(c.g.envio.last(), false);
    QCOMPARE(p.itemAuto(), 1);
}

// The window as the program opens it: within seconds both panels are green,
// the selector shows "0 - Ativado" and the label says the back office is connected.
void TesteTimers::janelaMostraModoAutomatico()
{
    const teste::ComIntervalosCurtos curtos;
    teste::raiz();
    const QString ret = teste::criaBanco(QStringLiteral("ret"), QStringLiteral("retaguarda"));
    teste::escreveIni(QStringLiteral("127.0.0.1:") + ret);
    JanelaPrincipal j;
    j.inicia();
    const QColor verde(0, 128, 0);
    QTRY_VERIFY_WITH_TIMEOUT(j.GroupAuto0->isChecked(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(j.Panelbanco->palette().color(QPalette::Window), verde, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(j.PanelEnvia->palette().color(QPalette::Window), verde, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(j.LBLCONEXAO->text(), QStringLiteral("CONECTADO NO BANCO DE DADOS LOCAL."), 10000);
    QVERIFY(j.principal().vigiaLigada() && j.principal().envioLigado());
}

// "1 - Desativado" stays chosen when the window system activates the window
// (the operator comes back from another program); a box of the program that
// closes hands the focus back and brings the watchdog on.
void TesteTimers::ativacaoDeOutroProgramaNaoConta()
{
    teste::raiz();
    JanelaPrincipal j;
    j.show();
    TFrmPrincipal &p = j.principal();
    p.setGroupAuto(1);
    QEvent ativa(QEvent::WindowActivate);
    QApplication::sendEvent(&j, &ativa);
    QVERIFY(!p.vigiaLigada() && !p.envioLigado());

    QTimer::singleShot(0, [] {
        if (QWidget *m = QApplication::activeModalWidget())
            m->close();
    });
    j.mensagem(QStringLiteral("aviso"));
    QVERIFY(p.vigiaLigada());
}

QTEST_MAIN(TesteTimers)
#include "test_timers.moc"
