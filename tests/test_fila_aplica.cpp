// The applier against real PDV databases: change files of several tables,
// types, keys and encodings; failures that must leave both the PDV row and
// the file in place.
#include "queue/arquivo.h"
#include "app/principal.h"
#include "support/fixture.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QtTest/QtTest>
#include <memory>

using namespace sinc;

namespace {

// Change files carry decimals with the mark of the machine's own locale, so expected values are
// built with it: 1500,5 on one system, 1500.5 on another. A fixed mark would tie the
// CAPITAL_SOCIAL checks to one locale.
QString sep() { return QLocale::system().decimalPoint(); }

// Builds a UTF-16 file image: the byte order mark FF FE, then each code unit with its low byte
// first. "ã" (U+00E3) becomes E3 00. Characters outside the basic plane work too, since a QString
// already holds them as two units.
QByteArray utf16le(const QString &texto)
{
    QByteArray b("\xff\xfe");
    for (QChar c : texto)
        b.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
    return b;
}

} // namespace

// Runs change files through the applier against databases created for each run. A test calls
// prepara, composes a file name that carries table, type, key column and key value, drops the file
// in the queue with poe, and applies it by entry index. It then checks three places: the PDV's
// rows, the file on disk, and the lines recorded in op.
class TestFilaAplica : public QObject {
    Q_OBJECT

    std::unique_ptr<teste::Gravador> op;
    // Built on *op, so it is declared after it: members are destroyed in reverse order, and the
    // recorder must outlive the object that logs to it.
    std::unique_ptr<TFrmPrincipal> p;
    // ret and pdv hold what criaBanco returned; fila is the queue folder's path. The member shares
    // its name with the namespace fila without conflict, because a name before :: is looked up
    // only among namespaces and types.
    QString ret, pdv, fila;

    // Back office with one PDV "CAIXA 1" whose database is a fresh PDV
    // database of the given character set; the queue view on its folder.
    void prepara(const QString &charset = QStringLiteral("WIN1252"))
    {
        teste::raiz();
        ret = teste::criaBanco(QStringLiteral("ap_ret"), QStringLiteral("retaguarda"));
        pdv = teste::criaBanco(QStringLiteral("ap_pdv"), QStringLiteral("pdv"), charset);
        QVERIFY(!ret.isEmpty() && !pdv.isEmpty());
        // The PDV row must exist before the register is opened below, since that is where the name
        // CAIXA 1, used for the folder and in the log lines, comes from.
        teste::executa(ret, QStringLiteral("insert into CAD_PDV (CODIGO, NOME, IP, END_BASE, ONLINE) "
                                           "values (1, 'CAIXA 1', '127.0.0.1', '%1', 1)").arg(pdv));
        op = std::make_unique<teste::Gravador>();
        p = std::make_unique<TFrmPrincipal>(*op, Config::doAmbiente());
        p->retaguarda().setDatabase(ret);
        p->registro().cadastro().open();
        p->registro().basePDV().setDatabase(teste::dsn(pdv));
        // The folder is read from the view rather than composed here; the next line checks that it
        // is the one pastaFila gives for this PDV's name, so files written by poe land where the
        // applier looks.
        fila = p->fila().vista().directory();
        QCOMPARE(fila, p->fila().pastaFila(QStringLiteral("CAIXA 1")));
        QVERIFY(QDir(fila).exists());
        // Drops whatever the setup logged. Tests compare exact line counts and positions, so they
        // need to start from empty lists.
        op->limpa();
    }

    // Puts a file into the queue and returns its entry index.
    int poe(const QString &nome, const QByteArray &bytes)
    {
        QFile f(fila + QLatin1Char('/') + nome);
        // A short write gives -1 as well, the same result as a name the view does not list.
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return -1;
        // Closing flushes QFile's buffer; the view is reread only after that, so the file is
        // complete on disk when it is listed.
        f.close();
        p->fila().releVista();
        // indexOf gives -1 when the view left the name out. nomesQueNaoChegamAoBanco relies on
        // this to tell an ignored file from an entry.
        return int(p->fila().vista().items().indexOf(nome));
    }
    bool aplica(const QString &nome, const QStringList &linhas)
    {
        // For tests that need neither the index nor special bytes: the lines are encoded by the
        // queue's own codifica, and the result is the applier's own.
        return p->fila().aplicaEntrada(poe(nome, fila::codifica(linhas)));
    }
    // Asks the disk, not the view, so it also holds for files the view ignores or has not reread.
    bool naFila(const QString &nome) const { return QFile::exists(fila + QLatin1Char('/') + nome); }
    // Stamped lines enter at the front of the list and plain ones at the end, so last() is the
    // newest plain line, which is where a failure message is expected. The empty case is handled
    // because last() may not be called on an empty list.
    QString ultimoEvento() const { return op->eventos.isEmpty() ? QString() : op->eventos.last(); }

private slots:
    // Qt Test calls this after each test function and each data row, also when one failed or was
    // skipped. p goes first because it was built on *op.
    void cleanup()
    {
        p.reset();
        op.reset();
    }

    // Qt Test pairs a test with its rows by name alone: tipoA runs once for each row of
    // tipoA_data. Renaming one without the other leaves the test without its data.
    void tipoA_data();
    void tipoA();
    void reusaTabelaAberta();
    void outrosTipos_data();
    void outrosTipos();
    void chavesDeTexto();
    void chavesPorTipoDeColuna();
    void colunaDesconhecida();
    void valoresCortados();
    void falhaPreservaLinha_data();
    void falhaPreservaLinha();
    void nomesQueNaoChegamAoBanco_data();
    void nomesQueNaoChegamAoBanco();
    void produtos_data();
    void produtos();
    void arquivoQueNaoSeApaga();
    void planoSemAplicar_data();
    void planoSemAplicar();
};

