// The register of PDVs against a real back office: the path rule and the PDV
// connect, the ping check writing ONLINE, selecting a PDV by code, and the
// headless ping pass over the whole register.
#include "app/principal.h"
#include "support/fixture.h"

#include <QtTest>

using namespace sinc;

namespace {

// A back office with the register of two PDV rows (1 and 2), and one real PDV
// database; the register open on its first row.
struct Cena {
    QString ret, pdv;
    // Declared before p, which writes its log into it: members are destroyed in reverse order, so
    // the recorder outlives the program object.
    teste::Gravador g;
    std::unique_ptr<TFrmPrincipal> p;

    // Makes both databases, runs linhas (the INSERTs that fill the register) and opens the
    // register. A QVERIFY in here would leave just this function, so the result is returned for
    // the test to verify.
    bool prepara(const QStringList &linhas = {})
    {
        teste::raiz();
        ret = teste::criaBanco(QStringLiteral("reg_ret"), QStringLiteral("retaguarda"), QStringLiteral("UTF8"));
        pdv = teste::criaBanco(QStringLiteral("reg_pdv"), QStringLiteral("pdv"), QStringLiteral("WIN1252"));
        if (ret.isEmpty() || pdv.isEmpty())
            return false;
        // The rows go in before the register is opened, so that open() already finds them.
        for (const QString &l : linhas)
            teste::executa(ret, l);
        p = std::make_unique<TFrmPrincipal>(g, Config::doAmbiente());
        p->retaguarda().setDatabase(ret);
        p->retaguarda().connect();
        p->registro().cadastro().open();
        // Drops what the setup itself logged; the tests compare the exact number of lines.
        g.limpa();
        // Also false when a fixture call on the way has already recorded a failure.
        return !QTest::currentTestFailed();
    }
    // Reads the back office directly, not the program's open register, so it shows what was really
    // written. A database null comes back as the text <null>.
    QString online(int codigo) const
    {
        return teste::consulta(ret, QStringLiteral("SELECT ONLINE FROM CAD_PDV WHERE CODIGO = %1").arg(codigo));
    }
};

// Builds the INSERT for one register row. A null QString becomes NULL while an empty one becomes
// '', and online goes in as raw SQL, so callers pass NULL, 0 or 1 as text.
QString linhaPdv(int codigo, const QString &nome, const QString &ip, const QString &endBase,
                 const QString &online)
{
    // Quotes inside a value are doubled: D'AGUA becomes 'D''AGUA'.
    auto lit = [](const QString &s) {
        return s.isNull() ? QStringLiteral("NULL") : QLatin1Char('\'') + QString(s).replace('\'', "''") + QLatin1Char('\'');
    };
    // The four texts are filled in by a single arg() call, so a percent marker inside a value is
    // not taken for a placeholder.
    return QStringLiteral("INSERT INTO CAD_PDV (CODIGO, NOME, IP, END_BASE, ONLINE) VALUES (%1, %2, %3, %4, %5)")
        .arg(codigo)
        .arg(lit(nome), lit(ip), lit(endBase), online);
}

} // namespace

class TesteRegistro : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls the _data slot first, then runs the slot of the same name once for each row it
    // added.
    void regraDoCaminho_data();
    void regraDoCaminho();
    void conectaBasePDV_data();
    void conectaBasePDV();
    void testaping_data();
    void testaping();
    void pingMarcaOPdvPingadoMesmoSeORegistroMudou();
    void selecionaPDV();
    void comandoPingPassaPeloCadastro();
};

void TesteRegistro::regraDoCaminho_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("endBase");
    QTest::addColumn<QString>("esperado");
    QTest::newRow("sem END_BASE") << "192.168.0.21" << "" << "192.168.0.21:C:\\TORVESAVAREJO\\DADOS\\PDV.FDB";
    QTest::newRow("END_BASE nulo") << "CAIXA2" << QString() << "CAIXA2:C:\\TORVESAVAREJO\\DADOS\\PDV.FDB";
    QTest::newRow("com END_BASE") << "CAIXA2" << "D:\\BASE\\PDV.FDB" << "CAIXA2:D:\\BASE\\PDV.FDB";
    // The IP goes in front even when END_BASE already names a host; nothing is stripped, so the
    // host appears twice.
    QTest::newRow("END_BASE com host") << "192.168.0.21" << "192.168.0.21:C:\\X.FDB"
                                       << "192.168.0.21:192.168.0.21:C:\\X.FDB";
    // An empty IP still leaves its colon in front of the default path.
    QTest::newRow("IP vazio") << "" << "" << ":C:\\TORVESAVAREJO\\DADOS\\PDV.FDB";
    // Blanks are not the same as empty: END_BASE is neither trimmed nor replaced by the default
    // path.
    QTest::newRow("END_BASE so brancos") << "CAIXA3" << "  " << "CAIXA3:  ";
}

