// The engine: PDVs served side by side on workers of their own, a PDV's
// work in the order asked, and the face called on the window thread only.
#include "app/motor.h"
#include "app/principal.h"
#include "queue/arquivo.h"
#include "support/fixture.h"
#include "support/rede.h"
#include "support/retaguarda.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include <atomic>

using namespace sinc;

namespace {

// The recorder, counting the calls that came from another thread than the
// window's.
class GravadorDeThread : public teste::Gravador {
public:
    std::atomic<int> foraDaJanela{0};
    void confere()
    {
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            ++foraDaJanela;
    }
    void logTopo(Log l, const QString &line) override { confere(); Gravador::logTopo(l, line); }
    void logFim(Log l, const QString &line) override { confere(); Gravador::logFim(l, line); }
    void erro(const QString &text) override { confere(); Gravador::erro(text); }
    void mensagem(const QString &text) override { confere(); Gravador::mensagem(text); }
    void progresso(const QString &e, int m, int p) override { confere(); Gravador::progresso(e, m, p); }
};

// Waits for the row to have landed while the engine keeps the window
// thread's events going.
bool esperaAte(const std::function<bool()> &pronto, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!pronto()) {
        if (t.hasExpired(ms))
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    return true;
}

// Long waits for a row another attachment holds: the test releases it.
struct EsperasLongas {
    EsperasLongas()
    {
        qputenv("SINCRONIZADOR_LOCK_TIMEOUT_MS", "30000");
        qputenv("SINCRONIZADOR_LOCK_TIMEOUT_CARGA_MS", "30000");
    }
    ~EsperasLongas()
    {
        qunsetenv("SINCRONIZADOR_LOCK_TIMEOUT_MS");
        qunsetenv("SINCRONIZADOR_LOCK_TIMEOUT_CARGA_MS");
    }
};

struct Loja {
    EsperasLongas esperas;
    GravadorDeThread g;
    teste::Retaguarda r;
    std::unique_ptr<TFrmPrincipal> p;
    QString pdv1, pdv2;
    Loja()
    {
        pdv1 = teste::criaBanco(QStringLiteral("pdv1"));
        pdv2 = teste::criaBanco(QStringLiteral("pdv2"));
        r.registra(1, QStringLiteral("CX1"), QStringLiteral("127.0.0.1"), pdv1, QStringLiteral("1"));
        r.registra(2, QStringLiteral("CX2"), QStringLiteral("127.0.0.1"), pdv2, QStringLiteral("1"));
        r.p.reset();
        p = std::make_unique<TFrmPrincipal>(g, Config::doAmbiente());
        p->apontaRetaguarda(r.ret);
        p->LigarBancodeDados1Click();
        p->ligaMotor();
    }
    // A change file of EMPRESA row `codigo` in the PDV's queue.
    void entrada(const QString &nome, int codigo, const QString &fantasia)
    {
        const QString pasta = p->fila().pastaFila(nome);
        QDir().mkpath(pasta);
        fila::gravaArquivo(pasta + QLatin1Char('/')
                               + fila::compoeNome(QStringLiteral("EMPRESA"), QStringLiteral("A"), QStringLiteral("CODIGO"),
                                                  QString::number(codigo)),
                           {QStringLiteral("CODIGO=%1").arg(codigo), QStringLiteral("FANTASIA=") + fantasia});
    }
    static QString fantasia(const QString &banco, int codigo)
    {
        return teste::consulta(banco, QStringLiteral("SELECT FANTASIA FROM EMPRESA WHERE CODIGO = %1").arg(codigo));
    }
};

} // namespace

class TesteMotor : public QObject {
    Q_OBJECT
private slots:
    void init() { teste::raiz(); }
    void umPdvPresoNaoSeguraOsOutros_data();
    void umPdvPresoNaoSeguraOsOutros();
    void retaguardaPerdidaNaoPerdeOCiclo();
    void pingDeUmPdvMudoNaoSeguraOCiclo();
};

void TesteMotor::umPdvPresoNaoSeguraOsOutros_data()
{
    QTest::addColumn<bool>("carga");   // PDV 1 busy with a load, else with its own queue
    QTest::newRow("fila do PDV 1 esperando uma linha em uso") << false;
    QTest::newRow("carga do PDV 1 esperando uma linha em uso") << true;
}

