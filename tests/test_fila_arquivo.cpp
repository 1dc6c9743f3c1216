// Change files without a database: names by their slots, lines, encodings on
// disk, the names that may become folders, the key literal and the queue order.
#include "queue/arquivo.h"
#include "queue/filelist.h"
#include "queue/plano.h"
#include "db/db.h"
#include "app/principal.h"
#include "support/fixture.h"
#include "core/erro.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QtTest/QtTest>

#include <sys/stat.h>

using namespace sinc;

// Checks the change-file code from both ends: what it composes or writes is compared with exact
// names, bytes, file modes or SQL text, and mostly read back through the matching reader. Qt Test
// runs a slot once per row of the slot that shares its name plus _data, so a new case is usually
// one more newRow. The tests that touch the disk work in their own subfolder of
// teste::pastaExecucao(), and those that compare whole listings empty it first, because leftovers
// of an earlier run would be listed too. No slot depends on another having run before it.
class TestFilaArquivo : public QObject {
    Q_OBJECT
private slots:
    void nomes_data();
    void nomes();
    void nomeDeArquivoQualquer_data();
    void nomeDeArquivoQualquer();
    void linhas_data();
    void linhas();
    void leitura_data();
    void leitura();
    void gravacao();
    void permissoes_data();
    void permissoes();
    void nomesDePasta_data();
    void nomesDePasta();
    void chave_data();
    void chave();
    void isnumRegional();
    void ordemDaFila();
    void ordemComAcentos();
    void entradasDaPasta_data();
    void entradasDaPasta();
    void formaPorChave_data();
    void formaPorChave();
    void linhasDoBloco();
};

void TestFilaArquivo::nomes_data()
{
    QTest::addColumn<QString>("tabela");
    QTest::addColumn<QString>("tipo");
    QTest::addColumn<QString>("campo");
    QTest::addColumn<QString>("codigo");
    QTest::addColumn<QString>("nome");        // expected name ("" = not checked)
    QTest::addColumn<QString>("tabelaLida");
    QTest::addColumn<QString>("campoLido");

    // The four strings sit on either side of the slot limits: 24 and 25 characters for the table,
    // 19 and 20 for the key column. A table has 25 places and a column 20, so the shorter of each
    // pair leaves exactly one filler character and the longer leaves none.
    const QString t24 = QStringLiteral("T2345678901234567890ABCD");
    const QString t25 = t24 + QLatin1Char('E');
    const QString c19 = QStringLiteral("C234567890123456789");
    const QString c20 = c19 + QLatin1Char('X');

    // The table is filled with ! to 25 places, then come the type, an underscore and the column
    // filled with @ to 20 places, then the key and .TXT. Here EMPRESA takes 7 places and 18
    // fillers, CODIGO 6 places and 14 fillers.
    QTest::newRow("exemplo EMPRESA 1")
        << "EMPRESA" << "A" << "CODIGO" << "1"
        << "EMPRESA!!!!!!!!!!!!!!!!!!A_CODIGO@@@@@@@@@@@@@@1.TXT" << "EMPRESA" << "CODIGO";
    QTest::newRow("EMPRESA_2") << "EMPRESA_2" << "A" << "CODIGO" << "1"
        << "EMPRESA_2!!!!!!!!!!!!!!!!A_CODIGO@@@@@@@@@@@@@@1.TXT" << "EMPRESA_2" << "CODIGO";
    QTest::newRow("tabela de 24") << t24 << "A" << "CODIGO" << "5"
        << t24 + "!A_CODIGO@@@@@@@@@@@@@@5.TXT" << t24 << "CODIGO";
    // The composer still writes a 25-character table, but with no ! after it the reader finds no
    // end to the name and gives back an empty table. The column behind it is still read, since the
    // slots stand at fixed positions.
    QTest::newRow("tabela de 25: sem tabela") << t25 << "A" << "CODIGO" << "5"
        << t25 + "A_CODIGO@@@@@@@@@@@@@@5.TXT" << "" << "CODIGO";
    QTest::newRow("campo de 19") << "CAD_PRODUTOS" << "D" << c19 << "7"
        << "" << "CAD_PRODUTOS" << c19;
    QTest::newRow("campo de 20: sem campo") << "CAD_PRODUTOS" << "D" << c20 << "7"
        << "" << "CAD_PRODUTOS" << "";
    QTest::newRow("chave vazia") << "CAD_CLIENTES" << "A" << "CODIGO" << ""
        << "CAD_CLIENTES!!!!!!!!!!!!!A_CODIGO@@@@@@@@@@@@@@.TXT" << "CAD_CLIENTES" << "CODIGO";
    QTest::newRow("chave 007") << "CAD_CLIENTES" << "A" << "CODIGO" << "007"
        << "CAD_CLIENTES!!!!!!!!!!!!!A_CODIGO@@@@@@@@@@@@@@007.TXT" << "CAD_CLIENTES" << "CODIGO";
    // The key is the open end of the name, so quotes, = and blanks must come back as they went in.
    // The lower-case type must survive too: neither direction may change its case.
    QTest::newRow("chave com aspas e =") << "CAD_IBPT" << "a" << "CODIGO" << "O'B=1 x"
        << "" << "CAD_IBPT" << "CODIGO";
}

