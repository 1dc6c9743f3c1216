// The headless front end: exit status, standard output and error, usage errors.
#include "queue/arquivo.h"
#include "support/fixture.h"

#include <QDir>
#include <QFile>
#include <sys/stat.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// Runs the built command line program as a child process and checks it only from outside: exit
// code, the text of each stream and the files left in the queue folder. A typical test creates a
// database, calls raiz(), writes the ini that points at the database, fills the PDV/EXPORT folders
// and then starts the program. Exit codes carry the verdict: 0 for success, 1 for a run that
// reported an error, 2 for a wrong command line. The two table-driven tests take their rows from
// the _data slot of the same name.
class TesteCli : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs a slot ending in _data with the slot of the same name without the suffix and
    // runs that test once per row; renaming one without the other breaks the pair.
    void uso_data();
    void uso();
    void ajudaEVersao();
    void conectar();
    void conectarBancoInexistente();
    void saidasMisturadasNaOrdem();
    void status();
    void errosNoTerminal_data();
    void errosNoTerminal();
};

void TesteCli::uso_data()
{
    // The column name and type must match the QFETCH in uso(), or the fetch aborts the test.
    QTest::addColumn<QStringList>("args");
    QTest::newRow("comando desconhecido") << QStringList{"voar"};
    QTest::newRow("opcao desconhecida") << QStringList{"conectar", "--rapido"};
    QTest::newRow("carga sem pdv") << QStringList{"carga", "clientes"};
    QTest::newRow("carga desconhecida") << QStringList{"carga", "pizzas", "--pdv", "1"};
    // "produtos" and "tudo" are refused without --zerar-produtos, even though the load name and
    // the PDV are both valid.
    QTest::newRow("produtos sem resposta") << QStringList{"carga", "produtos", "--pdv", "1"};
    QTest::newRow("tudo sem resposta") << QStringList{"carga", "tudo", "--pdv", "1"};
    // The option is present here, but "talvez" is not an answer it takes, so a bad value is
    // refused just like a missing one.
    QTest::newRow("resposta invalida") << QStringList{"carga", "produtos", "--pdv", "1", "--zerar-produtos", "talvez"};
    QTest::newRow("ciclos invalido") << QStringList{"fila", "--ciclos", "x"};
    QTest::newRow("enviar sem arquivo") << QStringList{"enviar", "--pdv", "1"};
    // --pdv is the last argument, so nothing is left to serve as its value.
    QTest::newRow("pdv sem valor") << QStringList{"ping", "--pdv"};
    QTest::newRow("confere sem pdv") << QStringList{"confere", "clientes"};
    QTest::newRow("confere carga desconhecida") << QStringList{"confere", "--pdv", "1", "pizzas"};
    QTest::newRow("confere tudo") << QStringList{"confere", "--pdv", "1", "tudo"};
    // "empresa" is a valid load for "carga", as errosNoTerminal_data() uses it, but "confere" does
    // not take it; the two commands accept different lists.
    QTest::newRow("confere da carga empresa") << QStringList{"confere", "--pdv", "1", "empresa"};
    // --corrige is tied to "confere": another command must refuse it rather than ignore it.
    QTest::newRow("corrige fora do confere") << QStringList{"status", "--corrige"};
}

// Usage errors end with status 2 before touching anything.
void TesteCli::uso()
{
    QFETCH(QStringList, args);
    teste::raiz();
    const teste::Execucao r = teste::rodaPrograma(args);
    // Checked before the exit code, which means nothing unless the process came to an end.
    QVERIFY(r.terminou);
    QCOMPARE(r.codigo, 2);
    // The usage text goes to standard error alone, so a script that captures standard output gets
    // nothing from a mistyped command.
    QVERIFY(r.saida.isEmpty());
    QVERIFY(r.erros.contains(QStringLiteral("Uso: sincronizador")));
}

