// Start-up, configuration value, logs and the manual connect of the back office.
#include "app/principal.h"
#include "support/fixture.h"

#include <QDir>
#include <QRegularExpression>
#include <QtTest>

#include <cstdlib>

using namespace sinc;

// Runs the start-up and manual connect of TFrmPrincipal without a window: a teste::Gravador handed
// to its constructor records the labels, log lines and error boxes, and the checks read that
// record next to the form's own state. A test that needs a form first takes a root folder from
// teste::raiz(), writes the INI if it wants one, and only then builds the form and calls
// FormCreate. The connect tests go on to press the menu handler and look at the connection and the
// queries that hang on it. The parsing and time stamp tests call static functions and need no
// form.
class TesteInicio : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs these slots in the order declared; a slot ending in _data is no test itself but
    // fills the table for the slot of the same name.
    void separaHost_data();
    void separaHost();
    void soNumero();
    void formCreate();
    void carimbo();
    void logs();
    void aparaLog_data();
    void aparaLog();
    void ligarBanco();
    void ligarBancoInexistente();
};

void TesteInicio::separaHost_data()
{
    QTest::addColumn<QString>("valor");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("database");
    QTest::newRow("padrao") << "127.0.0.1:C:\\TORVESAVAREJO\\DADOS\\X.FDB" << "127.0.0.1"
                            << "C:\\TORVESAVAREJO\\DADOS\\X.FDB";
    // The first colon here belongs to the drive. "C" holds no digit, so it is not taken as a host:
    // the default host is used and the value stays whole.
    QTest::newRow("so-caminho") << "C:\\TORVESAVAREJO\\DADOS\\X.FDB" << "127.0.0.1"
                                << "C:\\TORVESAVAREJO\\DADOS\\X.FDB";
    QTest::newRow("ip") << "192.168.0.10:D:\\DADOS\\X.FDB" << "192.168.0.10" << "D:\\DADOS\\X.FDB";
    // A name without a digit is treated like a drive letter: SERVIDOR stays inside the database
    // path.
    QTest::newRow("nome-sem-digito") << "SERVIDOR:C:\\DADOS\\X.FDB" << "127.0.0.1"
                                     << "SERVIDOR:C:\\DADOS\\X.FDB";
    // The digits in CAIXA01 make it a host. The cut is at the first colon, so the drive's colon
    // survives in the path.
    QTest::newRow("nome-com-digito") << "CAIXA01:C:\\DADOS\\X.FDB" << "CAIXA01" << "C:\\DADOS\\X.FDB";
    // Without any colon the host is empty, not the default 127.0.0.1.
    QTest::newRow("sem-dois-pontos") << "/var/dados/x.fdb" << "" << "/var/dados/x.fdb";
    QTest::newRow("comeca-com-dois-pontos") << ":C:\\X.FDB" << "127.0.0.1" << ":C:\\X.FDB";
}

void TesteInicio::separaHost()
{
    QFETCH(QString, valor);
    QFETCH(QString, host);
    QFETCH(QString, database);
    QString h, d;
    TFrmPrincipal::separaHost(valor, h, d);
    QCOMPARE(h, host);
    QCOMPARE(d, database);
}

void TesteInicio::soNumero()
{
    // Digits are kept in their order wherever they stand; the result is text, so the leading zero
    // stays.
    QCOMPARE(TFrmPrincipal::soDigitos(QStringLiteral("CAIXA-0a1 b9")), QStringLiteral("019"));
    QCOMPARE(TFrmPrincipal::soDigitos(QStringLiteral("SERVIDOR")), QString());
}