void TestFilaArquivo::nomes()
{
    QFETCH(QString, tabela);
    QFETCH(QString, tipo);
    QFETCH(QString, campo);
    QFETCH(QString, codigo);
    QFETCH(QString, nome);
    QFETCH(QString, tabelaLida);
    QFETCH(QString, campoLido);

    // Composes first and then reads the composed name, so a slot width changed on one side alone
    // fails here even in the rows that leave the expected name empty.
    const QString composto = fila::compoeNome(tabela, tipo, campo, codigo);
    if (!nome.isEmpty())
        QCOMPARE(composto, nome);
    // The fixed part is 25 + 1 + 1 + 20 places plus 4 for the extension, 51 in all. EMPRESA with
    // key 1 therefore gives 52 characters.
    if (tabela.size() <= 25 && campo.size() <= 20)
        QCOMPARE(composto.size(), 51 + codigo.size());

    const fila::NomeArquivo lido = fila::leNome(composto);
    QCOMPARE(lido.tabela, tabelaLida);
    QCOMPARE(lido.tipo, tipo);
    QCOMPARE(lido.campo, campoLido);
    if (tabela.size() <= 25 && campo.size() <= 20)
        QCOMPARE(lido.codigo, codigo);
}

void TestFilaArquivo::nomeDeArquivoQualquer_data()
{
    QTest::addColumn<QString>("nome");
    QTest::addColumn<QString>("tabela");
    QTest::addColumn<QString>("tipo");
    QTest::addColumn<QString>("campo");
    QTest::addColumn<QString>("codigo");
    // A name too short to hold the slots must give four empty parts rather than fail, as the
    // reader can be handed whatever name lies in a folder.
    QTest::newRow("curto") << "LEIAME.TXT" << "" << "" << "" << "";
    // A table slot made of fillers alone gives an empty table and leaves the other parts readable.
    QTest::newRow("começa com !") << "!!!!!!!!!!!!!!!!!!!!!!!!!A_CODIGO@@@@@@@@@@@@@@1.TXT" << "" << "A" << "CODIGO" << "1";
    // Four characters come off the end whatever they are: the reader drops .bak just as it drops
    // .TXT and the key is 12. Telling change files from other files is left to the folder listing.
    QTest::newRow("extensão qualquer") << "EMPRESA!!!!!!!!!!!!!!!!!!A_CODIGO@@@@@@@@@@@@@@12.bak" << "EMPRESA" << "A" << "CODIGO" << "12";
}

void TestFilaArquivo::nomeDeArquivoQualquer()
{
    QFETCH(QString, nome);
    const fila::NomeArquivo lido = fila::leNome(nome);
    QTEST(lido.tabela, "tabela");
    QTEST(lido.tipo, "tipo");
    QTEST(lido.campo, "campo");
    QTEST(lido.codigo, "codigo");
}

void TestFilaArquivo::linhas_data()
{
    QTest::addColumn<QString>("linha");
    QTest::addColumn<QString>("campo");
    QTest::addColumn<QString>("valor");
    QTest::newRow("simples") << "CODIGO=1" << "CODIGO" << "1";
    // The first = ends the field name and later ones belong to the value, so FORMULA=A=B+C splits
    // into FORMULA and A=B+C.
    QTest::newRow("valor com =") << "FORMULA=A=B+C" << "FORMULA" << "A=B+C";
    QTest::newRow("valor vazio") << "FANTASIA=" << "FANTASIA" << "";
    QTest::newRow("linha vazia") << "" << "" << "";
    // Without an = the field is empty and the value starts at the second character, so SEMIGUAL
    // loses its S. This is the result the reader has to keep; a caller recognises such a line by
    // the empty field, not by the value.
    QTest::newRow("sem =") << "SEMIGUAL" << "" << "EMIGUAL";
    QTest::newRow("começa com =") << "=abc" << "" << "abc";
}

void TestFilaArquivo::linhas()
{
    QFETCH(QString, linha);
    const fila::Linha l = fila::leLinha(linha);
    QTEST(l.campo, "campo");
    QTEST(l.valor, "valor");
    // The main window's helper is the same function.
    QCOMPARE(Fila::TextoAteOcorrer(linha, QStringLiteral("=")), l.campo);
}