// Varies the database's character set and the file's encoding separately, so that the text has to
// be converted on both sides. Row values must follow the order of the addColumn calls.
void TestFilaAplica::tipoA_data()
{
    QTest::addColumn<QString>("charset");
    QTest::addColumn<QString>("codificacao");
    QTest::newRow("WIN1252 / arquivo 1252") << "WIN1252" << "1252";
    QTest::newRow("UTF8 / arquivo 1252") << "UTF8" << "1252";
    QTest::newRow("WIN1252 / UTF-8 com BOM") << "WIN1252" << "utf8bom";
    QTest::newRow("UTF8 / UTF-8 sem BOM, LF") << "UTF8" << "utf8lf";
    QTest::newRow("UTF8 / UTF-16") << "UTF8" << "utf16";
}

// Applies a type A file to a row the PDV already has, then checks the stored text, the untouched
// columns, the file's removal and the complete log, line by line.
void TestFilaAplica::tipoA()
{
    QFETCH(QString, charset);
    QFETCH(QString, codificacao);
    prepara(charset);
    // Row 1 has an IE that the file does not mention, and row 2 is a bystander: a replaced row
    // would lose '123', and an update without its key condition would change 'Outra'.
    teste::executa(pdv, QStringLiteral("insert into EMPRESA (CODIGO, FANTASIA, UF, IE) values (1, 'Velha', 'RJ', '123')"));
    teste::executa(pdv, QStringLiteral("insert into EMPRESA (CODIGO, FANTASIA) values (2, 'Outra')"));

    // The values are chosen for their traps: the dash exists in Windows-1252 but not in Latin-1,
    // FANTASIA contains an equals sign after the one that separates field and value, and 1500.5
    // must come back as 1500.50 from a column with two decimals.
    const QStringList linhas{
        QStringLiteral("CODIGO=1"),
        QStringLiteral("RAZAO_SOCIAL=Padaria São João – Açaí"),
        QStringLiteral("FANTASIA=Pão & Cia = boa"),
        QStringLiteral("UF=SP"),
        QStringLiteral("CAPITAL_SOCIAL=1500") + sep() + QStringLiteral("5"),
        QStringLiteral("DATA_ABERTURA=") + db::text::fromDate(QDate(2020, 1, 31)),
    };
    QByteArray bytes;
    // Only the encoding and line ends differ between the branches; the text is the same, so one
    // expected result serves them all. Any other name falls through to UTF-16.
    if (codificacao == QLatin1String("1252"))
        bytes = fila::codifica(linhas);
    else if (codificacao == QLatin1String("utf8bom"))
        bytes = "\xef\xbb\xbf" + linhas.join(QStringLiteral("\r\n")).toUtf8() + "\r\n";
    else if (codificacao == QLatin1String("utf8lf"))
        bytes = linhas.join(QLatin1Char('\n')).toUtf8() + '\n';
    else
        bytes = utf16le(linhas.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));

    const QString nome = fila::compoeNome("EMPRESA", "A", "CODIGO", "1");
    QVERIFY(p->fila().aplicaEntrada(poe(nome, bytes)));

    // Each row comes back as its cells joined by "|", with <null> for NULL. The expected list is
    // in parentheses because the preprocessor would otherwise split the commas inside the braces
    // into separate macro arguments.
    QCOMPARE(teste::linhas(pdv, QStringLiteral(
                 "select CODIGO, RAZAO_SOCIAL, FANTASIA, UF, CAPITAL_SOCIAL, DATA_ABERTURA, IE "
                 "from EMPRESA order by CODIGO")),
             // changed in place: IE, which the file does not name, keeps the PDV's value
             (QStringList{QStringLiteral("1|Padaria São João – Açaí|Pão & Cia = boa|SP|1500.50|2020-01-31|123"),
                          QStringLiteral("2|<null>|Outra|<null>|<null>|<null>|<null>")}));
    QVERIFY(!naFila(nome));
    QCOMPARE(p->fila().vista().count(), 0);

    // Plain lines at the bottom, stamped lines on top (newest first).
    QStringList fim{QStringLiteral("ENVIANDO DADOS PARA A TABELA: EMPRESA"), QStringLiteral("CAMPO: CODIGO"),
                    QStringLiteral("CODIGO: 1"),
                    QStringLiteral("ALTERANDO NO LUGAR O REGISTRO QUE O PDV JÁ TEM NA TABELA (AS COLUNAS DO ARQUIVO; AS OUTRAS FICAM COMO ESTÃO)")};
    // The expected field lines are split by the same leLinha that the queue offers, and follow the
    // file's order. For FANTASIA the value is "Pão & Cia = boa", cut at the first equals sign.
    for (const QString &l : linhas) {
        const fila::Linha c = fila::leLinha(l);
        fim << QStringLiteral("CAMPO: ") + c.campo + QStringLiteral(" : ") + c.valor;
    }
    fim << QStringLiteral("SUCESSO AO INSERIR REGISTRO NO PDV!") << QStringLiteral("---------------------------------***");
    // The three extra lines are the stamped ones; mid(3) then compares the plain lines as a block,
    // including their order.
    QCOMPARE(op->eventos.size(), fim.size() + 3);
    QCOMPARE(op->eventos.mid(3), fim);
    // Read upwards, indexes 2, 1 and 0 give the order of events: the table is opened, the record
    // is changed, the entry is reported done.
    QVERIFY(op->eventos.at(0).endsWith(QStringLiteral(" - SINCRONISMO AUTOMÁTICO OK. CAIXA 1")));
    QVERIFY(op->eventos.at(1).endsWith(QStringLiteral(" - ALTERANDO REGISTRO NA TABELA DO CAIXA: EMPRESA")));
    QVERIFY(op->eventos.at(2).endsWith(QStringLiteral(" - CONECTANDO NA TABELA DO CAIXA: EMPRESA")));
    QVERIFY(!op->eventos.at(2).startsWith(QStringLiteral(" - ")));   // stamped
}