void TesteRegistro::regraDoCaminho()
{
    QFETCH(QString, ip);
    QFETCH(QString, endBase);
    QFETCH(QString, esperado);
    QCOMPARE(Pdv::caminhoBase(ip, endBase), esperado);
}

void TesteRegistro::conectaBasePDV_data()
{
    // Only this machine is ever contacted. "@PDV@" stands for the real PDV
    // database's path.
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("endBase");
    QTest::addColumn<QString>("esperado");
    QTest::addColumn<QString>("erroContem");   // empty: connects
    QTest::newRow("banco real") << "127.0.0.1" << "@PDV@" << "127.0.0.1:@PDV@" << "";
    QTest::newRow("por nome") << "localhost" << "@PDV@" << "localhost:@PDV@" << "";
    QTest::newRow("arquivo inexistente") << "127.0.0.1" << "/tmp/nao-existe-sinc/PDV.FDB"
                                         << "127.0.0.1:/tmp/nao-existe-sinc/PDV.FDB" << "/tmp/nao-existe-sinc/PDV.FDB";
    QTest::newRow("caminho padrao") << "127.0.0.1" << "" << "127.0.0.1:C:\\TORVESAVAREJO\\DADOS\\PDV.FDB"
                                    << "unavailable database";
    // The doubled host from the path rule, tried on a real connection: it does not open, although
    // the file exists.
    QTest::newRow("END_BASE com host") << "127.0.0.1" << "127.0.0.1:@PDV@" << "127.0.0.1:127.0.0.1:@PDV@"
                                       << "unavailable database";
}

// Goes through success and failure with the same steps; erroContem decides which set of checks
// applies.
void TesteRegistro::conectaBasePDV()
{
    QFETCH(QString, ip);
    QFETCH(QString, endBase);
    QFETCH(QString, esperado);
    QFETCH(QString, erroContem);
    Cena c;
    QVERIFY(c.prepara());
    // The path of the PDV database is known only after prepara, so the placeholder is filled in
    // here, in the entry and in both expectations.
    endBase.replace(QStringLiteral("@PDV@"), c.pdv);
    esperado.replace(QStringLiteral("@PDV@"), c.pdv);
    erroContem.replace(QStringLiteral("@PDV@"), c.pdv);
    teste::executa(c.ret, linhaPdv(7, QStringLiteral("CAIXA7"), ip, endBase, QStringLiteral("1")));
    // Row 7 was inserted after prepara opened the register. Reopening loads it, and as the single
    // row it becomes the current one, which ConectaBasePDV works on.
    c.p->registro().cadastro().close();
    c.p->registro().cadastro().open();
    // Connected elsewhere first (another PDV database, with a customer): the
    // call must leave that connection.
    const QString outro = teste::criaBanco(QStringLiteral("reg_outro"), QStringLiteral("pdv"));
    QVERIFY(!outro.isEmpty());
    // This customer tells the two databases apart: the COUNT(*) below would give 1 here, and gives
    // 0 in the PDV's own database.
    teste::executa(outro, QStringLiteral("insert into CAD_CLIENTES (CODIGO, NOME) values (1, 'Outro')"));
    c.p->registro().basePDV().setDatabase(teste::dsn(outro));
    c.p->registro().basePDV().connect();

    QString erro;
    bool r = false;
    // A failed connection is reported by an exception; its message is kept so that the checks
    // after it run in either case.
    try {
        r = c.p->registro().ConectaBasePDV();
    } catch (const db::Error &e) {
        erro = e.message();
    }
    // The path is set before the attempt and stays set when it fails, so it can be checked in both
    // cases.
    QCOMPARE(c.p->registro().basePDV().database(), esperado);
    if (erroContem.isEmpty()) {
        QVERIFY2(erro.isEmpty(), qPrintable(erro));
        QVERIFY(r);
        QVERIFY(c.p->registro().basePDV().connected());
        c.p->registro().sqlPDV().setSql({QStringLiteral("SELECT COUNT(*) FROM CAD_CLIENTES")});
        c.p->registro().sqlPDV().open();   // really the PDV's database: it has the PDV's tables
        QCOMPARE(c.p->registro().sqlPDV().field(0).asInteger(), 0);
    } else {
        QVERIFY(!erro.isEmpty());
        QVERIFY2(erro.contains(erroContem), qPrintable(erro));
        // After a failure the earlier connection to the other database must not still be open.
        QVERIFY(!c.p->registro().basePDV().connected());
    }
    // Nothing is written to the register; a failure is reported in the
    // error log, naming the PDV and its database.
    QVERIFY(c.g.eventos.isEmpty());
    QCOMPARE(c.g.erros.size(), erro.isEmpty() ? 0 : 1);
    if (!erro.isEmpty())
        QVERIFY(c.g.erros.first().contains(QStringLiteral("(banco ") + c.p->registro().basePDV().database() + QStringLiteral("): ")));
    // The row started with ONLINE at 1, so a failed connection that marked the PDV offline would
    // show here.
    QCOMPARE(c.online(7), QStringLiteral("1"));
}

