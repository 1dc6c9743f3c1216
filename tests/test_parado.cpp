// A PDV that stops answering: a load or a commit is given up within the
// stall time-out and names the PDV's database; the stall watchdog looks only
// at connections that exist.
#include "db/db.h"
#include "support/fixture.h"
#include "support/rede.h"
#include "support/retaguarda.h"

#include <QElapsedTimer>
#include <QtTest>

#include <chrono>
#include <future>
#include <memory>

namespace {

// The PDV's database through the host's link, given up after 1 s without an
// answer, with a unit of work open that holds EMPRESA 1 'LOJA'.
void abreUnidade(db::Connection &c, db::Query &q, const teste::HostIsolado &host, const QString &pdv)
{
    c.setDatabase(host.ip() + QLatin1Char(':') + pdv);
    c.setUser(QStringLiteral("SYSDBA"));
    c.setPassword(teste::senha());
    c.setStallTimeoutMs(1000);
    c.startTransaction();
    q.setSql({QStringLiteral("INSERT INTO EMPRESA (CODIGO, FANTASIA) VALUES (1, 'LOJA')")});
    q.execSql();
}

} // namespace

class TesteParado : public QObject {
    Q_OBJECT
private slots:
    void pdvParaDeResponderNaCarga();
    void pdvParaDeResponderNoCommit_data();
    void pdvParaDeResponderNoCommit();
    void pdvParaDeResponderAoDesconectar();
    void vigiaSoConexoesVivas_data();
    void vigiaSoConexoesVivas();
};

void TesteParado::pdvParaDeResponderNaCarga()
{
    if (!QFile::exists(teste::programa()))
        QSKIP("the program is not built in this build tree");
    teste::HostIsolado host(0);
    if (!host.ok())
        QSKIP(qPrintable(QStringLiteral("no network namespace for the test: ") + host.motivo()));
    QVERIFY(host.rele());

    teste::Retaguarda r;
    const QString pdv = teste::criaBanco(QStringLiteral("pdv1"));
    r.registra(1, QStringLiteral("CX1"), host.ip(), pdv, QStringLiteral("1"));
    teste::escreveIni(QStringLiteral("127.0.0.1:") + r.ret);
    teste::script(r.ret, QStringLiteral(
        "SET TERM ^;\nEXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 30000) DO BEGIN\n"
        "INSERT INTO CAD_CLIENTES (CODIGO, NOME, LIMITECRED, BLOQUEADO, SERASA) VALUES (:I, 'CLIENTE ' || :I, 1, 0, 0);\n"
        "I = I + 1; END END^\nSET TERM ;^\nCOMMIT;\n"));
    teste::executa(pdv, QStringLiteral("INSERT INTO CAD_CLIENTES (CODIGO, NOME) VALUES (999999, 'ANTIGO')"));

    const int limite = 2000;
    std::unique_ptr<QProcess> prog = teste::iniciaPrograma(
        {QStringLiteral("carga"), QStringLiteral("clientes"), QStringLiteral("--pdv"), QStringLiteral("1")},
        {{QStringLiteral("SINCRONIZADOR_STALL_TIMEOUT_MS"), QString::number(limite)}});
    // Some rows are on their way (the log file has every row's line; the
    // screen, the first few).
    QTRY_VERIFY_WITH_TIMEOUT(teste::logDeHoje().contains(QStringLiteral(" | CLIENTE 5\n")), 60000);
    QVERIFY(host.derruba());
    QElapsedTimer relogio;
    relogio.start();
    QVERIFY(prog->waitForFinished(60000));
    const qint64 ms = relogio.elapsed();
    const QString erros = QString::fromUtf8(prog->readAllStandardError());
    QCOMPARE(prog->exitStatus(), QProcess::NormalExit);
    QCOMPARE(prog->exitCode(), 1);
    // Rows already on their way may need their own time-out after the first.
    QVERIFY2(ms < 3 * limite + 3000, qPrintable(QString::number(ms)));
    QVERIFY2(erros.contains(host.ip() + QLatin1Char(':') + pdv), qPrintable(erros));
    QCOMPARE(teste::linhas(pdv, QStringLiteral("SELECT CODIGO FROM CAD_CLIENTES")), QStringList{QStringLiteral("999999")});
}

void TesteParado::pdvParaDeResponderNoCommit_data()
{
    QTest::addColumn<bool>("retendo");
    QTest::newRow("commitRetaining") << true;
    QTest::newRow("commitTransaction") << false;
}