// Checks when the applier keeps the PDV table it has open and when it opens one again, by counting
// the connection lines in the log.
void TestFilaAplica::reusaTabelaAberta()
{
    prepara();
    // endsWith includes the table name, so a line for EMPRESA_2 does not count as one for EMPRESA.
    // Each match adds 1 because the bool converts to int.
    auto conectando = [this](const QString &t) {
        int n = 0;
        for (const QString &l : op->eventos)
            n += l.endsWith(QStringLiteral(" - CONECTANDO NA TABELA DO CAIXA: ") + t);
        return n;
    };
    QVERIFY(aplica(fila::compoeNome("EMPRESA", "A", "CODIGO", "1"), {"CODIGO=1", "FANTASIA=Um"}));
    QVERIFY(aplica(fila::compoeNome("EMPRESA", "A", "CODIGO", "2"), {"CODIGO=2", "FANTASIA=Dois"}));
    QCOMPARE(conectando(QStringLiteral("EMPRESA")), 1);
    // The statement is kept as three strings with the table name in the middle. The condition 1=2
    // is true for no row, so opening it gives the columns without loading data.
    QCOMPARE(p->registro().tabelaPDV().sql(), (QStringList{"select * from ", "EMPRESA", " where 1=2 "}));

    QVERIFY(aplica(fila::compoeNome("EMPRESA_2", "A", "CODIGO", "1"), {"CODIGO=1", "REGIME=3"}));
    QCOMPARE(conectando(QStringLiteral("EMPRESA_2")), 1);

    // A full load leaves a one-line statement: the next file reopens its table.
    p->registro().tabelaPDV().close();
    // This statement names the same table but is a single string, so it lacks the three-part shape
    // checked above. The file for key 3 must therefore open EMPRESA a second time and leave the
    // three-part statement behind.
    p->registro().tabelaPDV().setSql({QStringLiteral("SELECT * FROM EMPRESA")});
    p->registro().tabelaPDV().open();
    QVERIFY(aplica(fila::compoeNome("EMPRESA", "A", "CODIGO", "3"), {"CODIGO=3", "FANTASIA=Três"}));
    QCOMPARE(conectando(QStringLiteral("EMPRESA")), 2);
    QCOMPARE(p->registro().tabelaPDV().sql(), (QStringList{"select * from ", "EMPRESA", " where 1=2 "}));

    QCOMPARE(teste::linhas(pdv, QStringLiteral("select CODIGO, FANTASIA from EMPRESA order by CODIGO")),
             (QStringList{"1|Um", "2|Dois", "3|Três"}));
    QCOMPARE(teste::consulta(pdv, QStringLiteral("select REGIME from EMPRESA_2")), QStringLiteral("3"));
}

// Three types other than a capital A; for each of them the row named by the key is deleted. The
// lower-case row shows that the type is compared with its case.
void TestFilaAplica::outrosTipos_data()
{
    QTest::addColumn<QString>("tipo");
    QTest::newRow("D") << "D";
    QTest::newRow("a minúsculo") << "a";
    QTest::newRow("espaço") << " ";
}

// The file holds a NUL as its second byte, so its length, 16, is passed explicitly: the
// constructor that takes only a pointer would stop there and keep one byte. The same content under
// type A would be refused, as falhaPreservaLinha shows for a NUL.
void TestFilaAplica::outrosTipos()
{
    QFETCH(QString, tipo);
    prepara();
    teste::executa(pdv, QStringLiteral("insert into EMPRESA (CODIGO, FANTASIA) values (5, 'Some')"));
    teste::executa(pdv, QStringLiteral("insert into EMPRESA (CODIGO, FANTASIA) values (6, 'Fica')"));
    const QString nome = fila::compoeNome("EMPRESA", tipo, "CODIGO", "5");
    // The contents are not read: not even lines of another table matter.
    QVERIFY(p->fila().aplicaEntrada(poe(nome, QByteArray("\xff\x00NAO_EXISTE=1\r\n", 16))));
    QCOMPARE(teste::linhas(pdv, QStringLiteral("select CODIGO from EMPRESA")), QStringList{"6"});
    QVERIFY(!naFila(nome));
    // A delete must not log an insertion, yet it ends with the same two closing lines as a type A
    // file, so the success text does not tell the two apart.
    QVERIFY(!op->contem(Log::Eventos, QStringLiteral("INSERINDO")));
    QCOMPARE(op->eventos.mid(op->eventos.size() - 2),
             (QStringList{"SUCESSO AO INSERIR REGISTRO NO PDV!", "---------------------------------***"}));
}