// Window creation: folder, counter, label, ping line; a value without a colon
// keeps the host empty, and the failed ping writes its line in both logs and
// switches the watchdog on.
void TesteInicio::formCreate()
{
    const QString raiz = teste::raiz();
    teste::escreveIni(QStringLiteral("127.0.0.1:/dados/x.fdb"));
    teste::Gravador g;
    TFrmPrincipal p(g, Config::doAmbiente());
    // An error file written before: the counter starts over at creation.
    QVERIFY(QDir().mkpath(raiz + QStringLiteral("A/SQL_ERROR")) && QDir().mkpath(raiz + QStringLiteral("B/SQL_ERROR")));
    p.fila().gravaArquivoErro(raiz + QStringLiteral("A"), {QStringLiteral("X")});
    QVERIFY(QFile::exists(raiz + QStringLiteral("A/SQL_ERROR/4589.TXT")));
    p.FormCreate();
    QVERIFY(QDir(raiz + QStringLiteral("SQL_SPED")).exists());
    // The second file goes to another folder, so the one written above cannot satisfy the check.
    // It gets 4589 again only because FormCreate reset the counter.
    p.fila().gravaArquivoErro(raiz + QStringLiteral("B"), {QStringLiteral("X")});
    QVERIFY(QFile::exists(raiz + QStringLiteral("B/SQL_ERROR/4589.TXT")));
    QCOMPARE(p.hostRetaguarda(), QStringLiteral("127.0.0.1"));
    QCOMPARE(p.caminhoRetaguarda(), QStringLiteral("/dados/x.fdb"));
    QCOMPARE(g.retaguarda,
             QStringLiteral("BANCO DE DADOS DA RETAGUARDA: 127.0.0.1:/dados/x.fdb [")
                 + QDir::toNativeSeparators(raiz + QStringLiteral("01.INI")) + QStringLiteral("]"));
    QCOMPARE(g.eventos, QStringList{QStringLiteral("SUCESSO ao pingar: 127.0.0.1")});
    QVERIFY(g.erros.isEmpty());
    QVERIFY(!p.vigiaLigada());

    // No INI: the default value.
    teste::raiz();
    teste::Gravador g2;
    TFrmPrincipal p2(g2, Config::doAmbiente());
    p2.FormCreate();
    QCOMPARE(p2.hostRetaguarda(), QStringLiteral("127.0.0.1"));
    QCOMPARE(p2.caminhoRetaguarda(), QStringLiteral("C:\\TORVESAVAREJO\\DADOS\\X.FDB"));

    // A host that cannot be found.
    teste::raiz();
    // The .invalid top-level domain is reserved and never resolves, so the ping fails whatever
    // network the test runs on.
    teste::escreveIni(QStringLiteral("caixa9.invalid:/dados/x.fdb"));
    teste::Gravador g3;
    TFrmPrincipal p3(g3, Config::doAmbiente());
    p3.FormCreate();
    const QString linha = QStringLiteral(
        "NÃO CONSEGUI ENCONTRAR O COMPUTADOR: caixa9.invalid NA REDE. IMPOSSÍVEL ATIVAR A CONEXÃO.");
    // The order counts: the ping's own line comes first, then the message. Only the message
    // reaches the error log.
    QCOMPARE(g3.eventos, (QStringList{QStringLiteral("Falha ao pingar: caixa9.invalid"), linha}));
    QCOMPARE(g3.erros, QStringList{linha});
    QVERIFY(p3.vigiaLigada());
}

void TesteInicio::carimbo()
{
    const QString l = Diario::carimbo(QStringLiteral(" - TESTE"));
    const QString data = db::text::fromDate(QDate::currentDate());
    QVERIFY2(l.startsWith(data + QStringLiteral(" - ")), qPrintable(l));
    QVERIFY(l.endsWith(QStringLiteral(" - TESTE")));
    // Cuts out the time: 3 is the length of " - " after the date, 8 that of " - TESTE". For
    // "10/09/2023 - 14:05:09 - TESTE", 29 characters, this is mid(13, 8), giving "14:05:09".
    const QString hora = l.mid(data.size() + 3, l.size() - data.size() - 3 - 8);
    QTime t;
    QVERIFY2(db::text::toTime(hora, &t), qPrintable(hora));
    // the local wall clock, to the second (not UTC, not a stale reading)
    const int desvio = std::abs(t.secsTo(QTime::currentTime()));
    // The times carry no date, so midnight may fall between the two readings: from 23:59:59 to
    // 00:00:01 secsTo gives -86398, which the second condition accepts.
    QVERIFY2(desvio <= 2 || desvio >= 86400 - 2, qPrintable(hora));
    // The exact layout is checked only under pt_BR; the checks above hold for other locales too.
    if (QLocale::system().name() == QLatin1String("pt_BR"))
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d/\\d\\d/\\d{4} - \\d\\d:\\d\\d:\\d\\d - TESTE$"))
                     .match(l).hasMatch(),
                 qPrintable(l));
}

