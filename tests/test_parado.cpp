// A PDV that stops answering in the middle of a load: the load is given up
// within the stall time-out, names the PDV and leaves its table as it was.
#include "support/fixture.h"
#include "support/rede.h"
#include "support/retaguarda.h"

#include <QElapsedTimer>
#include <QtTest>

#include <memory>

class TesteParado : public QObject {
    Q_OBJECT
private slots:
    void pdvParaDeResponderNaCarga();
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
    QByteArray saida;
    QTRY_VERIFY_WITH_TIMEOUT((saida += prog->readAllStandardOutput()).contains(" | CLIENTE 5"), 60000);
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

QTEST_GUILESS_MAIN(TesteParado)
#include "test_parado.moc"