void TestFilaArquivo::leitura_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("esperado");
    const QStringList acentos{QStringLiteral("NOME=São João €"), QStringLiteral("UF=SP")};
    // The first two rows have no byte-order mark and differ only in their bytes. In the first,
    // \xe3 is followed by the letter o, which is not valid UTF-8, and the text must come out as
    // Windows-1252; the second is valid UTF-8 and must be read as such.
    QTest::newRow("1252 sem BOM") << QByteArray("NOME=S\xe3o Jo\xe3o \x80\r\nUF=SP\r\n") << acentos;
    QTest::newRow("UTF-8 sem BOM") << QByteArray("NOME=S\xc3\xa3o Jo\xc3\xa3o \xe2\x82\xac\r\nUF=SP\r\n") << acentos;
    // The last line has no line end and must still be returned. In the rows above, the final CR LF
    // closes the last line and must not add an empty one after it.
    QTest::newRow("UTF-8 com BOM") << QByteArray("\xef\xbb\xbfNOME=S\xc3\xa3o Jo\xc3\xa3o \xe2\x82\xac\nUF=SP") << acentos;
    // Both arrays start with their byte-order mark and get the same text, one with the low byte
    // first and the other with the high byte first. The euro sign, U+20AC, becomes AC 20 in the
    // first and 20 AC in the second.
    QByteArray le("\xff\xfe"), be("\xfe\xff");
    for (QChar c : QStringLiteral("NOME=São João €\r\nUF=SP\r\n")) {
        le.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
        be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xff));
    }
    QTest::newRow("UTF-16 LE") << le << acentos;
    QTest::newRow("UTF-16 BE") << be << acentos;
    // CR, LF and CR LF each end one line, even mixed within a single file.
    QTest::newRow("três finais de linha") << QByteArray("A=1\rB=2\nC=3\r\nD=4")
                                          << QStringList{"A=1", "B=2", "C=3", "D=4"};
    QTest::newRow("linha vazia no meio") << QByteArray("A=1\r\n\r\nB=2\r\n")
                                         << QStringList{"A=1", "", "B=2"};
    // The first CR ends a line by itself and the CR LF after it ends another, empty one. Taking
    // the three bytes as a single line end would lose that empty line.
    QTest::newRow("CR CR LF") << QByteArray("A=1\r\r\nB=2") << QStringList{"A=1", "", "B=2"};
    QTest::newRow("vazio") << QByteArray() << QStringList{};
}

void TestFilaArquivo::leitura()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, esperado);
    QCOMPARE(fila::decodifica(bytes), esperado);
}

void TestFilaArquivo::gravacao()
{
    // Windows-1252, CR LF after every line, no byte-order mark.
    const QStringList latinas{QStringLiteral("NOME=Açaí – “Pão”"), QStringLiteral("V=12,5"), QString()};
    const QByteArray b1252 = fila::codifica(latinas);
    // The letter a after \xe7 is written as \x61 because a plain a would be read as one more digit
    // of the hex escape. The empty third line shows as the second CR LF at the end.
    QCOMPARE(b1252, QByteArray("NOME=A\xe7\x61\xed \x96 \x93P\xe3o\x94\r\nV=12,5\r\n\r\n"));
    // Three line ends must give three lines back, the empty last one included.
    QCOMPARE(fila::decodifica(b1252), latinas.mid(0, 3));

    // A character Windows-1252 lacks: UTF-8 with a byte-order mark, nothing lost.
    const QStringList outras{QStringLiteral("NOME=Ω São 中"), QStringLiteral("X=1")};
    // Two characters outside Windows-1252 switch the whole file to UTF-8, including the ã that
    // would have fitted. The mark at the front tells the reader which of the two encodings it has.
    const QByteArray butf8 = fila::codifica(outras);
    QVERIFY(butf8.startsWith("\xef\xbb\xbf"));
    QVERIFY(butf8.endsWith("X=1\r\n"));
    QCOMPARE(fila::decodifica(butf8), outras);

    // On disk, through the writer's path: replaces an older file whole.
    const QString pasta = teste::pastaExecucao() + QStringLiteral("/gravacao");
    QVERIFY(QDir().mkpath(pasta));
    const QString arq = pasta + QStringLiteral("/X.TXT");
    // The first content is far longer than the second, so a writer that overwrote without cutting
    // the file would leave a tail of x behind and the comparison below would fail.
    fila::gravaArquivo(arq, QStringList{QStringLiteral("LONGA=") + QString(500, QLatin1Char('x'))});
    fila::gravaArquivo(arq, latinas);
    QCOMPARE(fila::leArquivo(arq), latinas.mid(0, 3));
    QCOMPARE(QDir(pasta).entryList(QDir::Files), QStringList{QStringLiteral("X.TXT")});

    bool falhou = false;
    try {
        // Reading a file that is gone must throw Erro with the file's name in the message, not
        // return an empty list, which is what an empty file gives. An exception of another type
        // leaves the slot and fails the test.
        fila::leArquivo(pasta + QStringLiteral("/sumiu.TXT"));
    } catch (const Erro &e) {
        falhou = e.message().contains(QStringLiteral("sumiu.TXT"));
    }
    QVERIFY(falhou);
}

