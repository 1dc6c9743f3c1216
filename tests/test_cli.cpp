// The headless front end: exit status, standard output and error, usage errors.
#include "support/fixture.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

class TesteCli : public QObject {
    Q_OBJECT
private slots:
    void uso_data();
    void uso();
    void ajudaEVersao();
    void conectar();
    void conectarBancoInexistente();
    void saidasMisturadasNaOrdem();
    void status();
};

void TesteCli::uso_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("comando desconhecido") << QStringList{"voar"};
    QTest::newRow("opcao desconhecida") << QStringList{"conectar", "--rapido"};
    QTest::newRow("carga sem pdv") << QStringList{"carga", "clientes"};
    QTest::newRow("carga desconhecida") << QStringList{"carga", "pizzas", "--pdv", "1"};
    QTest::newRow("produtos sem resposta") << QStringList{"carga", "produtos", "--pdv", "1"};
    QTest::newRow("tudo sem resposta") << QStringList{"carga", "tudo", "--pdv", "1"};
    QTest::newRow("resposta invalida") << QStringList{"carga", "produtos", "--pdv", "1", "--zerar-produtos", "talvez"};
    QTest::newRow("ciclos invalido") << QStringList{"fila", "--ciclos", "x"};
    QTest::newRow("enviar sem arquivo") << QStringList{"enviar", "--pdv", "1"};
    QTest::newRow("pdv sem valor") << QStringList{"ping", "--pdv"};
}

// Usage errors end with status 2 before touching anything.
void TesteCli::uso()
{
    QFETCH(QStringList, args);
    teste::raiz();
    const teste::Execucao r = teste::rodaPrograma(args);
    QVERIFY(r.terminou);
    QCOMPARE(r.codigo, 2);
    QVERIFY(r.saida.isEmpty());
    QVERIFY(r.erros.contains(QStringLiteral("Uso: sincronizador")));
}

void TesteCli::ajudaEVersao()
{
    teste::raiz();
    teste::Execucao r = teste::rodaPrograma({QStringLiteral("--help")});
    QCOMPARE(r.codigo, 0);
    QVERIFY(r.saida.contains(QStringLiteral("automatico")));
    r = teste::rodaPrograma({QStringLiteral("--version")});
    QCOMPARE(r.codigo, 0);
    QVERIFY(r.saida.startsWith(QStringLiteral("sincronizador ")));
}

void TesteCli::conectar()
{
    const QString banco = teste::criaBanco(QStringLiteral("ret_cli"), QStringLiteral("retaguarda"),
                                           QStringLiteral("UTF8"));
    QVERIFY(!banco.isEmpty());
    teste::raiz();
    teste::escreveIni(QStringLiteral("127.0.0.1:") + banco);
    const teste::Execucao r = teste::rodaPrograma({QStringLiteral("conectar")});
    QVERIFY(r.terminou);
    QCOMPARE(r.codigo, 0);
    QVERIFY2(r.linhasSaida().contains(QStringLiteral("Conectado a: ") + banco), qPrintable(r.saida));
    QVERIFY(r.linhasSaida().contains(QStringLiteral("SUCESSO ao pingar: 127.0.0.1")));
    QVERIFY2(r.erros.isEmpty(), qPrintable(r.erros));
}

void TesteCli::conectarBancoInexistente()
{
    teste::raiz();
    const QString caminho = teste::pastaExecucao() + QStringLiteral("/sumiu.fdb");
    teste::escreveIni(QStringLiteral("127.0.0.1:") + caminho);
    const teste::Execucao r = teste::rodaPrograma({QStringLiteral("conectar")});
    QVERIFY(r.terminou);
    QCOMPARE(r.codigo, 1);
    QVERIFY2(r.erros.contains(QStringLiteral("sumiu.fdb")), qPrintable(r.erros));
    QVERIFY(!r.saida.contains(QStringLiteral("Conectado a: ")));
}

// Standard output to a file is written in pieces, yet with both streams in
// one file the event line still comes before the error that followed it.
void TesteCli::saidasMisturadasNaOrdem()
{
    const QString banco = teste::criaBanco(QStringLiteral("ret_cli"), QStringLiteral("retaguarda"),
                                           QStringLiteral("UTF8"));
    QVERIFY(!banco.isEmpty());
    teste::raiz();
    teste::escreveIni(QStringLiteral("127.0.0.1:") + banco);
    QProcess p;
    p.setProcessEnvironment(teste::ambiente());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(teste::programa(), {QStringLiteral("carga"), QStringLiteral("clientes"), QStringLiteral("--pdv"),
                                QStringLiteral("99")});
    QVERIFY(p.waitForFinished(120000));
    QCOMPARE(p.exitCode(), 1);
    const QString saida = QString::fromUtf8(p.readAll());
    const qsizetype conectado = saida.indexOf(QStringLiteral("Conectado a: "));
    const qsizetype erro = saida.indexOf(QStringLiteral("99"), conectado);
    QVERIFY2(conectado >= 0 && erro > conectado && saida.indexOf(QStringLiteral("99")) > conectado, qPrintable(saida));
}