void TesteRegistro::testaping_data()
{
    // The register entry, ONLINE before, whether it answers, and the line:
    // the host pinged, or why the entry can be no address.
    QTest::addColumn<QString>("ip");
    // Chosen to differ from the value expected afterwards (0 or NULL before a 1, 1 or NULL before
    // a 0), so a missing write cannot pass.
    QTest::addColumn<QString>("antes");
    QTest::addColumn<bool>("responde");
    QTest::addColumn<QString>("linha");
    const QString ok = QStringLiteral("SUCESSO ao pingar: ");
    const QString errado = QStringLiteral("ENDEREÇO IP ERRADO NO CADASTRO DO PDV CAIXA2: ");
    QTest::newRow("endereco") << "127.0.0.1" << "NULL" << true << ok + "127.0.0.1";
    QTest::newRow("nome") << "localhost" << "0" << true << ok + "localhost";
    QTest::newRow("nome sem resolver") << "nao-existe.invalid" << "1" << false << "Falha ao pingar: nao-existe.invalid";
    // The part from the slash on is a port and is not pinged; the log names the bare host.
    QTest::newRow("com porta") << "127.0.0.1/3051" << "0" << true << ok + "127.0.0.1";
    QTest::newRow("brancos em volta") << "  localhost   " << "0" << true << ok + "localhost";
    // The brackets are taken off before the ping: [::1] is logged as ::1.
    QTest::newRow("IPv6 entre colchetes") << "[::1]" << "0" << true << ok + "::1";
    QTest::newRow("IPv6 com porta") << "[::1]/3051" << "0" << true << ok + "::1";
    QTest::newRow("IPv6 sem colchetes") << "::1" << "0" << true << ok + "::1";
    QTest::newRow("IP vazio") << "" << "NULL" << false << errado + "\"\" (O ENDEREÇO IP ESTÁ VAZIO).";
    // A colon after an IPv4 address is refused as a wrong entry, with ONLINE set to 0. The
    // expected text stops midway because just the start of the line is compared.
    QTest::newRow("porta com dois-pontos") << "127.0.0.1:3050" << "1" << false
                                           << errado + "\"127.0.0.1:3050\" (\":\" SÓ CABE NUM ENDEREÇO IPv6";
}

