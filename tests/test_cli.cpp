// The headless front end: exit status, standard output and error, usage errors.
#include "support/fixture.h"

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

QTEST_GUILESS_MAIN(TesteCli)
#include "test_cli.moc"