void TestFilaAplica::chavesDeTexto()
{
    // A text key column: "007" and "7" are different rows, quotes are doubled,
    // an empty key compares with ''. Only the plain number 7 goes bare.
    prepara();
    // The doubled quote is SQL escaping: the stored key is O'B, which is also how the file name
    // carries it below.
    for (const char *c : {"007", "7", "O''B", ""})
        teste::executa(pdv, QStringLiteral("insert into CAD_IBPT (CODIGO, EX, TIPO) values ('%1', '', 0)")
                                .arg(QLatin1String(c)));
    auto resta = [this] {
        return teste::linhas(pdv, QStringLiteral("select CODIGO from CAD_IBPT order by CODIGO"));
    };
    // Deleting "007" must leave "7" in place, which holds only if the key is compared as text;
    // compared as numbers, both are 7. Each later step removes exactly one more row.
    QVERIFY(aplica(fila::compoeNome("CAD_IBPT", "D", "CODIGO", "007"), {}));
    QCOMPARE(resta(), (QStringList{"", "7", "O'B"}));
    QVERIFY(aplica(fila::compoeNome("CAD_IBPT", "D", "CODIGO", "O'B"), {}));
    QCOMPARE(resta(), (QStringList{"", "7"}));
    QVERIFY(aplica(fila::compoeNome("CAD_IBPT", "D", "CODIGO", ""), {}));
    QCOMPARE(resta(), QStringList{"7"});
    QVERIFY(aplica(fila::compoeNome("CAD_IBPT", "D", "CODIGO", "7"), {}));
    QCOMPARE(resta(), QStringList{});
}

// The key delete is prepared once per table and key column where a bound
// value compares as the literal would; elsewhere the literal goes into the
// statement. Either way the same rows go.
void TestFilaAplica::chavesPorTipoDeColuna()
{
    prepara();
    // Four rows, each to be removed through a different kind of key: UF, CODIGO with leading
    // zeros, plain CODIGO, and FANTASIA.
    for (const char *v : {"(1, 'SP', 'LOJA A')", "(7, 'RJ', 'LOJA B')", "(12, 'MG', 'LOJA C')", "(13, 'SC', 'LOJA D')"})
        teste::executa(pdv, QStringLiteral("insert into EMPRESA (CODIGO, UF, FANTASIA) values %1").arg(QLatin1String(v)));
    auto resta = [this] { return teste::linhas(pdv, QStringLiteral("select CODIGO from EMPRESA order by CODIGO")); };
    // A key longer than a CHAR(2) column matches no row (a bound value cut to
    // the column's length would match "SP").
    QVERIFY(aplica(fila::compoeNome("EMPRESA", "D", "UF", "SPX"), {}));
    QCOMPARE(resta(), (QStringList{"1", "7", "12", "13"}));
    QVERIFY(aplica(fila::compoeNome("EMPRESA", "D", "UF", "SP"), {}));
    QCOMPARE(resta(), (QStringList{"7", "12", "13"}));
    // Integer column: a leading zero still finds the number; the prepared
    // delete takes a new value each time.
    QVERIFY(aplica(fila::compoeNome("EMPRESA", "D", "CODIGO", "007"), {}));
    QCOMPARE(resta(), (QStringList{"12", "13"}));
    // Keys 12 and 99 go through one after the other. There is no row 99, and the entry still
    // succeeds: a delete that finds nothing is not a failure, as with "SPX" above.
    QVERIFY(aplica(fila::compoeNome("EMPRESA", "D", "CODIGO", "12"), {}));
    QVERIFY(aplica(fila::compoeNome("EMPRESA", "D", "CODIGO", "99"), {}));
    QCOMPARE(resta(), QStringList{"13"});
    QVERIFY(aplica(fila::compoeNome("EMPRESA", "D", "FANTASIA", "LOJA D"), {}));
    QCOMPARE(resta(), QStringList{});
}

// A value that cannot be stored costs only its own column: the row is still written, the file is
// still removed, and each refused line is reported.
void TestFilaAplica::colunaDesconhecida()
{
    prepara();
    const QString nome = fila::compoeNome("EMPRESA", "A", "CODIGO", "3");
    // Six lines, two of them good. A line without an equals sign counts as an empty field name,
    // with the value starting at its second character, so SEMIGUAL is reported as EMIGUAL.
    // FANTASIA keeps the second equals sign as part of its value.
    QVERIFY(aplica(nome, {"CODIGO=3", "NAO_EXISTE=x", "", "SEMIGUAL", "CAPITAL_SOCIAL=abc", "FANTASIA=ok=sim"}));
    QCOMPARE(teste::linhas(pdv, QStringLiteral("select CODIGO, FANTASIA, CAPITAL_SOCIAL from EMPRESA")),
             QStringList{"3|ok=sim|<null>"});
    QVERIFY(!naFila(nome));
    // eventos.contains compares whole lines, so these texts must match exactly, down to the two
    // spaces where the field name is empty.
    for (const char *l : {"ERRO AO ENVIAR CAMPO: NAO_EXISTE * VALOR: x", "ERRO AO ENVIAR CAMPO:  * VALOR: ",
                          "ERRO AO ENVIAR CAMPO:  * VALOR: EMIGUAL",
                          "ERRO AO ENVIAR CAMPO: CAPITAL_SOCIAL * VALOR: abc", "CAMPO: FANTASIA : ok=sim"})
        QVERIFY2(op->eventos.contains(QString::fromUtf8(l)), l);
    // Each refused value is also an error line naming the PDV, its database,
    // the file and the reason.
    QCOMPARE(op->erros.size(), 4);
    // Passing both values to one arg call replaces them in a single pass, so a percent sign inside
    // the database path cannot be taken for the second marker.
    const QString onde = QStringLiteral(" - PDV CAIXA 1 (banco %1), ARQUIVO %2: ").arg(teste::dsn(pdv), nome);
    QVERIFY2(op->contem(Log::Erros, QStringLiteral("ERRO AO ENVIAR CAMPO: CAPITAL_SOCIAL * VALOR: abc") + onde
                                        + QStringLiteral("'abc' não é um valor válido para o campo CAPITAL_SOCIAL")),
             qPrintable(op->erros.join(QLatin1Char('\n'))));
    QVERIFY(op->contem(Log::Erros, QStringLiteral("ERRO AO ENVIAR CAMPO: NAO_EXISTE * VALOR: x") + onde));
}