// Help that was asked for is a success: it goes to standard output with status 0, unlike the usage
// text after an error. No ini is written, so neither option may depend on one.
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
    // An empty path means the database was not created; QVERIFY returns from the test here, before
    // an ini with a useless address is written.
    QVERIFY(!banco.isEmpty());
    teste::raiz();
    teste::escreveIni(QStringLiteral("127.0.0.1:") + banco);
    const teste::Execucao r = teste::rodaPrograma({QStringLiteral("conectar")});
    QVERIFY(r.terminou);
    QCOMPARE(r.codigo, 0);
    // contains() on a string list compares whole elements, so the line must be exactly this text
    // followed by the path, with nothing before or after.
    QVERIFY2(r.linhasSaida().contains(QStringLiteral("Conectado a: ") + banco), qPrintable(r.saida));
    QVERIFY(r.linhasSaida().contains(QStringLiteral("SUCESSO ao pingar: 127.0.0.1")));
    QVERIFY2(r.erros.isEmpty(), qPrintable(r.erros));
}

void TesteCli::conectarBancoInexistente()
{
    teste::raiz();
    // No step creates this file, so the address is well formed and the host is the local one, but
    // the database is absent. The error must carry the file name.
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
    // Uses QProcess directly because this test needs both streams in one channel, while the
    // Execucao used elsewhere holds them apart.
    QProcess p;
    p.setProcessEnvironment(teste::ambiente());
    // The channel mode applies to the next start(), so it has to be set before it.
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The test registers no PDV, so asking for 99 connects to the back office first and fails
    // afterwards, which yields one line on each stream in a known order.
    p.start(teste::programa(), {QStringLiteral("carga"), QStringLiteral("clientes"), QStringLiteral("--pdv"),
                                QStringLiteral("99")});
    QVERIFY(p.waitForFinished(120000));
    QCOMPARE(p.exitCode(), 1);
    const QString saida = QString::fromUtf8(p.readAll());
    const qsizetype conectado = saida.indexOf(QStringLiteral("Conectado a: "));
    const qsizetype erro = saida.indexOf(QStringLiteral("99"), conectado);
    // Three conditions: the event line exists, a "99" follows it, and the first "99" of the whole
    // text also comes after it. The last one catches an error line printed too early, which the
    // search starting at "conectado" would skip.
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
    // ONLINE and ULT_SINC are left out and so stay null, the case of a PDV that never
    // synchronised. The name has a space, which matters for the text checks below.
    teste::executa(banco, QStringLiteral("INSERT INTO CAD_PDV (CODIGO, NOME, IP) VALUES (2, 'Caixa Dois', 'cx2.invalid')"));
    teste::raiz();
    teste::escreveIni(QStringLiteral("127.0.0.1:") + banco);
    teste::escreveArquivo(QStringLiteral("PDV/EXPORT/CX1/") + sinc::fila::compoeNome("EMPRESA", "A", "CODIGO", "1"), "x");
    teste::escreveArquivo(QStringLiteral("PDV/EXPORT/CX1/") + sinc::fila::compoeNome("EMPRESA", "A", "CODIGO", "2"), "x");
    teste::escreveArquivo(QStringLiteral("PDV/EXPORT/CX1/desktop.ini"), "x");   // no entry
    // Counted apart from the queue: CX1 must show 2 in its queue and 1 in SQL_ERROR, not 3 in
    // total.
    teste::escreveArquivo(QStringLiteral("PDV/EXPORT/CX1/SQL_ERROR/4589.TXT"), "x");

    teste::Execucao r = teste::rodaPrograma({QStringLiteral("status")});
    QCOMPARE(r.codigo, 0);
    QVERIFY2(r.erros.isEmpty(), qPrintable(r.erros));
    const QStringList linhas = r.linhasSaida();
    // One line ahead of the rows plus one for each of the two PDVs, hence linhas[1] is PDV 1 and
    // linhas[2] is PDV 2.
    QCOMPARE(linhas.size(), 3);
    const QStringList campos = linhas[1].split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Splitting on spaces works for CX1 because its name has none. The first three fields are
    // code, name and flag; the last three are the sync time, queue count and SQL_ERROR count. The
    // extra parentheses keep the commas of the braced list from being read as macro arguments.
    QCOMPARE(campos.mid(0, 3), (QStringList{"1", "CX1", "1"}));
    QCOMPARE(campos.mid(campos.size() - 3), (QStringList{"05:06:07", "2", "1"}));
    QVERIFY(linhas[2].startsWith(QStringLiteral("2 ")) && linhas[2].contains(QStringLiteral("Caixa Dois")));

    r = teste::rodaPrograma({QStringLiteral("status"), QStringLiteral("--json")});
    QCOMPARE(r.codigo, 0);
    // Text that is not valid JSON gives an empty document and so an empty array, which the size
    // check then catches.
    const QJsonArray pdvs = QJsonDocument::fromJson(r.saida.toUtf8()).object().value(QStringLiteral("pdvs")).toArray();
    QCOMPARE(pdvs.size(), 2);
    const QJsonObject cx1 = pdvs[0].toObject(), cx2 = pdvs[1].toObject();
    QCOMPARE(cx1.value(QStringLiteral("codigo")).toInt(), 1);
    QCOMPARE(cx1.value(QStringLiteral("online")).toInt(), 1);
    QCOMPARE(cx1.value(QStringLiteral("ult_sinc")).toString(), QStringLiteral("2026-03-04T05:06:07"));
    QCOMPARE(cx1.value(QStringLiteral("fila")).toInt(), 2);
    QCOMPARE(cx1.value(QStringLiteral("sql_error")).toInt(), 1);
    QCOMPARE(cx2.value(QStringLiteral("nome")).toString(), QStringLiteral("Caixa Dois"));
    // isNull() is true only for a JSON null; a missing key gives an undefined value and fails.
    // Both keys must therefore be written even when the column is null.
    QVERIFY(cx2.value(QStringLiteral("online")).isNull() && cx2.value(QStringLiteral("ult_sinc")).isNull());
    QCOMPARE(cx2.value(QStringLiteral("fila")).toInt(), 0);
    QVERIFY(!QDir(teste::raizAtual() + QStringLiteral("PDV/EXPORT/Caixa Dois")).exists());   // nothing made
    QCOMPARE(cx1.value(QStringLiteral("conflito")).toArray(), QJsonArray());

    // Only what the queue applies counts: a link to a FIFO is no entry. A
    // second row whose name gives CX1's folder is a clash: said on standard
    // error (status 1) and in "conflito" of both rows.
    const QString pasta = teste::raizAtual() + QStringLiteral("PDV/EXPORT/CX1/");
    // mkfifo() fails if the path already exists, so the result is compared with 0. The FIFO lives
    // outside the queue folder and only the link goes in.
    QCOMPARE(::mkfifo(QFile::encodeName(teste::pastaExecucao() + QStringLiteral("/fifo_cli")).constData(), 0600), 0);
    // The link has a well-formed entry name, with key 3, so only the kind of its target can keep
    // it out of the count, which must stay at 2 below.
    QVERIFY(QFile::link(teste::pastaExecucao() + QStringLiteral("/fifo_cli"),
                        pasta + sinc::fila::compoeNome("EMPRESA", "A", "CODIGO", "3")));
    // The name differs from CX1 in case alone, which is enough for a clash.
    teste::executa(banco, QStringLiteral("INSERT INTO CAD_PDV (CODIGO, NOME, IP) VALUES (3, 'cx1', '127.0.0.1')"));
    r = teste::rodaPrograma({QStringLiteral("status"), QStringLiteral("--json")});
    QCOMPARE(r.codigo, 1);
    QVERIFY2(r.erros.contains(QStringLiteral("CONFLITO NO CADASTRO DE PDVS: OS PDVS 1 E 3 TÊM O MESMO NOME")),
             qPrintable(r.erros));
    const QJsonArray comConflito =
        QJsonDocument::fromJson(r.saida.toUtf8()).object().value(QStringLiteral("pdvs")).toArray();
    QCOMPARE(comConflito.size(), 3);
    QCOMPARE(comConflito[0].toObject().value(QStringLiteral("fila")).toInt(), 2);
    QCOMPARE(comConflito[0].toObject().value(QStringLiteral("conflito")).toArray(), QJsonArray{3});
    QCOMPARE(comConflito[1].toObject().value(QStringLiteral("conflito")).toArray(), QJsonArray());
    // The clash is given from each side: PDV 1 lists 3 and PDV 3 lists 1, while PDV 2 between them
    // keeps an empty list.
    QCOMPARE(comConflito[2].toObject().value(QStringLiteral("conflito")).toArray(), QJsonArray{1});

    // A row whose IP can be no database address is named as such (not as
    // a network failure): on standard error and in "endereco_errado".
    QVERIFY(comConflito[1].toObject().value(QStringLiteral("endereco_errado")).isNull());
    // The address carries a port, and its colon is what the message says fits only in an IPv6
    // address.
    teste::executa(banco, QStringLiteral("INSERT INTO CAD_PDV (CODIGO, NOME, IP) VALUES (4, 'CX4', '127.0.0.1:3050')"));
    r = teste::rodaPrograma({QStringLiteral("status"), QStringLiteral("--json")});
    QCOMPARE(r.codigo, 1);
    // PDVs 1 and 3 still clash at this point, so status 1 alone would not show that the address
    // was noticed; the message text does.
    QVERIFY2(r.erros.contains(QStringLiteral("ENDEREÇO IP ERRADO NO CADASTRO DO PDV CX4: \"127.0.0.1:3050\"")),
             qPrintable(r.erros));
    const QJsonObject cx4 =
        QJsonDocument::fromJson(r.saida.toUtf8()).object().value(QStringLiteral("pdvs")).toArray().at(3).toObject();
    QVERIFY(cx4.value(QStringLiteral("endereco_errado")).toString().contains(QStringLiteral("SÓ CABE NUM ENDEREÇO IPv6")));

    // Without the back office: the error on standard error, status 1.
    teste::escreveIni(QStringLiteral("127.0.0.1:") + teste::pastaExecucao() + QStringLiteral("/sumiu.fdb"));
    r = teste::rodaPrograma({QStringLiteral("status"), QStringLiteral("--json")});
    QCOMPARE(r.codigo, 1);
    // Even with --json nothing goes to standard output, so a reader never takes a failed run for
    // an empty list of PDVs.
    QVERIFY(r.saida.isEmpty());
    QVERIFY(r.erros.contains(QStringLiteral("sumiu.fdb")));
}

