// The test rig itself: throw-away databases of both schemas and charsets,
// direct reads and writes, and the recording operator.
#include "support/fixture.h"

#include <QFileInfo>
#include <QtTest/QtTest>

// Checks the support helpers by writing through one and reading back through another. The database
// slots get a path from criaBanco and hand it to the helpers that run statements or return values;
// no slot needs another to have run first. Qt Test calls the _data slot before its namesake and
// then runs that namesake once per row. The recorder's slot uses no database: it feeds log lines,
// questions and a message to one object and compares what it kept, in order.
class TestSuporte : public QObject {
    Q_OBJECT
private slots:
    void bancosIndependentes();
    void textoAcentuadoNosDoisCharsets_data();
    void textoAcentuadoNosDoisCharsets();
    void formasDosValores();
    void erroDoServidor();
    void gravador();
};

void TestSuporte::bancosIndependentes()
{
    const QString a = teste::criaBanco(QStringLiteral("indep_a"), QStringLiteral("pdv"), QStringLiteral("UTF8"));
    const QString b = teste::criaBanco(QStringLiteral("indep_b"), QStringLiteral("pdv"), QStringLiteral("UTF8"));
    // QVERIFY returns from the slot on failure, so no statement below is sent to an empty path.
    QVERIFY(!a.isEmpty() && !b.isEmpty());
    QVERIFY(QFileInfo::exists(a));

    teste::executa(a, QStringLiteral("insert into CAD_TABELA_PRECOS (CODIGO, DESCRICAO) values (1, 'A')"));
    // The count of 1 here gives the 0 below its meaning: without it, an insert that stored nothing
    // would also leave the second database empty.
    QCOMPARE(teste::conta(a, QStringLiteral("CAD_TABELA_PRECOS")), 1);
    QCOMPARE(teste::conta(b, QStringLiteral("CAD_TABELA_PRECOS")), 0);

    // Creating a database under an existing name gives a fresh, empty one.
    const QString a2 = teste::criaBanco(QStringLiteral("indep_a"), QStringLiteral("pdv"), QStringLiteral("UTF8"));
    // The same path must come back, so the zero below is read from the very name that held a row a
    // moment ago.
    QCOMPARE(a2, a);
    QCOMPARE(teste::conta(a2, QStringLiteral("CAD_TABELA_PRECOS")), 0);
}

void TestSuporte::textoAcentuadoNosDoisCharsets_data()
{
    QTest::addColumn<QString>("esquema");
    QTest::addColumn<QString>("charset");
    QTest::newRow("pdv WIN1252") << QStringLiteral("pdv") << QStringLiteral("WIN1252");
    QTest::newRow("pdv UTF8") << QStringLiteral("pdv") << QStringLiteral("UTF8");
    QTest::newRow("retaguarda WIN1252") << QStringLiteral("retaguarda") << QStringLiteral("WIN1252");
    QTest::newRow("retaguarda UTF8") << QStringLiteral("retaguarda") << QStringLiteral("UTF8");
}

void TestSuporte::textoAcentuadoNosDoisCharsets()
{
    QFETCH(QString, esquema);
    QFETCH(QString, charset);
    // Schema and charset are part of the name, so the four rows use four databases, such as
    // acentos_pdvUTF8.
    const QString banco = teste::criaBanco(QStringLiteral("acentos_") + esquema + charset, esquema, charset);
    QVERIFY(!banco.isEmpty());

    // Asks the database for its own default charset; trim removes the blank padding of the system
    // column.
    QCOMPARE(teste::consulta(banco, QStringLiteral(
                 "select trim(rdb$character_set_name) from rdb$database")), charset);

    // The long dash exists in WIN1252 but not in Latin-1, so a conversion through the wrong one of
    // the two would show. The text is pasted into a quoted SQL literal below, so it must not
    // contain an apostrophe.
    const QString nome = QStringLiteral("Padaria São João – Açaí & Pão Ç");
    teste::executa(banco, QStringLiteral("insert into EMPRESA (CODIGO, FANTASIA) values (1, '%1')").arg(nome));
    QCOMPARE(teste::consulta(banco, QStringLiteral("select FANTASIA from EMPRESA")), nome);

    // Several statements through isql, accented literals included.
    teste::script(banco, QStringLiteral("insert into EMPRESA (CODIGO, FANTASIA) values (2, 'Ótica Ímpar');\n"
                                        "update EMPRESA set UF = 'SP' where CODIGO = 2;"));
    QCOMPARE(teste::linhas(banco, QStringLiteral("select CODIGO, FANTASIA, UF from EMPRESA where CODIGO = 2")),
             QStringList{QStringLiteral("2|Ótica Ímpar|SP")});
}