// Values the PDV column cannot hold whole go in cut or rounded, as always;
// the field line shows what was stored and one line per column says so.
void TestFilaAplica::valoresCortados()
{
    prepara();
    // 70 characters: longer than FANTASIA's 60 but short enough for RAZAO_SOCIAL, so the same text
    // is cut in one column and whole in the other. The length check below guards that relation if
    // the text is edited.
    const QString longo = QStringLiteral("Supermercado Bom Preço da Esquina Ltda - Filial Centro Sul 01234567890");
    QCOMPARE(longo.size(), 70);
    const QString nome = fila::compoeNome("EMPRESA", "A", "CODIGO", "4");
    // 12.345 goes into a column with two decimals and is stored as 12.35, rounded and not cut to
    // 12.34.
    QVERIFY(aplica(nome, {"CODIGO=4", "FANTASIA=" + longo, "CAPITAL_SOCIAL=12" + sep() + "345",
                          "RAZAO_SOCIAL=" + longo, "UF=SP"}));
    QCOMPARE(teste::linhas(pdv, QStringLiteral("select FANTASIA, CAPITAL_SOCIAL, RAZAO_SOCIAL from EMPRESA")),
             QStringList{longo.left(60) + "|12.35|" + longo});
    QVERIFY(op->eventos.contains(QStringLiteral("CAMPO: FANTASIA : ") + longo.left(60)));
    QVERIFY(op->eventos.contains(QStringLiteral("CAMPO: CAPITAL_SOCIAL : 12") + sep() + "35"));
    QVERIFY(op->eventos.contains(QStringLiteral("CAMPO: RAZAO_SOCIAL : ") + longo));
    // Two notices for two altered columns. RAZAO_SOCIAL and UF fit and must add none.
    const QStringList avisos = op->eventos.filter(QStringLiteral(" - AVISO: PDV CAIXA 1: "));
    QCOMPARE(avisos.size(), 2);
    for (const QString &a : {QStringLiteral("1 VALOR DE EMPRESA.FANTASIA CORTADO EM 60 CARACTERES"),
                             QStringLiteral("1 VALOR DE EMPRESA.CAPITAL_SOCIAL ARREDONDADO PARA 2 CASAS DECIMAIS")})
        QVERIFY2(!avisos.filter(a).isEmpty() && !avisos.filter(QStringLiteral("EXEMPLO: ARQUIVO ") + nome).isEmpty(),
                 qPrintable(avisos.join(QLatin1Char('\n'))));
    // A cut or rounded value is a notice among the events, not an error, unlike a value that is
    // refused outright.
    QVERIFY(op->erros.isEmpty());
}

// Each row makes a type A file for key 1 fail for a different reason; motivo is a fragment that
// must appear in the error line. The duplicate case names key 1 in the file name but CODIGO=2 in
// its contents, so changing row 1 collides with row 2.
void TestFilaAplica::falhaPreservaLinha_data()
{
    QTest::addColumn<QStringList>("linhas");
    QTest::addColumn<bool>("some");   // the file vanishes between listing and reading
    QTest::addColumn<QString>("motivo");   // the error log's line says it
    QTest::newRow("CODIGO vazio (NOT NULL)") << QStringList{"CODIGO=", "FANTASIA=Nova"} << false << "CODIGO";
    QTest::newRow("chave duplicada") << QStringList{"CODIGO=2", "FANTASIA=Nova"} << false << "PRIMARY";
    QTest::newRow("arquivo sumiu") << QStringList{"CODIGO=1", "FANTASIA=Nova"} << true << "Não foi possível ler";
    QTest::newRow("arquivo com NUL") << QStringList{"CODIGO=1", QStringLiteral("FANTASIA=No") + QChar(0) + "va"}
                                     << false << "NUL";
}