void TesteCli::errosNoTerminal_data()
{
    // "cena" selects what errosNoTerminal() prepares, and its strings must match the comparisons
    // there. Each row streams its values in the order of these columns.
    QTest::addColumn<QString>("cena");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("naSaidaDeErro");
    QTest::addColumn<QString>("arquivoFica");   // a queue file that must still be there

    const QStringList fila{"fila"};
    QTest::newRow("entrada que falha") << "falha" << fila
                                       << QStringList{"ERRO AO EXECUTAR COMANDO. PDV CX1 (banco 127.0.0.1:",
                                                      "ENCONTREI UM PROBLEMA AO TENTAR ENVIAR O ARQUIVO"}
                                       << "PDV/EXPORT/CX1/" + sinc::fila::compoeNome("EMPRESA", "A", "CODIGO", "5");
    // No file is expected to stay: the entry is applied without the bad field, so the error line
    // does not mean that the delivery failed.
    QTest::newRow("valor recusado") << "recusa" << fila
                                    << QStringList{"ERRO AO ENVIAR CAMPO: CAPITAL_SOCIAL * VALOR: abc - PDV CX1 (banco 127.0.0.1:"}
                                    << "";
    QTest::newRow("pasta que não se cria") << "pasta" << fila
                                           << QStringList{"NÃO FOI POSSÍVEL CRIAR A PASTA DA FILA DO PDV CX1"} << "";
    // The load is for PDV 1, yet the name that cannot be a folder belongs to PDV 6, so a bad row
    // elsewhere in the register is reported as well.
    QTest::newRow("nome que não é pasta") << "nome" << QStringList{"carga", "empresa", "--pdv", "1"}
                                          << QStringList{"NOME DE PDV INVÁLIDO PARA PASTA DA FILA: \"CX/6\""} << "";
    // Both the clash and its effect must be reported: the queue of CX1 is held back and its file
    // stays.
    QTest::newRow("conflito no cadastro") << "conflito" << fila
                                          << QStringList{"CONFLITO NO CADASTRO DE PDVS: OS PDVS 1 E 3", "FILA DO PDV CX1 NÃO ENVIADA"}
                                          << "PDV/EXPORT/CX1/" + sinc::fila::compoeNome("EMPRESA", "A", "CODIGO", "5");
    // With no ini written, the error must name this address instead of the test database.
    QTest::newRow("conectar sem 01.INI") << "semIni" << QStringList{"conectar"}
                                         << QStringList{"retaguarda (banco 127.0.0.1:C:\\TORVESAVAREJO\\DADOS\\X.FDB): "}
                                         << "";
}