void TesteRegistro::testaping()
{
    QFETCH(QString, ip);
    QFETCH(QString, antes);
    QFETCH(bool, responde);
    QFETCH(QString, linha);
    Cena c;
    QVERIFY(c.prepara({linhaPdv(1, QStringLiteral("CAIXA1"), QStringLiteral("127.0.0.1"), QString(), QStringLiteral("NULL")),
                       linhaPdv(2, QStringLiteral("CAIXA2"), ip, QString(), antes)}));
    // The second row is selected on purpose: the ping must act on the current PDV, not on the
    // first.
    QVERIFY(c.p->registro().selecionaPDV(QStringLiteral("2")));
    // A marker line: with it, a size of 2 means that exactly one line was added, and added after
    // it.
    c.g.eventos << QStringLiteral("antes");

    c.p->estedeConexo1Click();

    QCOMPARE(c.online(2), responde ? QStringLiteral("1") : QStringLiteral("0"));
    QCOMPARE(c.online(1), QStringLiteral("<null>"));   // the other PDV is untouched
    QCOMPARE(c.g.eventos.size(), 2);
    QCOMPARE(c.g.eventos.first(), QStringLiteral("antes"));
    QVERIFY2(c.g.eventos.last().startsWith(linha), qPrintable(c.g.eventos.last()));
    const MotivoForaDoAr motivo = c.p->registro().situacao(QStringLiteral("2")).motivo;
    // An entry that is no address has a reason of its own. For a failed ping three reasons are
    // accepted, since which one applies can depend on the machine's name lookup and on whether it
    // may ping.
    if (responde)
        QCOMPARE(motivo, MotivoForaDoAr::Nenhum);
    else if (linha.startsWith(QLatin1String("Falha")))
        QVERIFY(motivo == MotivoForaDoAr::SemRespostaAoPing || motivo == MotivoForaDoAr::NomeNaoEncontrado
                || motivo == MotivoForaDoAr::PingIndisponivel);
    else
        QCOMPARE(motivo, MotivoForaDoAr::EnderecoErrado);
    // The write leaves the register out of edit mode, still on the same row, and already showing
    // the new ONLINE value.
    QCOMPARE(c.p->registro().cadastro().state(), db::RecordState::Browse);
    QCOMPARE(c.p->registro().cadastro().field(QStringLiteral("CODIGO")).asInteger(), 2);
    QCOMPARE(c.p->registro().cadastro().field(QStringLiteral("ONLINE")).asString(), responde ? QStringLiteral("1") : QStringLiteral("0"));
    QVERIFY(c.g.caixasErro.isEmpty());
}

void TesteRegistro::pingMarcaOPdvPingadoMesmoSeORegistroMudou()
{
    // While the ping waits, a send cycle reopens the register and walks it to
    // its end. The answer belongs to the PDV that was pinged.
    Cena c;
    // All three rows have an address that answers and start at 0, so the one that turns to 1 shows
    // whose row was written.
    QVERIFY(c.prepara({linhaPdv(1, QStringLiteral("CAIXA1"), QStringLiteral("127.0.0.1"), QString(), QStringLiteral("0")),
                       linhaPdv(2, QStringLiteral("CAIXA2"), QStringLiteral("127.0.0.1"), QString(), QStringLiteral("0")),
                       linhaPdv(3, QStringLiteral("CAIXA3"), QStringLiteral("127.0.0.1"), QString(), QStringLiteral("0"))}));
    // The pump may run more than once during a ping; the flag lets the register be moved once and
    // proves below that it was.
    bool feito = false;
    c.g.aoBombear = [&] {
        if (feito)
            return;
        feito = true;
        c.p->registro().cadastro().close();
        c.p->registro().cadastro().open();
        // Leaves the register away from CAIXA1, so writing the answer to whatever row is current
        // would mark the wrong PDV.
        while (!c.p->registro().cadastro().eof())
            c.p->registro().cadastro().next();
    };
    c.p->registro().cadastro().first();
    c.p->registro().testaping();
    QVERIFY(feito);
    QCOMPARE(c.online(1), QStringLiteral("1"));
    QCOMPARE(c.online(2), QStringLiteral("0"));
    QCOMPARE(c.online(3), QStringLiteral("0"));
    // The register stays where the cycle left it, so a pass over it ends there.
    QVERIFY(c.p->registro().cadastro().eof());
}