// Checks that a failed entry changes no row, keeps its file, logs exactly one error, and leaves
// the connection fit for the next file.
void TestFilaAplica::falhaPreservaLinha()
{
    QFETCH(QStringList, linhas);
    QFETCH(bool, some);
    QFETCH(QString, motivo);
    prepara();
    teste::executa(pdv, QStringLiteral("insert into EMPRESA (CODIGO, FANTASIA) values (1, 'Velha')"));
    teste::executa(pdv, QStringLiteral("insert into EMPRESA (CODIGO, FANTASIA) values (2, 'Outra')"));
    const QString nome = fila::compoeNome("EMPRESA", "A", "CODIGO", "1");
    // The index is taken while the file still exists. Removing it afterwards leaves the view with
    // an entry whose file is gone, which is the case the "some" rows need.
    const int i = poe(nome, fila::codifica(linhas));
    if (some)
        QVERIFY(QFile::remove(fila + QLatin1Char('/') + nome));

    QVERIFY(!p->fila().aplicaEntrada(i));
    QVERIFY(ultimoEvento().startsWith(QStringLiteral("ERRO AO EXECUTAR COMANDO. ")));
    // The error log names the PDV, its database and the file.
    QCOMPARE(op->erros.size(), 1);
    const QString onde = QStringLiteral(" - ERRO AO EXECUTAR COMANDO. PDV CAIXA 1 (banco %1), ARQUIVO %2: ")
                             .arg(teste::dsn(pdv), nome);
    QVERIFY2(op->erros[0].contains(onde) && op->erros[0].contains(motivo), qPrintable(op->erros[0]));
    QVERIFY(!op->contem(Log::Eventos, QStringLiteral("SUCESSO")));
    QCOMPARE(teste::linhas(pdv, QStringLiteral("select CODIGO, FANTASIA from EMPRESA order by CODIGO")),
             (QStringList{"1|Velha", "2|Outra"}));
    // The file must still be there unless the test itself removed it.
    QCOMPARE(naFila(nome), !some);

    // The connection is usable again: a good file for the same row goes through.
    QVERIFY(aplica(nome, {"CODIGO=1", "FANTASIA=Nova"}));
    QCOMPARE(teste::consulta(pdv, QStringLiteral("select FANTASIA from EMPRESA where CODIGO = 1")),
             QStringLiteral("Nova"));
}

void TestFilaAplica::nomesQueNaoChegamAoBanco_data()
{
    // A file name, and whether it has the change-file form (an entry that
    // fails at the PDV) or not (no entry at all: never applied).
    QTest::addColumn<QString>("nome");
    QTest::addColumn<bool>("entrada");
    QTest::newRow("tabela que o PDV não tem") << fila::compoeNome("NAO_EXISTE", "A", "CODIGO", "5") << true;
    QTest::newRow("tabela de 25") << fila::compoeNome("EMPRESA_XXXXXXXXXXXXXXXXX", "D", "CODIGO", "5") << false;
    QTest::newRow("campo de 20") << fila::compoeNome("EMPRESA", "D", "CODIGO_XXXXXXXXXXXXX", "5") << false;
    QTest::newRow("campo que o PDV não tem") << fila::compoeNome("EMPRESA", "D", "NAO_EXISTE", "5") << true;
    // Type D with a condition inside the field name: used as it stands, it would hold for both
    // EMPRESA rows, and the count of 2 checked later would drop.
    QTest::newRow("campo com SQL") << fila::compoeNome("EMPRESA", "D", "1=1 OR CODIGO", "5") << false;
    QTest::newRow("tabela com SQL") << fila::compoeNome("EMPRESA WHERE 1=1 --", "D", "CODIGO", "5") << false;
    QTest::newRow("arquivo qualquer") << QStringLiteral("leiame.txt") << false;
}

void TestFilaAplica::nomesQueNaoChegamAoBanco()
{
    QFETCH(QString, nome);
    QFETCH(bool, entrada);
    prepara();
    teste::executa(pdv, QStringLiteral("insert into EMPRESA (CODIGO, FANTASIA) values (5, 'Fica')"));
    teste::executa(pdv, QStringLiteral("insert into EMPRESA (CODIGO, FANTASIA) values (6, 'Fica')"));
    // A name without the change-file form is set aside by the view: no index, no entry, one item
    // in ignorados. With the list empty, index 0 is out of range and must fail, while the file
    // stays on disk.
    if (!entrada) {
        QCOMPARE(poe(nome, fila::codifica({"CODIGO=5"})), -1);
        QCOMPARE(p->fila().vista().count(), 0);
        QCOMPARE(p->fila().vista().ignorados().size(), 1);
        QVERIFY(!p->fila().aplicaEntrada(0));
        QCOMPARE(teste::conta(pdv, QStringLiteral("EMPRESA")), 2);
        QVERIFY(naFila(nome));
        return;
    }
    QVERIFY(!p->fila().aplicaEntrada(poe(nome, fila::codifica({"CODIGO=5"}))));
    QVERIFY(ultimoEvento().startsWith(QStringLiteral("ERRO AO EXECUTAR COMANDO. ")));
    QCOMPARE(teste::conta(pdv, QStringLiteral("EMPRESA")), 2);
    QVERIFY(naFila(nome));
    // A failed entry stays in the view, so it can be tried again. It is the only one, at index 0,
    // which makes index 1 the first invalid index below.
    QCOMPARE(p->fila().vista().count(), 1);

    // No entry at that index: fails at once, nothing changes.
    op->limpa();
    QVERIFY(!p->fila().aplicaEntrada(1));
    QCOMPARE(op->eventos.size(), 1);
    QVERIFY(ultimoEvento().startsWith(QStringLiteral("ERRO AO EXECUTAR COMANDO. ")));
}