// PDV 1 waits for a row a second attachment holds (a sale open at its till):
// its queue turn, or a load of it. Meanwhile a send cycle serves PDV 2, and so
// does the next one. PDV 1's own queue waits behind its load, in order, and
// goes once the row is free.
void TesteMotor::umPdvPresoNaoSeguraOsOutros()
{
    QFETCH(bool, carga);
    Loja l;
    teste::executa(l.pdv1, QStringLiteral("INSERT INTO EMPRESA (CODIGO, FANTASIA) VALUES (1, 'ANTIGA')"));
    teste::executa(l.pdv1, QStringLiteral("INSERT INTO CAD_CLIENTES (CODIGO, NOME) VALUES (1, 'ANTIGO')"));
    teste::executa(l.r.ret, QStringLiteral("INSERT INTO CAD_CLIENTES (CODIGO, NOME, LIMITECRED, BLOQUEADO, SERASA) "
                                           "VALUES (1, 'DA CARGA', 1, 0, 0)"));
    auto preso = std::make_unique<teste::LinhaEmUso>(
        l.pdv1, carga ? QStringLiteral("UPDATE CAD_CLIENTES SET NOME = 'NA VENDA' WHERE CODIGO = 1")
                      : QStringLiteral("UPDATE EMPRESA SET FANTASIA = 'NA VENDA' WHERE CODIGO = 1"));
    Motor &m = *l.p->motor();
    m.passaVigia();
    m.esperaTudo();

    if (carga)
        m.pedeNoPdv(QStringLiteral("1"), [](TFrmPrincipal &n) { teste::carga(n, QStringLiteral("clientes")); });
    l.entrada(QStringLiteral("CX1"), 1, QStringLiteral("DA FILA"));
    l.entrada(QStringLiteral("CX2"), 2, QStringLiteral("DO CICLO"));
    bool cicloAcabou = false;
    QVERIFY(m.cicloDeEnvio([&] { cicloAcabou = true; }));

    QVERIFY2(esperaAte([&] { return Loja::fantasia(l.pdv2, 2) == QLatin1String("DO CICLO"); }, 20000),
             qPrintable(l.g.eventos.join(QLatin1Char('\n'))));
    QVERIFY(m.ocupado(QStringLiteral("1")));   // still waiting for its row
    QVERIFY(!cicloAcabou);
    // The next cycle serves PDV 2 again while PDV 1 still holds its turn of
    // the first one, and ends without it.
    l.entrada(QStringLiteral("CX2"), 2, QStringLiteral("DO SEGUNDO CICLO"));
    bool segundoAcabou = false;
    QVERIFY(m.cicloDeEnvio([&] { segundoAcabou = true; }));
    QVERIFY2(esperaAte([&] { return segundoAcabou; }, 20000), qPrintable(l.g.eventos.join(QLatin1Char('\n'))));
    QCOMPARE(Loja::fantasia(l.pdv2, 2), QStringLiteral("DO SEGUNDO CICLO"));
    QVERIFY(m.ocupado(QStringLiteral("1")));
    QVERIFY(!cicloAcabou);
    QCOMPARE(Loja::fantasia(l.pdv1, 1), QStringLiteral("ANTIGA"));
    QCOMPARE(QDir(l.p->fila().pastaFila(QStringLiteral("CX1"))).entryList(QDir::Files).size(), 1);

    preso->cancela();
    m.esperaTudo();
    QVERIFY(cicloAcabou);
    // PDV 1's queue went after its load, once the row was free.
    QCOMPARE(Loja::fantasia(l.pdv1, 1), QStringLiteral("DA FILA"));
    QCOMPARE(QDir(l.p->fila().pastaFila(QStringLiteral("CX1"))).entryList(QDir::Files), QStringList());
    if (carga)
        QCOMPARE(teste::consulta(l.pdv1, QStringLiteral("SELECT NOME FROM CAD_CLIENTES WHERE CODIGO = 1")),
                 QStringLiteral("DA CARGA"));
    QVERIFY2(l.g.erros.isEmpty(), qPrintable(l.g.erros.join(QLatin1Char('\n'))));
    QCOMPARE(l.g.foraDaJanela.load(), 0);
    QCOMPARE(m.falhas(), 0);
}