void TesteRegistro::selecionaPDV()
{
    Cena c;
    // The codes differ from the row positions, so a search by position would not pass.
    QVERIFY(c.prepara({linhaPdv(10, QStringLiteral("A"), QStringLiteral("127.0.0.1"), QString(), QStringLiteral("1")),
                       linhaPdv(20, QStringLiteral("B"), QStringLiteral("127.0.0.1"), QString(), QStringLiteral("1")),
                       linhaPdv(30, QStringLiteral("C"), QStringLiteral("127.0.0.1"), QString(), QStringLiteral("1"))}));
    QVERIFY(c.p->registro().selecionaPDV(QStringLiteral("30")));
    QCOMPARE(c.p->registro().cadastro().field(QStringLiteral("NOME")).asString(), QStringLiteral("C"));
    // Blanks around the code are ignored, and the search also finds a row before the current one.
    QVERIFY(c.p->registro().selecionaPDV(QStringLiteral(" 20 ")));
    QCOMPARE(c.p->registro().cadastro().field(QStringLiteral("NOME")).asString(), QStringLiteral("B"));
    // Unknown or not a code: false, and the selection stays.
    for (const QString &s : {QStringLiteral("99"), QStringLiteral("B"), QString()}) {
        // B is the name of the selected row, not a code, so it must be refused like the unknown 99
        // and the empty text.
        QVERIFY(!c.p->registro().selecionaPDV(s));
        QCOMPARE(c.p->registro().cadastro().field(QStringLiteral("NOME")).asString(), QStringLiteral("B"));
    }
}

// Runs the built program as a process of its own, so it uses no Cena: the program finds the back
// office through the ini file, which has to be written before it starts.
void TesteRegistro::comandoPingPassaPeloCadastro()
{
    const QString ret = teste::criaBanco(QStringLiteral("reg_cli"), QStringLiteral("retaguarda"), QStringLiteral("UTF8"));
    QVERIFY(!ret.isEmpty());
    teste::executa(ret, linhaPdv(1, QStringLiteral("CAIXA1"), QStringLiteral("127.0.0.1"), QString(), QStringLiteral("NULL")));
    teste::executa(ret, linhaPdv(2, QStringLiteral("CAIXA2"), QStringLiteral("caixa2.invalid"), QString(), QStringLiteral("1")));
    teste::raiz();
    teste::escreveIni(QStringLiteral("127.0.0.1:") + ret);

    teste::Execucao r = teste::rodaPrograma({QStringLiteral("ping")});
    QVERIFY(r.terminou);
    // A PDV that does not answer is a normal result of the pass, not an error of the program.
    QCOMPARE(r.codigo, 0);
    const QStringList saida = r.linhasSaida();
    QCOMPARE(saida.count(QStringLiteral("SUCESSO ao pingar: 127.0.0.1")), 2);   // start-up ping and CAIXA1
    QCOMPARE(saida.count(QStringLiteral("Falha ao pingar: caixa2.invalid")), 1);
    QVERIFY(saida.indexOf(QStringLiteral("Falha ao pingar: caixa2.invalid"))
            > saida.lastIndexOf(QStringLiteral("SUCESSO ao pingar: 127.0.0.1")));   // register order
    // Each row comes back as its columns joined by a bar: 1|1 is CAIXA1 online, 2|0 is CAIXA2
    // offline.
    QCOMPARE(teste::linhas(ret, QStringLiteral("SELECT CODIGO, ONLINE FROM CAD_PDV ORDER BY CODIGO")),
             QStringList({QStringLiteral("1|1"), QStringLiteral("2|0")}));

    // One PDV: only that row is pinged and written.
    teste::executa(ret, QStringLiteral("UPDATE CAD_PDV SET ONLINE = NULL"));
    // ONLINE was cleared in both rows just before, so the null left in row 1 shows that it was not
    // written.
    r = teste::rodaPrograma({QStringLiteral("ping"), QStringLiteral("--pdv"), QStringLiteral("2")});
    QCOMPARE(r.codigo, 0);
    QVERIFY(r.linhasSaida().contains(QStringLiteral("Falha ao pingar: caixa2.invalid")));
    QCOMPARE(teste::linhas(ret, QStringLiteral("SELECT CODIGO, ONLINE FROM CAD_PDV ORDER BY CODIGO")),
             QStringList({QStringLiteral("1|<null>"), QStringLiteral("2|0")}));

    // A code that is not in the register is an error.
    r = teste::rodaPrograma({QStringLiteral("ping"), QStringLiteral("--pdv"), QStringLiteral("9")});
    // Unlike a failed ping this ends with exit code 1, and the error output must name the code
    // that was asked for.
    QCOMPARE(r.codigo, 1);
    QVERIFY2(r.erros.contains(QStringLiteral("9")), qPrintable(r.erros));
}

QTEST_GUILESS_MAIN(TesteRegistro)
#include "test_registro.moc"