// A change file the writer makes or replaces has the mode the umask leaves of
// 0666, whatever mode the older file had: under the service's umask it is
// the group's and nobody else's.
void TestFilaArquivo::permissoes_data()
{
    QTest::addColumn<int>("mascara");
    QTest::addColumn<int>("modo");
    // Each mode is 0666 with the mask's bits cleared: 0666 without 0027 is 0640, as the group
    // loses write and others lose everything.
    QTest::newRow("0007") << 0007 << 0660;
    QTest::newRow("0027") << 0027 << 0640;
    QTest::newRow("0077") << 0077 << 0600;
}

void TestFilaArquivo::permissoes()
{
    QFETCH(int, mascara);
    QFETCH(int, modo);
    const QString pasta = teste::pastaExecucao() + QStringLiteral("/permissoes-") + QTest::currentDataTag();
    // The row's tag is part of the folder name, so each mask works on files of its own.
    // removeRecursively also succeeds when the folder does not exist yet.
    QVERIFY(QDir(pasta).removeRecursively() && QDir().mkpath(pasta));
    const QString novo = pasta + QStringLiteral("/NOVO.TXT");
    const QString velho = pasta + QStringLiteral("/VELHO.TXT");
    {
        QFile f(velho);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("A=1\r\n") == 5);
    }
    // 0644 is none of the three expected modes, so a writer that kept the older file's mode would
    // be caught in every row.
    QVERIFY(::chmod(QFile::encodeName(velho).constData(), 0644) == 0);

    // The umask belongs to the whole process. It is put back on both ways out, before any check
    // that could leave the slot early; otherwise the files of later tests would be made under this
    // row's mask.
    const mode_t antes = ::umask(mode_t(mascara));
    try {
        fila::gravaArquivo(novo, QStringList{QStringLiteral("A=2")});
        fila::gravaArquivo(velho, QStringList{QStringLiteral("A=3")});
    } catch (...) {
        ::umask(antes);
        throw;
    }
    ::umask(antes);

    for (const QString &arq : {novo, velho}) {
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(arq).constData(), &st) == 0);
        // 07777 strips the file-type bits from st_mode but keeps the setuid, setgid and sticky
        // bits, so one of those set by mistake would fail the comparison as well.
        QCOMPARE(int(st.st_mode & 07777), modo);
    }
    QCOMPARE(fila::leArquivo(velho), QStringList{QStringLiteral("A=3")});
    // Hidden files are listed too, so a working file with a leading dot that the writer left
    // behind would show up here.
    QCOMPARE(QDir(pasta).entryList(QDir::Files | QDir::Hidden), (QStringList{"NOVO.TXT", "VELHO.TXT"}));
}

void TestFilaArquivo::nomesDePasta_data()
{
    QTest::addColumn<QString>("nome");
    QTest::addColumn<bool>("valido");
    QTest::newRow("comum") << "CAIXA 01" << true;
    QTest::newRow("acentos") << "Caixa São-João (1)" << true;
    // An empty name is accepted because it stands for the base folder itself. The other accepted
    // names are a single folder level; separators, the two dot names and the characters : ? * | <
    // > and quotes are refused, as is a tab.
    QTest::newRow("vazio: a própria EXPORT") << "" << true;
    QTest::newRow("..") << ".." << false;
    QTest::newRow(".") << "." << false;
    QTest::newRow("sobe e desce") << "../x" << false;
    QTest::newRow("barra") << "a/b" << false;
    QTest::newRow("contrabarra") << "a\\b" << false;
    QTest::newRow("unidade") << "C:" << false;
    QTest::newRow("interrogação") << "x?" << false;
    QTest::newRow("asterisco") << "a*" << false;
    QTest::newRow("pipe") << "a|b" << false;
    QTest::newRow("menor maior") << "<a>" << false;
    QTest::newRow("aspas") << "\"q\"" << false;
    QTest::newRow("tab") << "a\tb" << false;
}

void TestFilaArquivo::nomesDePasta()
{
    QFETCH(QString, nome);
    QFETCH(bool, valido);
    QCOMPARE(Fila::nomePastaValido(nome), valido);
}