// Every attachment of the program to the back office is killed between two
// cycles: the coordinator's, the window's and each PDV worker's own. The next
// cycle connects again and serves both PDVs; no change waits for a third.
void TesteMotor::retaguardaPerdidaNaoPerdeOCiclo()
{
    Loja l;
    Motor &m = *l.p->motor();
    m.passaVigia();
    m.esperaTudo();
    l.entrada(QStringLiteral("CX1"), 1, QStringLiteral("PRIMEIRA"));
    l.entrada(QStringLiteral("CX2"), 1, QStringLiteral("PRIMEIRA"));
    QVERIFY(m.cicloDeEnvio());
    m.esperaTudo();
    QCOMPARE(Loja::fantasia(l.pdv1, 1), QStringLiteral("PRIMEIRA"));
    QCOMPARE(Loja::fantasia(l.pdv2, 1), QStringLiteral("PRIMEIRA"));

    const int antes = teste::consulta(l.r.ret, QStringLiteral("SELECT COUNT(*) FROM MON$ATTACHMENTS "
                                                              "WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                                                              "AND MON$REMOTE_PROTOCOL IS NOT NULL"))
                          .toInt();
    QVERIFY2(antes >= 3, qPrintable(QString::number(antes)));   // the coordinator's and the two workers'
    teste::executa(l.r.ret, QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                                           "AND MON$REMOTE_PROTOCOL IS NOT NULL"));
    l.entrada(QStringLiteral("CX1"), 1, QStringLiteral("SEGUNDA"));
    l.entrada(QStringLiteral("CX2"), 1, QStringLiteral("SEGUNDA"));
    l.g.eventos.clear();
    QVERIFY(m.cicloDeEnvio());
    m.esperaTudo();
    const QString eventos = l.g.eventos.join(QLatin1Char('\n'));
    QCOMPARE(Loja::fantasia(l.pdv1, 1), QStringLiteral("SEGUNDA"));
    QCOMPARE(Loja::fantasia(l.pdv2, 1), QStringLiteral("SEGUNDA"));
    QCOMPARE(QDir(l.p->fila().pastaFila(QStringLiteral("CX1"))).entryList(QDir::Files), QStringList());
    QCOMPARE(QDir(l.p->fila().pastaFila(QStringLiteral("CX2"))).entryList(QDir::Files), QStringList());
    QVERIFY2(eventos.contains(QStringLiteral("CONEXÃO PERDIDA COM A retaguarda")), qPrintable(eventos));
    // Both PDVs stay online, and their stamps are in.
    QCOMPARE(teste::consulta(l.r.ret, QStringLiteral("SELECT COUNT(*) FROM CAD_PDV WHERE ONLINE = 1 "
                                                     "AND ULT_SINC IS NOT NULL")),
             QStringLiteral("2"));
    QCOMPARE(l.g.foraDaJanela.load(), 0);
    QCOMPARE(m.falhas(), 0);
}

// A PDV marked offline whose host sends nothing back: each ping of it waits
// the whole ping time-out. The watchdog's pings of the offline PDVs, and
// those of every PDV once a lost back office is connected again, run beside
// the cycles, which serve the other PDVs meanwhile.
void TesteMotor::pingDeUmPdvMudoNaoSeguraOCiclo()
{
    teste::HostIsolado mudo(0);
    if (!mudo.ok() || !mudo.emudece())
        QSKIP(qPrintable(QStringLiteral("sem host isolado: ") + mudo.motivo()));
    qputenv("SINCRONIZADOR_REPING_MS", "1");
    const auto desfaz = qScopeGuard([] { qunsetenv("SINCRONIZADOR_REPING_MS"); });
    Loja l;
    l.r.registra(3, QStringLiteral("CX3"), mudo.ip(), QStringLiteral("/x.fdb"), QStringLiteral("0"));
    Motor &m = *l.p->motor();
    const QString falhaDoMudo = QStringLiteral("Falha ao pingar: ") + mudo.ip();
    const auto falhas = [&] { return int(l.g.eventos.filter(falhaDoMudo).size()); };
    m.passaVigia();
    m.esperaTudo();
    QCOMPARE(falhas(), 1);   // the pass that connected the back office

    QThread::msleep(20);     // the offline PDVs are due again
    QVERIFY(m.passaVigia());
    l.entrada(QStringLiteral("CX1"), 1, QStringLiteral("SEM ESPERAR O PING"));
    bool cicloAcabou = false;
    QVERIFY(m.cicloDeEnvio([&] { cicloAcabou = true; }));
    QVERIFY2(esperaAte([&] { return cicloAcabou; }, 20000), qPrintable(l.g.eventos.join(QLatin1Char('\n'))));
    QCOMPARE(Loja::fantasia(l.pdv1, 1), QStringLiteral("SEM ESPERAR O PING"));
    QCOMPARE(falhas(), 1);   // its ping still waits for an answer
    m.esperaTudo();
    QCOMPARE(falhas(), 2);

    // The back office lost under a cycle: it is connected again, and the
    // next cycle serves PDV 1 while the pings of every PDV, which come with
    // a new connection, still wait for the silent one. Then again, with a
    // watchdog's tick right after the cycle that meets the loss: its pass,
    // asked before the cycle's own, connects the back office and the cycle
    // follows it; the pings stay beside them.
    struct Queda {
        QString fantasia;
        bool vigiaLogoDepois;
    };
    const QList<Queda> quedas = {{QStringLiteral("DEPOIS DA QUEDA"), false},
                                 {QStringLiteral("DEPOIS DA SEGUNDA QUEDA"), true}};
    for (const Queda &q : quedas) {
        const int antes = falhas();
        teste::executa(l.r.ret, QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                                               "AND MON$REMOTE_PROTOCOL IS NOT NULL"));
        l.entrada(QStringLiteral("CX1"), 1, q.fantasia);
        QVERIFY(m.cicloDeEnvio());
        if (q.vigiaLogoDepois)
            QVERIFY(m.passaVigia());
        QVERIFY2(esperaAte([&] { return Loja::fantasia(l.pdv1, 1) == q.fantasia; }, 20000),
                 qPrintable(q.fantasia + QLatin1Char('\n') + l.g.eventos.join(QLatin1Char('\n'))));
        QCOMPARE(falhas(), antes);
        m.esperaTudo();
        QCOMPARE(falhas(), antes + 1);
    }
    QCOMPARE(l.r.col(3, QStringLiteral("ONLINE")), QStringLiteral("0"));
    QCOMPARE(l.r.col(1, QStringLiteral("ONLINE")), QStringLiteral("1"));
    QCOMPARE(l.g.foraDaJanela.load(), 0);
}

QTEST_GUILESS_MAIN(TesteMotor)
#include "test_motor.moc"