void TestFilaAplica::produtos_data()
{
    QTest::addColumn<QString>("tabela");
    QTest::addColumn<QStringList>("linhas");
    QTest::addColumn<bool>("resultado");
    QTest::addColumn<QStringList>("produtos");
    // The two seeded rows as the query prints them, which is also the expected result whenever the
    // file is refused.
    const QStringList antes{"789001|10|5|Velha", "789002|11|5|Outra"};
    // The file is for product 11 but carries product 10's bar code. Both old rows give way, 789002
    // by the key and 789001 by the bar code, and one new row remains. EMPRESA becomes 1 because
    // the file does not name it.
    QTest::newRow("código de barras de outro produto")
        << "CAD_PRODUTOS" << QStringList{"CODIGO=11", "COD_BARRAS=789001", "MERCADORIA=Nova"} << true
        << QStringList{"789001|11|1|Nova"};
    // Bar code 789003 is new, so product 10 stays and only the old row of product 11 is replaced.
    // The file's EMPRESA=7 takes the place of the 1 seen in the row above.
    QTest::newRow("EMPRESA na última linha vence")
        << "CAD_PRODUTOS" << QStringList{"CODIGO=11", "COD_BARRAS=789003", "MERCADORIA=Nova", "EMPRESA=7"} << true
        << QStringList{"789001|10|5|Velha", "789003|11|7|Nova"};
    QTest::newRow("sem COD_BARRAS")
        << "CAD_PRODUTOS" << QStringList{"CODIGO=11", "MERCADORIA=Nova"} << false << antes;
    QTest::newRow("COD_BARRAS vazio")
        << "CAD_PRODUTOS" << QStringList{"CODIGO=11", "COD_BARRAS=", "MERCADORIA=Nova"} << false << antes;
    // The bar code rule matches the table name with its case. Without it, nothing clears 789001
    // first, the new row hits the key, and both old rows remain.
    QTest::newRow("minúsculas: sem a regra, chave estoura")
        << "cad_produtos" << QStringList{"CODIGO=11", "COD_BARRAS=789001", "MERCADORIA=Nova"} << false << antes;
}

void TestFilaAplica::produtos()
{
    QFETCH(QString, tabela);
    QFETCH(QStringList, linhas);
    QFETCH(bool, resultado);
    QFETCH(QStringList, produtos);
    prepara();
    teste::executa(pdv, QStringLiteral("insert into CAD_PRODUTOS (COD_BARRAS, CODIGO, EMPRESA, MERCADORIA) values (789001, 10, 5, 'Velha')"));
    teste::executa(pdv, QStringLiteral("insert into CAD_PRODUTOS (COD_BARRAS, CODIGO, EMPRESA, MERCADORIA) values (789002, 11, 5, 'Outra')"));
    const QString nome = fila::compoeNome(tabela, "A", "CODIGO", "11");
    QCOMPARE(aplica(nome, linhas), resultado);
    QCOMPARE(teste::linhas(pdv, QStringLiteral(
                 "select COD_BARRAS, CODIGO, EMPRESA, MERCADORIA from CAD_PRODUTOS order by COD_BARRAS")),
             produtos);
    // Success removes the file and failure keeps it, so its presence must be the opposite of the
    // result.
    QCOMPARE(naFila(nome), !resultado);
    // The search line is expected from the table name alone, not from the result: files refused
    // for lack of a bar code must log it too.
    const bool regra = tabela == QLatin1String("CAD_PRODUTOS");
    QCOMPARE(op->contem(Log::Eventos, QStringLiteral("PROCURANDO O PRODUTO PELO CODIGO DE BARRAS PARA EVITAR ESTOURO DA CHAVE...")), regra);
    if (resultado)
        QVERIFY(!op->eventos.filter(QStringLiteral("NENHUM PRODUTO FOI APAGADO")).isEmpty());
}

void TestFilaAplica::arquivoQueNaoSeApaga()
{
    // An immutable file (chattr +i) cannot be deleted, not even by root.
    prepara();
    teste::executa(pdv, QStringLiteral("insert into EMPRESA (CODIGO, FANTASIA) values (1, 'Velha')"));
    const QString nome = fila::compoeNome("EMPRESA", "A", "CODIGO", "1");
    const QString caminho = fila + QLatin1Char('/') + nome;
    const int i = poe(nome, fila::codifica({"CODIGO=1", "FANTASIA=Nova"}));
    QVERIFY(i >= 0);
    // A nonzero result covers a missing chattr, missing rights and a file system without the flag.
    // The test is then skipped, since the situation cannot be set up.
    if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), caminho}) != 0)
        QSKIP("chattr +i is not available on this file system");
    // Clears the flag when the test ends, also when a failed check returns early; otherwise the
    // undeletable file would stay in the queue folder. The existence check covers the normal end,
    // where the file has already been applied and removed.
    struct Libera {
        QString c;
        ~Libera()
        {
            if (QFile::exists(c))
                QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), c});
        }
    } libera{caminho};
    // Confirms that the flag really prevents deletion here, as an exit code of 0 from chattr does
    // not prove it.
    QVERIFY2(!QFile::remove(caminho) && QFile::exists(caminho), "the file should be undeletable");

    // Applied and committed, but the entry fails and says why.
    QVERIFY(!p->fila().aplicaEntrada(i));
    QCOMPARE(teste::consulta(pdv, QStringLiteral("select FANTASIA from EMPRESA where CODIGO = 1")), QStringLiteral("Nova"));
    QVERIFY(ultimoEvento().startsWith(QStringLiteral("ERRO AO EXECUTAR COMANDO. O REGISTRO FOI GRAVADO NO PDV, MAS NÃO FOI POSSÍVEL APAGAR O ARQUIVO")));
    QVERIFY(ultimoEvento().contains(nome));
    QVERIFY(naFila(nome));

    // The next try does not apply it again (a later change in the PDV stays).
    teste::executa(pdv, QStringLiteral("update EMPRESA set FANTASIA = 'Mexida' where CODIGO = 1"));
    // Clears the first try's lines so that the next log check sees only the second try.
    op->limpa();
    QVERIFY(!p->fila().aplicaEntrada(0));
    QVERIFY(!op->contem(Log::Eventos, QStringLiteral("INSERINDO")));
    QCOMPARE(teste::consulta(pdv, QStringLiteral("select FANTASIA from EMPRESA where CODIGO = 1")), QStringLiteral("Mexida"));

    // Once deletable, the entry is only deleted.
    QCOMPARE(QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), caminho}), 0);
    // Success now means that only the file went: the PDV's 'Mexida' must survive, where a second
    // application would put 'Nova' back.
    QVERIFY(p->fila().aplicaEntrada(0));
    QVERIFY(!naFila(nome));
    QCOMPARE(teste::consulta(pdv, QStringLiteral("select FANTASIA from EMPRESA where CODIGO = 1")), QStringLiteral("Mexida"));

    // It is forgotten then: the same file queued again is applied again.
    QVERIFY(aplica(nome, {"CODIGO=1", "FANTASIA=Nova"}));
    QCOMPARE(teste::consulta(pdv, QStringLiteral("select FANTASIA from EMPRESA where CODIGO = 1")), QStringLiteral("Nova"));
}