void TestFilaArquivo::chave_data()
{
    QTest::addColumn<QString>("codigo");
    QTest::addColumn<QString>("separador");
    QTest::addColumn<QString>("literal");
    // A key goes bare into the SQL only when it is a plain number; anything else becomes a quoted
    // string. In the rows below, a leading zero, an exponent, a blank or a lone sign is enough to
    // have it quoted, and so is a single 0.
    QTest::newRow("15") << "15" << "," << "15";
    QTest::newRow("negativo") << "-3" << "," << "-3";
    QTest::newRow("015") << "015" << "," << "'015'";
    QTest::newRow("0") << "0" << "," << "'0'";
    QTest::newRow("texto") << "ABC" << "," << "'ABC'";
    QTest::newRow("vazia") << "" << "," << "''";
    // A quote inside the key is doubled, so O'BRIEN stays one SQL string and cannot end the
    // literal early.
    QTest::newRow("aspas") << "O'BRIEN" << "," << "'O''BRIEN'";
    QTest::newRow("injeção") << "1 OR 1=1" << "," << "'1 OR 1=1'";
    // The given separator is turned into the point SQL expects, so 12,5 becomes 12.5. The next row
    // has a point while the separator is a comma; that is not a number under this setting and
    // stays quoted text.
    QTest::newRow("decimal regional vírgula") << "12,5" << "," << "12.5";
    QTest::newRow("ponto sob vírgula") << "12.5" << "," << "'12.5'";
    QTest::newRow("decimal regional ponto") << "12.5" << "." << "12.5";
    QTest::newRow("dois separadores") << "1,2,3" << "," << "'1,2,3'";
    QTest::newRow("expoente") << "1e5" << "," << "'1e5'";
    QTest::newRow("espaço") << " 12" << "," << "' 12'";
    QTest::newRow("só sinal") << "-" << "," << "'-'";
}

void TestFilaArquivo::chave()
{
    QFETCH(QString, codigo);
    QFETCH(QString, separador);
    QTEST(fila::literalChave(codigo, separador.at(0)), "literal");
}

void TestFilaArquivo::isnumRegional()
{
    // Unlike literalChave, isnum takes no separator and follows the system's locale, so the
    // samples are built from that locale and the test holds on a machine with either a comma or a
    // point.
    const QString sep = QLocale::system().decimalPoint();
    QVERIFY(Fila::isnum(QStringLiteral("12") + sep + QStringLiteral("5")));
    // Leading zeros do not stop a text from being a number here, although literalChave quotes such
    // a key.
    QVERIFY(Fila::isnum(QStringLiteral("007")));
    QVERIFY(!Fila::isnum(QString()));
    QVERIFY(!Fila::isnum(QStringLiteral("ABC")));
    const QString outro = sep == QLatin1String(",") ? QStringLiteral(".") : QStringLiteral(",");
    QVERIFY(!Fila::isnum(QStringLiteral("1") + outro + QStringLiteral("5")));
}