void TestSuporte::formasDosValores()
{
    const QString banco = teste::criaBanco(QStringLiteral("formas"), QStringLiteral("retaguarda"),
                                           QStringLiteral("WIN1252"));
    QVERIFY(!banco.isEmpty());
    teste::executa(banco, QStringLiteral(
        "insert into EMPRESA (CODIGO, RAZAO_SOCIAL, UF, CAPITAL_SOCIAL, DATA_ABERTURA, ULT_ALTERACAO) "
        "values (7, 'Loja | Um', 'R', 1234.5, '2024-01-31', '2024-02-01 10:20:30')"));
    teste::executa(banco, QStringLiteral("insert into EMPRESA (CODIGO) values (8)"));
    // RAZAO_SOCIAL is left out because its value contains the bar that linhas puts between
    // columns. The order by keeps the list comparison stable.
    const QStringList l = teste::linhas(banco, QStringLiteral(
        "select CODIGO, UF, CAPITAL_SOCIAL, DATA_ABERTURA, ULT_ALTERACAO, FANTASIA from EMPRESA order by CODIGO"));
    // 1234.5 comes back as 1234.50, and each column left unset as <null>.
    QCOMPARE(l, (QStringList{
                     QStringLiteral("7|R|1234.50|2024-01-31|2024-02-01 10:20:30|<null>"),
                     QStringLiteral("8|<null>|<null>|<null>|<null>|<null>"),
                 }));
    QCOMPARE(teste::consulta(banco, QStringLiteral("select RAZAO_SOCIAL from EMPRESA where CODIGO = 7")),
             QStringLiteral("Loja | Um"));
    // A query that finds no row gives an empty string, not the <null> marker.
    QCOMPARE(teste::consulta(banco, QStringLiteral("select CODIGO from EMPRESA where CODIGO = 99")), QString());
    // The third argument is a filter: of codes 7 and 8 only 8 passes, hence 1.
    QCOMPARE(teste::conta(banco, QStringLiteral("EMPRESA"), QStringLiteral("CODIGO > 7")), 1);
}

void TestSuporte::erroDoServidor()
{
    const QString banco = teste::criaBanco(QStringLiteral("erros"), QStringLiteral("pdv"), QStringLiteral("WIN1252"));
    QVERIFY(!banco.isEmpty());
    const QString erro = teste::tentaExecuta(banco, QStringLiteral("insert into NAO_EXISTE values (1)"));
    QVERIFY2(erro.contains(QLatin1String("Table unknown")), qPrintable(erro));
    QVERIFY2(erro.contains(QLatin1String("NAO_EXISTE")), qPrintable(erro));

    teste::executa(banco, QStringLiteral("insert into CAD_TABELA_PRECOS (CODIGO) values (1)"));
    // The same insert has just succeeded through executa, so this error can only come from the
    // repeated key.
    const QString dup = teste::tentaExecuta(banco, QStringLiteral("insert into CAD_TABELA_PRECOS (CODIGO) values (1)"));
    QVERIFY2(dup.contains(QLatin1String("PRIMARY")) || dup.contains(QLatin1String("primary")), qPrintable(dup));
}

void TestSuporte::gravador()
{
    teste::Gravador g;
    g.logTopo(sinc::Log::Eventos, QStringLiteral("b"));
    g.logTopo(sinc::Log::Eventos, QStringLiteral("a"));
    g.logFim(sinc::Log::Eventos, QStringLiteral("c"));
    g.logFim(sinc::Log::Erros, QStringLiteral("x"));
    // b goes in, a is put above it and c below, giving a, b, c; x stays in the other log.
    QCOMPARE(g.eventos, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    QCOMPARE(g.logLinhas(sinc::Log::Erros), 1);
    QCOMPARE(g.indice(sinc::Log::Eventos, QStringLiteral("c")), 2);

    // Answers are used up in order, one per question: true, then false, and none is left for the
    // third question below.
    g.respostas = {true, false};
    QVERIFY(g.pergunta(QStringLiteral("Zerar?"), QStringLiteral("Resposta Requerida"), false));
    QVERIFY(!g.pergunta(QStringLiteral("Zerar?"), QStringLiteral("Resposta Requerida"), false));
    QCOMPARE(g.perguntas.size(), 2);
    QCOMPARE(g.perguntas[0].titulo, QStringLiteral("Resposta Requerida"));

    // While a box is on screen the operator counts as busy.
    bool abertaNaCaixa = false;
    // Samples the state while mensagem is still running; afterwards it could only be seen as
    // closed.
    g.aoMostrarCaixa = [&](const QString &) { abertaNaCaixa = g.caixaAberta(); };
    g.mensagem(QStringLiteral("ok"));
    QVERIFY(abertaNaCaixa);
    QVERIFY(!g.caixaAberta());

    // A question nobody scripted fails the test instead of blocking it.
    QEXPECT_FAIL("", "no scripted answer", Continue);
    QVERIFY(!g.pergunta(QStringLiteral("Inesperada?"), QString(), true));
    // The unscripted question is recorded too: two before it, three now.
    QCOMPARE(g.perguntas.size(), 3);
    QCOMPARE(g.mensagens, QStringList{QStringLiteral("ok")});
}

QTEST_GUILESS_MAIN(TestSuporte)
#include "test_suporte.moc"