// Every command that wrote an error line says it on standard error and ends
// with status 1, naming what failed; what it could not deliver stays queued.
void TesteCli::errosNoTerminal()
{
    QFETCH(QString, cena);
    QFETCH(QStringList, args);
    QFETCH(QStringList, naSaidaDeErro);
    QFETCH(QString, arquivoFica);

    const QString ret = teste::criaBanco(QStringLiteral("ret_erros"), QStringLiteral("retaguarda"), QStringLiteral("UTF8"));
    const QString pdv = teste::criaBanco(QStringLiteral("pdv_erros"), QStringLiteral("pdv"), QStringLiteral("WIN1252"));
    QVERIFY(!ret.isEmpty() && !pdv.isEmpty());
    // END_BASE points at the second database, so PDV 1 is a complete destination: entries read
    // from the queue folder can really be applied to "pdv".
    teste::executa(ret, QStringLiteral("INSERT INTO CAD_PDV (CODIGO, NOME, IP, END_BASE, ONLINE) "
                                       "VALUES (1, 'CX1', '127.0.0.1', '%1', 1)").arg(pdv));
    teste::executa(ret, QStringLiteral("INSERT INTO EMPRESA (CODIGO, FANTASIA) VALUES (5, 'LOJA')"));
    teste::raiz();
    if (cena != QLatin1String("semIni"))
        teste::escreveIni(QStringLiteral("127.0.0.1:") + ret);
    // The same name that the data rows build for "arquivoFica"; a change to one must be made to
    // the other.
    const QString empresa = QStringLiteral("PDV/EXPORT/CX1/") + sinc::fila::compoeNome("EMPRESA", "A", "CODIGO", "5");
    // The two scenes share a file whose key field is empty. In "falha" it is tried and fails; in
    // "conflito" the queue is not sent at all.
    if (cena == QLatin1String("falha") || cena == QLatin1String("conflito"))
        teste::escreveArquivo(empresa, "CODIGO=\r\nFANTASIA=LOJA\r\n");
    else if (cena == QLatin1String("recusa"))
        teste::escreveArquivo(empresa, "CODIGO=5\r\nFANTASIA=LOJA\r\nCAPITAL_SOCIAL=abc\r\n");
    else if (cena == QLatin1String("pasta"))
        teste::escreveArquivo(QStringLiteral("PDV/EXPORT/CX1"), "um arquivo no lugar da pasta");
    else if (cena == QLatin1String("nome"))
        teste::executa(ret, QStringLiteral("INSERT INTO CAD_PDV (CODIGO, NOME, IP) VALUES (6, 'CX/6', '127.0.0.1')"));
    // A separate test, not one more "else if": "conflito" already took the first branch above to
    // get its queue file and needs this second row too.
    if (cena == QLatin1String("conflito"))
        teste::executa(ret, QStringLiteral("INSERT INTO CAD_PDV (CODIGO, NOME, IP, END_BASE, ONLINE) "
                                           "VALUES (3, 'cx1', '127.0.0.1', '%1', 1)").arg(pdv));

    const teste::Execucao r = teste::rodaPrograma(args);
    QCOMPARE(r.codigo, 1);
    // Every fragment must be present, but their order and any further lines are left free.
    for (const QString &t : naSaidaDeErro)
        QVERIFY2(r.erros.contains(t), qPrintable(r.erros));
    // An empty name means the row makes no claim about a file that stays.
    if (!arquivoFica.isEmpty())
        QVERIFY(QFile::exists(teste::raizAtual() + arquivoFica));
    if (cena == QLatin1String("recusa")) {
        // The row went in without the refused value, as it always did.
        QCOMPARE(teste::linhas(pdv, QStringLiteral("SELECT CODIGO, CAPITAL_SOCIAL FROM EMPRESA")),
                 QStringList{"5|<null>"});
        // The file leaves the queue once its row is stored, even with one field refused, so it is
        // not sent again.
        QVERIFY(!QFile::exists(teste::raizAtual() + empresa));
    }
}

// Supplies main() with a QCoreApplication, so no display is needed. The class is declared in a
// .cpp file, which is why the moc output has to be included after it.
QTEST_GUILESS_MAIN(TesteCli)
#include "test_cli.moc"