// "status" lists every PDV with its flag, last sync and the files of its
// queue and of its SQL_ERROR, as text and as JSON; it writes nothing.
void TesteCli::status()
{
    const QString banco = teste::criaBanco(QStringLiteral("ret_cli"), QStringLiteral("retaguarda"),
                                           QStringLiteral("UTF8"));
    QVERIFY(!banco.isEmpty());
    teste::executa(banco, QStringLiteral("INSERT INTO CAD_PDV (CODIGO, NOME, IP, ULT_SINC, HORA_ULT_SINC, ONLINE) "
                                         "VALUES (1, 'CX1', '127.0.0.1', '2026-03-04 05:06:07', '05:06:07', 1)"));
    teste::executa(banco, QStringLiteral("INSERT INTO CAD_PDV (CODIGO, NOME, IP) VALUES (2, 'Caixa Dois', 'cx2.invalid')"));
    teste::raiz();
    teste::escreveIni(QStringLiteral("127.0.0.1:") + banco);
    teste::escreveArquivo(QStringLiteral("PDV/EXPORT/CX1/A.TXT"), "x");
    teste::escreveArquivo(QStringLiteral("PDV/EXPORT/CX1/B.TXT"), "x");
    teste::escreveArquivo(QStringLiteral("PDV/EXPORT/CX1/SQL_ERROR/4589.TXT"), "x");

    teste::Execucao r = teste::rodaPrograma({QStringLiteral("status")});
    QCOMPARE(r.codigo, 0);
    QVERIFY2(r.erros.isEmpty(), qPrintable(r.erros));
    const QStringList linhas = r.linhasSaida();
    QCOMPARE(linhas.size(), 3);
    const QStringList campos = linhas[1].split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QCOMPARE(campos.mid(0, 3), (QStringList{"1", "CX1", "1"}));
    QCOMPARE(campos.mid(campos.size() - 3), (QStringList{"05:06:07", "2", "1"}));
    QVERIFY(linhas[2].startsWith(QStringLiteral("2 ")) && linhas[2].contains(QStringLiteral("Caixa Dois")));

    r = teste::rodaPrograma({QStringLiteral("status"), QStringLiteral("--json")});
    QCOMPARE(r.codigo, 0);
    const QJsonArray pdvs = QJsonDocument::fromJson(r.saida.toUtf8()).object().value(QStringLiteral("pdvs")).toArray();
    QCOMPARE(pdvs.size(), 2);
    const QJsonObject cx1 = pdvs[0].toObject(), cx2 = pdvs[1].toObject();
    QCOMPARE(cx1.value(QStringLiteral("codigo")).toInt(), 1);
    QCOMPARE(cx1.value(QStringLiteral("online")).toInt(), 1);
    QCOMPARE(cx1.value(QStringLiteral("ult_sinc")).toString(), QStringLiteral("2026-03-04T05:06:07"));
    QCOMPARE(cx1.value(QStringLiteral("fila")).toInt(), 2);
    QCOMPARE(cx1.value(QStringLiteral("sql_error")).toInt(), 1);
    QCOMPARE(cx2.value(QStringLiteral("nome")).toString(), QStringLiteral("Caixa Dois"));
    QVERIFY(cx2.value(QStringLiteral("online")).isNull() && cx2.value(QStringLiteral("ult_sinc")).isNull());
    QCOMPARE(cx2.value(QStringLiteral("fila")).toInt(), 0);
    QVERIFY(!QDir(teste::raizAtual() + QStringLiteral("PDV/EXPORT/Caixa Dois")).exists());   // nothing made

    // Without the back office: the error on standard error, status 1.
    teste::escreveIni(QStringLiteral("127.0.0.1:") + teste::pastaExecucao() + QStringLiteral("/sumiu.fdb"));
    r = teste::rodaPrograma({QStringLiteral("status"), QStringLiteral("--json")});
    QCOMPARE(r.codigo, 1);
    QVERIFY(r.saida.isEmpty());
    QVERIFY(r.erros.contains(QStringLiteral("sumiu.fdb")));
}

QTEST_GUILESS_MAIN(TesteCli)
#include "test_cli.moc"
