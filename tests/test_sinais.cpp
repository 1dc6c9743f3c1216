// SIGINT, SIGTERM and SIGHUP to the built program in each of its modes: no
// crash, nothing half-applied, the exit status of a requested stop.
#include "queue/arquivo.h"
#include "support/fixture.h"
#include "support/retaguarda.h"

#include <QDir>
#include <QtTest>

#include <csignal>
#include <memory>

using namespace sinc;

class TesteSinais : public QObject {
    Q_OBJECT
private slots:
    void sinalEmCadaModo_data();
    void sinalEmCadaModo();
};

void TesteSinais::sinalEmCadaModo_data()
{
    QTest::addColumn<QString>("modo");
    QTest::addColumn<int>("sinal");
    for (const char *modo : {"carga", "automatico", "janela"})
        for (auto [s, nome] : {std::pair{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}})
            QTest::addRow("%s %s", modo, nome) << QString::fromLatin1(modo) << s;
}

// A one-shot load is stopped in the middle of its rows: the PDV table keeps
// what it had and the command exits 1. Automatic mode and the window are
// stopped while a queue of many files drains: every file is either applied
// and gone or not applied and still there, and the program exits 0.
void TesteSinais::sinalEmCadaModo()
{
    QFETCH(QString, modo);
    QFETCH(int, sinal);
    if (!QFile::exists(teste::programa()))
        QSKIP("the program is not built in this build tree");

    teste::Retaguarda r;
    const QString pdv = teste::criaBanco(QStringLiteral("pdv1"));
    r.registra(1, QStringLiteral("CX1"), QStringLiteral("127.0.0.1"), pdv, QStringLiteral("1"));
    teste::escreveIni(QStringLiteral("127.0.0.1:") + r.ret);
    const int arquivos = 2000;
    QStringList args;
    QMap<QString, QString> ambiente = teste::intervalosCurtos();
    if (modo == QLatin1String("carga")) {
        teste::script(r.ret, QStringLiteral(
            "SET TERM ^;\nEXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 30000) DO BEGIN\n"
            "INSERT INTO CAD_CLIENTES (CODIGO, NOME, LIMITECRED, BLOQUEADO, SERASA) VALUES (:I, 'CLIENTE ' || :I, 1, 0, 0);\n"
            "I = I + 1; END END^\nSET TERM ;^\nCOMMIT;\n"));
        teste::executa(pdv, QStringLiteral("INSERT INTO CAD_CLIENTES (CODIGO, NOME) VALUES (999999, 'ANTIGO')"));
        args = QStringList{QStringLiteral("carga"), QStringLiteral("clientes"), QStringLiteral("--pdv"), QStringLiteral("1")};
    } else {
        const QString pasta = r.p->fila().pastaFila(QStringLiteral("CX1"));
        QDir().mkpath(pasta);
        // The bytes the writer would write, without its two flushes to disk
        // per file (the writer is not what is tested here).
        for (int i = 1; i <= arquivos; ++i) {
            QFile f(pasta + QLatin1Char('/')
                    + fila::compoeNome(QStringLiteral("EMPRESA"), QStringLiteral("A"), QStringLiteral("CODIGO"),
                                       QString::number(i)));
            QVERIFY(f.open(QIODevice::WriteOnly)
                    && f.write(fila::codifica({QStringLiteral("CODIGO=%1").arg(i), QStringLiteral("FANTASIA=LOJA %1").arg(i)}))
                           > 0);
        }
        if (modo == QLatin1String("automatico"))
            args = QStringList{QStringLiteral("automatico")};
        else
            ambiente.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }

    std::unique_ptr<QProcess> prog = teste::iniciaPrograma(args, ambiente);
    QVERIFY(prog->waitForStarted());
    QByteArray saida;
    if (modo == QLatin1String("carga")) {
        // Some rows are on their way (the log file has every row's line;
        // the screen, the first few).
        QTRY_VERIFY_WITH_TIMEOUT(teste::logDeHoje().contains(QStringLiteral(" | CLIENTE 5\n")), 60000);
    } else {
        // The first cycle is applying the queue.
        QTRY_VERIFY_WITH_TIMEOUT(teste::conta(pdv, QStringLiteral("EMPRESA")) > 0, 60000);
    }
    ::kill(pid_t(prog->processId()), sinal);
    QVERIFY(prog->waitForFinished(60000));
    saida += prog->readAllStandardOutput();
    const QString erros = QString::fromUtf8(prog->readAllStandardError());
    QCOMPARE(prog->exitStatus(), QProcess::NormalExit);

    if (modo == QLatin1String("carga")) {
        QCOMPARE(prog->exitCode(), 1);
        QVERIFY2(erros.contains(QStringLiteral("INTERROMPIDO PELO SINAL")), qPrintable(erros));
        QCOMPARE(teste::linhas(pdv, QStringLiteral("SELECT CODIGO FROM CAD_CLIENTES")), QStringList{QStringLiteral("999999")});
    } else {
        QVERIFY2(prog->exitCode() == 0, qPrintable(erros));
        const QStringList restantes = QDir(r.p->fila().pastaFila(QStringLiteral("CX1"))).entryList(QDir::Files);
        const QStringList gravados = teste::linhas(pdv, QStringLiteral("SELECT CODIGO FROM EMPRESA"));
        QCOMPARE(gravados.size() + restantes.size(), arquivos);
        for (const QString &codigo : gravados) {
            const QString nome = fila::compoeNome(QStringLiteral("EMPRESA"), QStringLiteral("A"),
                                                  QStringLiteral("CODIGO"), codigo);
            QVERIFY2(!restantes.contains(nome), qPrintable(nome));
        }
    }
    // Nothing of the program stays attached.
    QCOMPARE(teste::conta(r.ret, QStringLiteral("MON$ATTACHMENTS"),
                          QStringLiteral("MON$REMOTE_PID = %1").arg(prog->processId())), 0);
}

QTEST_GUILESS_MAIN(TesteSinais)
#include "test_sinais.moc"