// Lets test data columns carry this enum through QVariant. It has to stand at file scope and
// before the first addColumn<fila::Forma>.
Q_DECLARE_METATYPE(fila::Forma)

// The plan alone, against the PDV's own catalogue: how each file would go,
// and nothing written to the PDV.
void TestFilaAplica::planoSemAplicar_data()
{
    QTest::addColumn<QString>("nome");
    QTest::addColumn<QStringList>("linhas");
    QTest::addColumn<fila::Forma>("forma");
    QTest::addColumn<int>("colunas");      // of the new row
    QTest::addColumn<QString>("erro");     // the plan refuses the file

    using F = fila::Forma;
    // Three lines but two usable columns: NAO_EXISTE is not in the table, so the expected column
    // count is 2.
    const QStringList empresa{"CODIGO=7", "FANTASIA=Loja", "NAO_EXISTE=1"};
    QTest::newRow("chave inteira") << fila::compoeNome("EMPRESA", "A", "CODIGO", "7") << empresa << F::Bloco << 2 << "";
    // Same contents as the row above; only the key differs. X7 cannot be a value of the integer
    // column CODIGO, and the plan changes from Bloco to Comandos.
    QTest::newRow("chave que não é número") << fila::compoeNome("EMPRESA", "A", "CODIGO", "X7") << empresa << F::Comandos
                                            << 2 << "";
    // A delete writes no new row, hence zero columns.
    QTest::newRow("exclusão") << fila::compoeNome("EMPRESA", "D", "CODIGO", "7") << QStringList{} << F::Apaga << 0 << "";
    // The product's company column goes with every product row.
    QTest::newRow("produto") << fila::compoeNome("CAD_PRODUTOS", "A", "COD_BARRAS", "789")
                             << QStringList{"COD_BARRAS=789", "MERCADORIA=Arroz"} << F::Bloco << 3 << "";
    // For refused files only the error text is compared. The form and the column count just fill
    // their places in the row.
    QTest::newRow("produto sem código de barras") << fila::compoeNome("CAD_PRODUTOS", "A", "CODIGO", "5")
                                                  << QStringList{"CODIGO=5"} << F::Bloco << 0 << "sem valor para COD_BARRAS";
    QTest::newRow("tabela que o PDV não tem") << fila::compoeNome("NAO_EXISTE", "A", "CODIGO", "1") << empresa
                                              << F::Bloco << 0 << "não existe no PDV";
}

void TestFilaAplica::planoSemAplicar()
{
    QFETCH(QString, nome);
    QFETCH(QStringList, linhas);
    QFETCH(QString, erro);
    prepara();
    QVERIFY(poe(nome, fila::codifica(linhas)) >= 0);
    // Reads the change straight from its path, without going through aplicaEntrada, so that
    // planning can be checked without applying.
    const Mudanca m = p->fila().leMudanca(fila + QLatin1Char('/') + nome);
    RelatoDaEntrada relato;
    try {
        const PlanoDaMudanca plano = p->fila().planeja(m, relato);
        // Reaching this point with an expected error means the plan accepted a file it should
        // refuse; the missing error is shown as the message.
        QVERIFY2(erro.isEmpty(), qPrintable(erro));
        // QTEST compares with the named column of the current row, which is why forma and colunas
        // are not fetched above.
        QTEST(plano.forma, "forma");
        QTEST(int(plano.colunas.size()), "colunas");
    } catch (const std::exception &e) {
        QVERIFY2(!erro.isEmpty() && textoDoErro(e).contains(erro), qPrintable(textoDoErro(e)));
    }
    // Planning can leave the PDV table in insert state and a transaction open, also when it threw.
    // The pending record is cancelled first and the transaction rolled back after it, before the
    // rows are counted.
    if (p->registro().tabelaPDV().active() && p->registro().tabelaPDV().state() == db::RecordState::Insert)
        p->registro().tabelaPDV().cancel();
    if (p->registro().basePDV().inTransaction())
        p->registro().basePDV().rollback();
    // prepara puts no rows in these two tables, so a sum other than zero would mean that planning
    // wrote something.
    QCOMPARE(teste::conta(pdv, QStringLiteral("EMPRESA")) + teste::conta(pdv, QStringLiteral("CAD_PRODUTOS")), 0);
    QVERIFY(naFila(nome));
    // Planning reports through relato and its exception, so the log lists emptied by prepara must
    // still be empty, even for a refused file.
    QVERIFY(op->eventos.isEmpty() && op->erros.isEmpty());
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// after it because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TestFilaAplica)
#include "test_fila_aplica.moc"