// The link drops between a unit's work and its commit: the commit is given up
// too, as any other call.
void TesteParado::pdvParaDeResponderNoCommit()
{
    QFETCH(bool, retendo);
    teste::HostIsolado host(1);
    if (!host.ok())
        QSKIP(qPrintable(QStringLiteral("no network namespace for the test: ") + host.motivo()));
    QVERIFY(host.rele());
    const QString pdv = teste::criaBanco(QStringLiteral("pdv_commit"));
    db::Connection c;
    db::Query q(c);
    abreUnidade(c, q, host, pdv);
    QVERIFY(host.derruba());

    QString erro;
    try {
        if (retendo)
            c.commitRetaining();
        else
            c.commitTransaction();
    } catch (const db::Error &e) {
        erro = e.message();
    }
    QVERIFY2(erro.startsWith(QStringLiteral("Sem resposta de ") + host.ip() + QLatin1Char(':') + pdv), qPrintable(erro));
    QVERIFY(!c.connected());
    QCOMPARE(teste::conta(pdv, QStringLiteral("EMPRESA")), 0);
}

// The link drops while a unit of work is open (a batch committed with its
// transaction kept, a change after it, a cursor open), and the connection is
// then closed, as a PDV's turn closes it before pointing it at its database:
// every call of the close is given up at the stall time-out.
void TesteParado::pdvParaDeResponderAoDesconectar()
{
    teste::HostIsolado host(2);
    if (!host.ok())
        QSKIP(qPrintable(QStringLiteral("no network namespace for the test: ") + host.motivo()));
    QVERIFY(host.rele());
    const QString pdv = teste::criaBanco(QStringLiteral("pdv_fecha"));
    db::Connection c;
    db::Query q(c);
    abreUnidade(c, q, host, pdv);
    c.commitRetaining();
    c.startTransaction();
    q.setSql({QStringLiteral("UPDATE EMPRESA SET FANTASIA = 'NOVA' WHERE CODIGO = 1")});
    q.execSql();
    db::Query t(c);
    t.setSql({QStringLiteral("SELECT * FROM EMPRESA")});
    t.open();
    QVERIFY(host.derruba());

    QElapsedTimer relogio;
    relogio.start();
    std::future<void> fecha = std::async(std::launch::async, [&] {
        try {
            q.close();
        } catch (const std::exception &) {
        }
        try {
            t.close();
        } catch (const std::exception &) {
        }
        try {
            c.disconnect();
        } catch (const std::exception &) {
        }
    });
    const bool fechou = fecha.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    const qint64 ms = relogio.elapsed();
    if (!fechou) {
        host.levanta();   // lets the call that hangs end, and the test with it
        fecha.wait();
    }
    QVERIFY2(fechou, "the connection's close still waited 30 s after the link dropped");
    QVERIFY2(ms < 3 * 1000 + 3000, qPrintable(QString::number(ms)));
    QVERIFY(!c.connected());
    // What was committed stays; what was not is undone by the server.
    QCOMPARE(teste::linhas(pdv, QStringLiteral("SELECT FANTASIA FROM EMPRESA")), QStringList{QStringLiteral("LOJA")});
}

void TesteParado::vigiaSoConexoesVivas_data()
{
    QTest::addColumn<QList<int>>("tempos");   // stall time-outs set one after the other
    QTest::newRow("nenhum") << QList<int>{};
    QTest::newRow("ligado") << QList<int>{60000};
    QTest::newRow("ligado-e-desligado") << QList<int>{60000, 0};
    QTest::newRow("ligado-duas-vezes") << QList<int>{60000, 1000};
    QTest::newRow("religado") << QList<int>{60000, 0, 1000};
}

// The watchdog looks at a connection while it has a stall time-out, and never
// at one that is gone, however its time-out was set.
void TesteParado::vigiaSoConexoesVivas()
{
    QFETCH(QList<int>, tempos);
    const int antes = db::Connection::stallWatchedCount();
    {
        db::Connection c;
        for (int ms : tempos)
            c.setStallTimeoutMs(ms);
        const bool vigiada = !tempos.isEmpty() && tempos.last() > 0;
        QCOMPARE(db::Connection::stallWatchedCount(), antes + (vigiada ? 1 : 0));
    }
    QCOMPARE(db::Connection::stallWatchedCount(), antes);
}

QTEST_GUILESS_MAIN(TesteParado)
#include "test_parado.moc"