void TesteInicio::logs()
{
    teste::raiz();
    teste::Gravador g;
    TFrmPrincipal p(g, Config::doAmbiente());
    // The event log grows as a; b, a; b, a, c; d, b, a, c: evento and eventoTopo insert at the
    // top, eventoFim adds at the bottom.
    p.diario().eventoFim(QStringLiteral("a"));
    p.diario().evento(QStringLiteral(" - b"));
    p.diario().eventoFim(QStringLiteral("c"));
    p.diario().eventoTopo(QStringLiteral("d"));
    p.diario().erro(QStringLiteral(" - e"));
    p.diario().erroFim(QStringLiteral("f"));
    QCOMPARE(g.eventos.size(), 4);
    QCOMPARE(g.eventos[0], QStringLiteral("d"));
    // Only the ending is compared, because evento puts a changing stamp before the text; the lines
    // of eventoFim and eventoTopo are stored as given.
    QVERIFY(g.eventos[1].endsWith(QStringLiteral(" - b")));
    QCOMPARE(g.eventos[2], QStringLiteral("a"));
    QCOMPARE(g.eventos[3], QStringLiteral("c"));
    QCOMPARE(g.erros.size(), 2);
    QVERIFY(g.erros[0].endsWith(QStringLiteral(" - e")));
    QCOMPARE(g.erros[1], QStringLiteral("f"));
}

void TesteInicio::aparaLog_data()
{
    QTest::addColumn<int>("linhas");
    QTest::addColumn<int>("depois");
    QTest::newRow("1000 fica") << 1000 << 1000;
    // One line over the limit empties the log completely; it is not cut back to 1000.
    QTest::newRow("1001 esvazia") << 1001 << 0;
}

void TesteInicio::aparaLog()
{
    QFETCH(int, linhas);
    QFETCH(int, depois);
    teste::raiz();
    teste::Gravador g;
    TFrmPrincipal p(g, Config::doAmbiente());
    for (int i = 0; i < linhas; ++i)
        p.diario().eventoFim(QString::number(i));
    // This line must outlive apara even when the event log is emptied, which shows that the error
    // log is not cleared along with it.
    p.diario().erroFim(QStringLiteral("fica"));
    p.diario().apara();
    QCOMPARE(g.eventos.size(), depois);
    QCOMPARE(g.erros.size(), 1);
}

void TesteInicio::ligarBanco()
{
    const QString banco = teste::criaBanco(QStringLiteral("ret_inicio"), QStringLiteral("retaguarda"),
                                           QStringLiteral("UTF8"));
    QVERIFY(!banco.isEmpty());
    // The row is inserted before the connect, since the register is read from the database when
    // the handler opens its queries.
    teste::executa(banco, QStringLiteral("insert into CAD_PDV (CODIGO, NOME, IP) values (1, 'CAIXA 1', '127.0.0.1')"));
    teste::raiz();
    teste::escreveIni(QStringLiteral("127.0.0.1:") + banco);
    teste::Gravador g;
    TFrmPrincipal p(g, Config::doAmbiente());
    p.FormCreate();
    p.LigarBancodeDados1Click();
    QVERIFY(p.retaguarda().connected());
    QCOMPARE(p.retaguarda().server(), QStringLiteral("127.0.0.1"));
    QVERIFY(g.contem(Log::Eventos, QStringLiteral("Conectado a: ") + banco));
    QVERIFY(p.fila().empresa().active());
    QVERIFY(p.fila().empresa2().active());
    QVERIFY(p.registro().cadastro().active());
    QCOMPARE(p.registro().cadastro().field(QStringLiteral("NOME")).asString(), QStringLiteral("CAIXA 1"));
}

// A path that does not exist: Firebird's message, the queries stay closed,
// and the password never shows.
void TesteInicio::ligarBancoInexistente()
{
    teste::raiz();
    teste::escreveIni(QStringLiteral("127.0.0.1:") + teste::pastaExecucao() + QStringLiteral("/nao-existe.fdb"));
    teste::Gravador g;
    TFrmPrincipal p(g, Config::doAmbiente());
    p.FormCreate();
    // The handler goes through despacha here, which returns false for the failed connect and
    // leaves exactly one error box in the record.
    QVERIFY(!p.despacha([&] { p.LigarBancodeDados1Click(); }));
    QCOMPARE(g.caixasErro.size(), 1);
    QVERIFY2(g.caixasErro[0].contains(QStringLiteral("nao-existe.fdb")), qPrintable(g.caixasErro[0]));
    // Needs a configured password that is not empty, as QString::contains finds an empty string in
    // any text.
    QVERIFY(!g.caixasErro[0].contains(Config::doAmbiente().senha));
    QVERIFY(!p.retaguarda().connected());
    QVERIFY(!p.fila().empresa().active());
    QVERIFY(!p.registro().cadastro().active());
}

// Creates a QCoreApplication only, so these tests need no display. The moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TesteInicio)
#include "test_inicio.moc"