void TestFilaArquivo::ordemDaFila()
{
    const QString pasta = teste::pastaExecucao() + QStringLiteral("/ordem");
    QDir(pasta).removeRecursively();
    // SQL_ERROR is a subfolder of the queue folder. It must turn up neither among the entries nor
    // among the names set apart, which the empty ignorados() below confirms.
    QVERIFY(QDir().mkpath(pasta + QStringLiteral("/SQL_ERROR")));
    const QStringList nomes{
        fila::compoeNome("EMPRESA_2", "A", "CODIGO", "1"),
        fila::compoeNome("EMPRESA", "A", "CODIGO", "9"),
        fila::compoeNome("EMPRESA", "A", "CODIGO", "10"),
        fila::compoeNome("EMPRESA", "D", "CODIGO", "1"),
        fila::compoeNome("empresa", "a", "CODIGO", "2"),
    };
    for (const QString &n : nomes) {
        QFile f(pasta + QLatin1Char('/') + n);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // The queue's own files (a change file being written, an applied one on
    // its way out, anything else whose name starts with a dot) are no entries.
    const QString e1 = fila::compoeNome("EMPRESA", "A", "CODIGO", "1");
    for (const QString &n : {QStringLiteral(".") + e1 + QStringLiteral(".k3j9x"),
                             QStringLiteral(".") + e1 + QStringLiteral(".retirado"), QStringLiteral(".oculto")}) {
        QFile f(pasta + QLatin1Char('/') + n);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

    FileList lista;
    lista.setDirectory(pasta);
    // Names are compared character by character without regard to case, so key 10 comes before 2
    // and 2 before 9, whatever their numeric value. EMPRESA comes before EMPRESA_2 because its
    // filler ! sorts before the underscore.
    const QStringList esperado{
        fila::compoeNome("EMPRESA", "A", "CODIGO", "10"),
        fila::compoeNome("empresa", "a", "CODIGO", "2"),
        fila::compoeNome("EMPRESA", "A", "CODIGO", "9"),
        fila::compoeNome("EMPRESA", "D", "CODIGO", "1"),
        fila::compoeNome("EMPRESA_2", "A", "CODIGO", "1"),
    };
    QCOMPARE(lista.items(), esperado);
    QVERIFY(lista.ignorados().isEmpty());
    QCOMPARE(lista.caminho(0), pasta + QLatin1Char('/') + esperado.at(0));
    // Valid indexes run from 0 to the count less one. The first index past the end and -1 must
    // both throw instead of giving a path.
    QVERIFY_THROWS_EXCEPTION(Erro, lista.caminho(esperado.size()));
    QVERIFY_THROWS_EXCEPTION(Erro, lista.caminho(-1));

    // A re-read keeps the selected entry by its name.
    lista.itemIndex = 3;
    QVERIFY(QFile::remove(pasta + QLatin1Char('/') + esperado.at(0)));
    lista.update();
    QCOMPARE(lista.count(), esperado.size() - 1);
    QCOMPARE(lista.items().at(lista.itemIndex), esperado.at(3));
}

// Names of ASCII and of accented letters in one listing: folded, code unit
// by code unit (accented letters after the others), a tie by the raw name.
void TestFilaArquivo::ordemComAcentos()
{
    const QString pasta = teste::pastaExecucao() + QStringLiteral("/acentos");
    QDir(pasta).removeRecursively();
    QVERIFY(QDir().mkpath(pasta));
    const auto nome = [](const char *chave) { return fila::compoeNome("CAD_CLIENTES", "A", "NOME", chave); };
    // E and e, and É and é, differ only in case, so the folder has to be on a file system that
    // tells case apart. They are created out of order so that the sorting has work to do.
    for (const char *chave : {"É", "b", "Z", "e", "á", "E", "é"}) {
        QFile f(pasta + QLatin1Char('/') + nome(chave));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    FileList lista;
    lista.setDirectory(pasta);
    // E and e tie once folded, and the raw code decides: U+0045 before U+0065. É and é are settled
    // the same way, and á precedes both, U+00E1 being lower than U+00E9.
    QCOMPARE(lista.items(), QStringList({nome("b"), nome("E"), nome("e"), nome("Z"), nome("á"), nome("É"), nome("é")}));
}

void TestFilaArquivo::entradasDaPasta_data()
{
    // A file (or a link) of the queue folder, and whether it is an entry:
    // "" an entry, "nome" not a change file's name, "link" a link leading
    // out of the folder. Links point at `alvo`: a path in the folder
    // ("./..."), outside it ("../..."), or nowhere.
    QTest::addColumn<QString>("nome");
    QTest::addColumn<QString>("alvo");     // empty: a regular file
    QTest::addColumn<QString>("motivo");
    const QString e = fila::compoeNome("EMPRESA", "A", "CODIGO", "1");
    QTest::newRow("change-file") << e << QString() << QString();
    // The listing accepts the extension in lower case, though the composer writes it in capitals.
    QTest::newRow("lower-case-extension") << e.chopped(4) + QStringLiteral(".txt") << QString() << QString();
    QTest::newRow("empty-key") << fila::compoeNome("EMPRESA", "D", "CODIGO", "") << QString() << QString();
    QTest::newRow("24-character-table") << fila::compoeNome(QString(24, QLatin1Char('T')), "A", "CODIGO", "1")
                                        << QString() << QString();
    QTest::newRow("desktop.ini") << QStringLiteral("desktop.ini") << QString() << QStringLiteral("nome");
    QTest::newRow("Thumbs.db") << QStringLiteral("Thumbs.db") << QString() << QStringLiteral("nome");
    QTest::newRow("short-text") << QStringLiteral("LEIAME.TXT") << QString() << QStringLiteral("nome");
    QTest::newRow("no-extension") << e.chopped(4) << QString() << QStringLiteral("nome");
    // A table without a filler could not be read back from the name, so the listing refuses the
    // file instead of queueing a change with an empty table. The 20-character column below is
    // refused for the same reason.
    QTest::newRow("25-character-table") << fila::compoeNome(QString(25, QLatin1Char('T')), "A", "CODIGO", "1")
                                        << QString() << QStringLiteral("nome");
    QTest::newRow("20-character-key-column") << fila::compoeNome("EMPRESA", "A", QString(20, QLatin1Char('C')), "1")
                                             << QString() << QStringLiteral("nome");
    QTest::newRow("table-with-blank") << fila::compoeNome("EMP RESA", "A", "CODIGO", "1") << QString()
                                      << QStringLiteral("nome");
    // Position 20, counted from 0, lies among the fillers after EMPRESA, which fill 7 to 24.
    // Anything else between the fillers makes the slot invalid.
    QTest::newRow("padding-broken") << QString(e).replace(20, 1, QLatin1Char('X')) << QString()
                                    << QStringLiteral("nome");
    QTest::newRow("no-separator") << QString(e).replace(26, 1, QLatin1Char('-')) << QString()
                                  << QStringLiteral("nome");
    QTest::newRow("link-inside") << e << QStringLiteral("./dados.bin") << QString();
    QTest::newRow("link-outside") << e << QStringLiteral("../segredo.txt") << QStringLiteral("link");
    // A subfolder counts as outside: the link's target must lie directly in the queue folder.
    QTest::newRow("link-into-subfolder") << e << QStringLiteral("./SQL_ERROR/4589.TXT") << QStringLiteral("link");
    QTest::newRow("dangling-link") << e << QStringLiteral("./sumiu") << QStringLiteral("link");
    // The name is judged before the link, so a link with a foreign name is reported for its name
    // even though it also leads out of the folder.
    QTest::newRow("stray-link") << QStringLiteral("atalho") << QStringLiteral("../segredo.txt")
                                << QStringLiteral("nome");
}

// Only change files are entries of a queue, and a link only when it leads
// to a file of the same folder; everything else is set apart, untouched.
void TestFilaArquivo::entradasDaPasta()
{
    QFETCH(QString, nome);
    QFETCH(QString, alvo);
    QFETCH(QString, motivo);
    const QString base = teste::pastaExecucao() + QStringLiteral("/entradas");
    const QString pasta = base + QStringLiteral("/CX1");
    // Every row rebuilds the whole tree, since the rows reuse the same names for plain files and
    // for links.
    QDir(base).removeRecursively();
    QVERIFY(QDir().mkpath(pasta + QStringLiteral("/SQL_ERROR")));
    for (const QString &f : {base + QStringLiteral("/segredo.txt"), pasta + QStringLiteral("/dados.bin"),
                             pasta + QStringLiteral("/SQL_ERROR/4589.TXT")}) {
        QFile arquivo(f);
        QVERIFY(arquivo.open(QIODevice::WriteOnly));
        arquivo.write("CODIGO=1\r\n");
    }
    // dados.bin itself is no change file: it is set apart as well.
    const int outros = 1;
    if (alvo.isEmpty()) {
        QFile arquivo(pasta + QLatin1Char('/') + nome);
        QVERIFY(arquivo.open(QIODevice::WriteOnly));
    } else {
        // cleanPath resolves the dots first, so the link holds a plain absolute path:
        // CX1/../segredo.txt becomes segredo.txt beside CX1. link() does not need the target to
        // exist, which the dangling row relies on.
        QVERIFY(QFile::link(QDir::cleanPath(pasta + QLatin1Char('/') + alvo), pasta + QLatin1Char('/') + nome));
    }

    FileList lista;
    lista.setDirectory(pasta);
    QCOMPARE(lista.items(), motivo.isEmpty() ? QStringList{nome} : QStringList{});
    QCOMPARE(lista.ignorados().size(), motivo.isEmpty() ? outros : outros + 1);
    for (const FileList::Ignorado &i : lista.ignorados()) {
        if (i.nome == QLatin1String("dados.bin"))
            continue;
        QCOMPARE(i.nome, nome);
        QCOMPARE(i.motivo, motivo == QLatin1String("link") ? FileList::Ignorado::LinkParaFora
                                                             : FileList::Ignorado::NaoEMudanca);
    }
    // exists() follows a link and is false for a dangling one, so isSymLink() is asked first.
    // Either way the listing must have left the entry on disk.
    QVERIFY(QFileInfo(pasta + QLatin1Char('/') + nome).isSymLink() || QFileInfo::exists(pasta + QLatin1Char('/') + nome));
}

// Lets the enum travel through a test data column. It has to stand outside any namespace and
// before the first use of the type in addColumn.
Q_DECLARE_METATYPE(fila::Forma)

// How a change goes to the PDV, by its type and by the key column the PDV
// has: the key goes as a parameter only where it compares exactly as its
// literal would.
void TestFilaArquivo::formaPorChave_data()
{
    QTest::addColumn<QString>("tipo");
    QTest::addColumn<QString>("coluna");   // "inteiro", "texto N" or "decimal"
    QTest::addColumn<QString>("codigo");
    QTest::addColumn<fila::Forma>("forma");

    using F = fila::Forma;
    QTest::newRow("inteiro") << "A" << "inteiro" << "15" << F::Bloco;
    // The literal of 015 is quoted text, while an integer parameter would carry 15, so the change
    // has to go with its literal. Negative and 19-digit keys take the same route although their
    // literals are bare numbers.
    QTest::newRow("inteiro com zero à esquerda") << "A" << "inteiro" << "015" << F::Comandos;
    QTest::newRow("inteiro negativo") << "A" << "inteiro" << "-5" << F::Comandos;
    QTest::newRow("inteiro de 19 dígitos") << "A" << "inteiro" << "1234567890123456789" << F::Comandos;
    QTest::newRow("inteiro, chave de texto") << "A" << "inteiro" << "X1" << F::Comandos;
    QTest::newRow("texto que cabe") << "A" << "texto 3" << "ABC" << F::Bloco;
    QTest::newRow("texto que não cabe") << "A" << "texto 2" << "ABC" << F::Comandos;
    // The literal here is the bare number 15, which the server compares as a number; a text
    // parameter would compare character by character, and a stored 015 would match one and not the
    // other.
    QTest::newRow("número numa coluna de texto") << "A" << "texto 10" << "15" << F::Comandos;
    QTest::newRow("decimal") << "A" << "decimal" << "15" << F::Comandos;
    // For a type other than A the form is Apaga whether or not the key can be a parameter: the
    // first of these rows gives true for it and the second false.
    QTest::newRow("outro tipo, inteiro") << "D" << "inteiro" << "15" << F::Apaga;
    QTest::newRow("outro tipo, texto que não cabe") << "D" << "texto 2" << "ABC" << F::Apaga;
}

void TestFilaArquivo::formaPorChave()
{
    QFETCH(QString, tipo);
    QFETCH(QString, coluna);
    QFETCH(QString, codigo);
    fila::ColunaChave c;
    c.temTabela = c.temCampo = true;
    c.inteiro = coluna == QLatin1String("inteiro");
    c.texto = coluna.startsWith(QLatin1String("texto "));
    // The length starts after the 6 characters of the prefix, so "texto 10" gives 10. For
    // "decimal" both kind flags stay false, and the key cannot be a parameter.
    c.caracteres = c.texto ? coluna.mid(6).toInt() : 0;
    const bool parametro = fila::chaveComoParametro(c, codigo, fila::literalChave(codigo, QLatin1Char('.')));
    QTEST(fila::formaDaMudanca(tipo == QLatin1String("A"), parametro), "forma");
}

// A server error inside a block names its line: the lines the applier reads
// it by are those of the bar-code look-up, the in-place update and the insert.
void TestFilaArquivo::linhasDoBloco()
{
    const fila::Bloco p = fila::blocoDaMudanca(QStringLiteral("cad_produtos"), QStringLiteral("cod_barras"),
                                               QStringLiteral(":CHAVE"), true,
                                               {QStringLiteral("COD_BARRAS"), QStringLiteral("DESCRICAO")}, QString());
    // The line numbers count from 1, hence the - 1 for the list index. The table was given in
    // lower case and must come out quoted in capitals, since a quoted name is matched exactly.
    QVERIFY(p.texto.at(p.linhaCodBarras - 1).startsWith(QStringLiteral("SELECT RDB$DB_KEY FROM \"CAD_PRODUTOS\"")));
    QCOMPARE(p.texto.at(p.linhaInsert - 1),
             QStringLiteral("INSERT INTO \"CAD_PRODUTOS\" (\"COD_BARRAS\", \"DESCRICAO\") VALUES (:C0, :C1);"));
    QCOMPARE(p.texto.at(p.linhaGrava - 1),
             QStringLiteral("UPDATE \"CAD_PRODUTOS\" SET \"COD_BARRAS\" = :C0, \"DESCRICAO\" = :C1 WHERE RDB$DB_KEY = :ALVO;"));
    // The values are numbered by the position of their column, so C1 is DESCRICAO here and in the
    // INSERT and UPDATE above. Typing it by the column keeps the parameter in step with the
    // table's own definition.
    QVERIFY(p.texto.first().contains(QStringLiteral("C1 TYPE OF COLUMN \"CAD_PRODUTOS\".\"DESCRICAO\" = :C1")));

    // No column named: a row of defaults, nothing to update; a literal key
    // is no parameter.
    const fila::Bloco e = fila::blocoDaMudanca(QStringLiteral("EMPRESA"), QStringLiteral("CODIGO"), QStringLiteral("'X7'"),
                                               false, {}, QString());
    // 0 means the block has no such line. It must be checked before subtracting 1, or the list
    // would be read at index -1.
    QCOMPARE(e.linhaCodBarras, 0);
    QCOMPARE(e.linhaGrava, 0);
    QCOMPARE(e.texto.at(e.linhaInsert - 1), QStringLiteral("INSERT INTO \"EMPRESA\" DEFAULT VALUES;"));
    QVERIFY(!e.texto.join(QLatin1Char('\n')).contains(QStringLiteral(":CHAVE")));
    // The literal is written straight into the comparison, so it must arrive already quoted, as
    // literalChave returns it.
    QVERIFY(e.texto.join(QLatin1Char('\n')).contains(QStringLiteral("X.\"CODIGO\" = 'X7'")));
}

QTEST_GUILESS_MAIN(TestFilaArquivo)
#include "test_fila_arquivo.moc"
