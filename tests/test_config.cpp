// Configuration: the INI reader, the root folder, the settings taken from the
// environment.
#include "core/config.h"
#include "support/fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest/QtTest>

using sinc::Config;

namespace {

// Sets or removes environment variables for one scope and restores them.
class AmbienteTemporario {
public:
    // Stores the old state of a variable before changing it. A second call for the same name
    // changes the value again but leaves the stored state alone: with X at "o", setting "a" and
    // then "b" still restores "o".
    void define(const char *nome, const QByteArray &valor, bool remover = false)
    {
        // qgetenv gives an empty array both for an unset and for an empty variable, so
        // qEnvironmentVariableIsSet has to tell the two apart.
        if (!m_antigos.contains(nome))
            m_antigos.insert(nome, qEnvironmentVariableIsSet(nome)
                                       ? std::optional<QByteArray>(qgetenv(nome))
                                       : std::nullopt);
        // With remover set, valor is ignored.
        if (remover)
            qunsetenv(nome);
        else
            qputenv(nome, valor);
    }
    // Restoring in the destructor matters because a failing QCOMPARE or QVERIFY returns from the
    // test slot at once; code at the end of the slot would be skipped and the changed variables
    // would reach the next row.
    ~AmbienteTemporario()
    {
        for (auto it = m_antigos.cbegin(); it != m_antigos.cend(); ++it) {
            if (it.value())
                qputenv(it.key().constData(), *it.value());
            else
                qunsetenv(it.key().constData());
        }
    }
private:
    // State before the first change, by name. nullopt means the variable did not exist; an empty
    // array means it existed without a value.
    QMap<QByteArray, std::optional<QByteArray>> m_antigos;
};

// Marks a row that must run without a file. It has to differ from an empty array, which stands for
// a file of zero bytes.
const QByteArray kSemArquivo = QByteArrayLiteral("<no file>");

} // namespace

// Qt Test runs the private slots in order of declaration. A slot ending in _data fills a table,
// and the slot of the same name without the suffix then runs once per row.
class TestConfig : public QObject {
    Q_OBJECT
private slots:
    void lerIni_data();
    void lerIni();
    void lerIniNuncaEscreve();
    void lerDatabase();
    void doAmbiente_data();
    void doAmbiente();
    void esperasPorTrava_data();
    void esperasPorTrava();
    void caminhos();
};

// Each row streams its values in the order and with the exact types of the columns declared first;
// lerIni() fetches them by column name.
void TestConfig::lerIni_data()
{
    QTest::addColumn<QByteArray>("conteudo");
    QTest::addColumn<QString>("secao");
    QTest::addColumn<QString>("chave");
    QTest::addColumn<QString>("esperado");

    // Must equal the default that lerIni() passes to the reader. A row expecting it says that the
    // key was not found, which differs from a key found with an empty value.
    const QString def = QStringLiteral("<default>");
    const QString g = QStringLiteral("GENERAL"), d = QStringLiteral("DATABASE");
    const QString bo = QStringLiteral("127.0.0.1:C:\\DADOS\\X.FDB");

    QTest::newRow("file missing") << kSemArquivo << g << d << def;
    QTest::newRow("empty file") << QByteArray() << g << d << def;
    QTest::newRow("plain") << QByteArray("[GENERAL]\nDATABASE=127.0.0.1:C:\\DADOS\\X.FDB\n") << g << d << bo;
    QTest::newRow("CR LF, no final line end")
        << QByteArray("[GENERAL]\r\nDATABASE=127.0.0.1:C:\\DADOS\\X.FDB") << g << d << bo;
    QTest::newRow("names without regard to case")
        << QByteArray("[General]\r\ndataBase=127.0.0.1:C:\\DADOS\\X.FDB\r\n") << QStringLiteral("general")
        << QStringLiteral("DataBase") << bo;
    QTest::newRow("blanks around names and values")
        << QByteArray("  [ GENERAL ]  \n\t DATABASE \t=  127.0.0.1:C:\\DADOS\\X.FDB  \r\n") << g << d << bo;
    // Only the first '=' separates key from value, so "a = b  c" keeps its second '=' and both
    // inner blanks.
    QTest::newRow("value keeps '=' and blanks inside")
        << QByteArray("[GENERAL]\nDATABASE=a = b  c\n") << g << d << QStringLiteral("a = b  c");
    QTest::newRow("key missing") << QByteArray("[GENERAL]\nOUTRA=1\n") << g << d << def;
    QTest::newRow("section missing") << QByteArray("[OUTRA]\nDATABASE=x\n") << g << d << def;
    QTest::newRow("key only in another section")
        << QByteArray("[OUTRA]\nDATABASE=x\n[GENERAL]\nPORTA=3050\n") << g << d << def;
    QTest::newRow("key before any section") << QByteArray("DATABASE=x\n[GENERAL]\n") << g << d << def;
    // The first GENERAL section lacks the key, so the search must go on and enter [general] later.
    // The expected "x" also shows that "y" from OUTRA was passed over.
    QTest::newRow("key in a later section of the same name")
        << QByteArray("[GENERAL]\nA=1\n[OUTRA]\nDATABASE=y\n[general]\nDATABASE=x\n") << g << d
        << QStringLiteral("x");
    QTest::newRow("first occurrence wins")
        << QByteArray("[GENERAL]\nDATABASE=primeiro\nDATABASE=segundo\n") << g << d << QStringLiteral("primeiro");
    QTest::newRow("comment lines")
        << QByteArray("; comentario\n[GENERAL]\n;DATABASE=a\n# DATABASE=b\nDATABASE=c\n") << g << d
        << QStringLiteral("c");
    QTest::newRow("empty value is a value, not the default") << QByteArray("[GENERAL]\nDATABASE=\n") << g << d
                                                             << QString();
    // If the bare word counted as a key with an empty value, the rule that the first occurrence
    // wins would give "" here instead of "x".
    QTest::newRow("line without '=' ignored") << QByteArray("[GENERAL]\nDATABASE\nDATABASE=x\n") << g << d
                                              << QStringLiteral("x");
    QTest::newRow("enclosing quotes dropped") << QByteArray("[GENERAL]\nDATABASE=\"C:\\A B\\X.FDB\"\n") << g << d
                                              << QStringLiteral("C:\\A B\\X.FDB");
    // The three BOM bytes stand before '['; left in place, they would hide the section header and
    // the key would belong to no section. In these literals a hex escape runs on through following
    // hex digits, so the character after one must not be 0-9 or A-F.
    QTest::newRow("UTF-8 with BOM")
        << QByteArray("\xEF\xBB\xBF[GENERAL]\nDATABASE=C:\\DADOS\\A\xC3\x87\xC3\x83O.FDB\n") << g << d
        << QStringLiteral("C:\\DADOS\\AÇÃO.FDB");
    // C7 followed by C3 is not valid UTF-8, so the bytes must be read as single characters. Byte
    // 80 is the euro sign in Windows-1252 but a control character in Latin-1, which tells those
    // two apart.
    QTest::newRow("Windows-1252")
        << QByteArray("[GENERAL]\r\nDATABASE=C:\\DADOS\\A\xC7\xC3O \x80.FDB\r\n") << g << d
        << QStringLiteral("C:\\DADOS\\AÇÃO €.FDB");
    // Without ']' no section opens, so DATABASE=x is treated like a key before any section.
    QTest::newRow("unterminated section header ignored")
        << QByteArray("[GENERAL\nDATABASE=x\n") << g << d << def;
}

void TestConfig::lerIni()
{
    QFETCH(QByteArray, conteudo);
    QFETCH(QString, secao);
    QFETCH(QString, chave);
    QFETCH(QString, esperado);

    // Called for each row, so that a 01.INI written by an earlier row cannot satisfy the "file
    // missing" row.
    const QString raiz = teste::raiz();
    const QString arquivo = raiz + QStringLiteral("01.INI");
    if (conteudo != kSemArquivo)
        teste::escreveArquivo(QStringLiteral("01.INI"), conteudo);
    QCOMPARE(sinc::lerIni(arquivo, secao, chave, QStringLiteral("<default>")), esperado);
}

void TestConfig::lerIniNuncaEscreve()
{
    const QString raiz = teste::raiz();
    const QString arquivo = raiz + QStringLiteral("01.INI");

    // A missing file stays missing.
    QCOMPARE(sinc::lerIni(arquivo, QStringLiteral("GENERAL"), QStringLiteral("DATABASE"), QStringLiteral("d")),
             QStringLiteral("d"));
    QVERIFY(!QFileInfo::exists(arquivo));
    // The folder must be empty as well, which would also reveal a file created under another name.
    QCOMPARE(QDir(raiz).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());

    // An existing file is left byte for byte, also when the key is missing.
    const QByteArray original("[GENERAL]\r\nOUTRA=1\r\n");
    teste::escreveArquivo(QStringLiteral("01.INI"), original);
    // Read-only permissions make the reader work without write access to the file.
    QFile::setPermissions(arquivo, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    QCOMPARE(sinc::lerIni(arquivo, QStringLiteral("GENERAL"), QStringLiteral("DATABASE"), QStringLiteral("d")),
             QStringLiteral("d"));
    // Opened without QIODevice::Text, so CR LF is not translated and the comparison covers the
    // real bytes.
    QFile f(arquivo);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), original);
}

void TestConfig::lerDatabase()
{
    AmbienteTemporario amb;
    teste::raiz();   // points TORVESAVAREJO_DIR at a fresh folder

    // No file: the default value.
    QCOMPARE(Config::doAmbiente().lerDatabase(), QStringLiteral("127.0.0.1:C:\\TORVESAVAREJO\\DADOS\\X.FDB"));
    // Ties the literal above to databasePadrao(), so the two cannot drift apart.
    QCOMPARE(Config::doAmbiente().lerDatabase(), Config::databasePadrao());

    teste::escreveIni(QStringLiteral("192.168.0.10:D:\\DADOS\\X.FDB"));
    QCOMPARE(Config::doAmbiente().lerDatabase(), QStringLiteral("192.168.0.10:D:\\DADOS\\X.FDB"));
}

void TestConfig::doAmbiente_data()
{
    QTest::addColumn<QByteArray>("dir");            // "<unset>" removes the variable
    QTest::addColumn<QByteArray>("senha");
    QTest::addColumn<QByteArray>("timeout");
    QTest::addColumn<QString>("raizEsperada");      // "~" stands for the home folder
    QTest::addColumn<QString>("senhaEsperada");
    QTest::addColumn<int>("timeoutEsperado");

    // A marker is needed because an empty array is a case of its own: the variable is set, but to
    // nothing.
    const QByteArray fora("<unset>");
    QTest::newRow("nothing set") << fora << fora << fora << QStringLiteral("~/TORVESAVAREJO/")
                                 << QStringLiteral("qlwtrbzno") << 15000;
    QTest::newRow("empty values count as unset") << QByteArray() << QByteArray() << QByteArray()
                                                 << QStringLiteral("~/TORVESAVAREJO/")
                                                 << QStringLiteral("qlwtrbzno") << 15000;
    QTest::newRow("root with separator") << QByteArray("/srv/loja/") << QByteArray("outra") << QByteArray("2500")
                                         << QStringLiteral("/srv/loja/") << QStringLiteral("outra") << 2500;
    // Covers two things at once: the missing final '/' is added, and " 800 " is read as 800
    // despite its blanks.
    QTest::newRow("root gains its separator") << QByteArray("/srv/loja") << fora << QByteArray(" 800 ")
                                              << QStringLiteral("/srv/loja/") << QStringLiteral("qlwtrbzno")
                                              << 800;
    QTest::newRow("unusable time-outs keep the default")
        << QByteArray("/srv/loja") << fora << QByteArray("abc") << QStringLiteral("/srv/loja/")
        << QStringLiteral("qlwtrbzno") << 15000;
    QTest::newRow("zero time-out keeps the default")
        << QByteArray("/srv/loja") << fora << QByteArray("0") << QStringLiteral("/srv/loja/")
        << QStringLiteral("qlwtrbzno") << 15000;
}

void TestConfig::doAmbiente()
{
    QFETCH(QByteArray, dir);
    QFETCH(QByteArray, senha);
    QFETCH(QByteArray, timeout);
    QFETCH(QString, raizEsperada);
    QFETCH(QString, senhaEsperada);
    QFETCH(int, timeoutEsperado);

    const QByteArray fora("<unset>");
    AmbienteTemporario amb;
    // All three variables are set or removed in every row, so values from the developer's own
    // shell cannot change the result.
    amb.define("TORVESAVAREJO_DIR", dir, dir == fora);
    amb.define("ISC_PASSWORD", senha, senha == fora);
    amb.define("SINCRONIZADOR_CONNECT_TIMEOUT_MS", timeout, timeout == fora);

    // The home folder is known only at run time. Just the first character is replaced, so
    // "~/TORVESAVAREJO/" becomes the home path followed by "/TORVESAVAREJO/".
    if (raizEsperada.startsWith(QLatin1Char('~')))
        raizEsperada.replace(0, 1, QDir::homePath());
    // Has to follow the define() calls, since the settings are taken from the environment during
    // this call.
    const Config c = Config::doAmbiente();
    QCOMPARE(c.raiz, raizEsperada);
    QCOMPARE(c.senha, senhaEsperada);
    QCOMPARE(c.connectTimeoutMs, timeoutEsperado);
    // User and server have no column: they must stay the same whatever the row sets.
    QCOMPARE(c.usuario, QStringLiteral("SYSDBA"));
    QCOMPARE(c.servidor, QStringLiteral("127.0.0.1"));
}

void TestConfig::esperasPorTrava_data()
{
    QTest::addColumn<QByteArray>("fila");    // "<unset>" removes the variable
    QTest::addColumn<QByteArray>("carga");
    QTest::addColumn<int>("filaEsperada");
    QTest::addColumn<int>("cargaEsperada");

    const QByteArray fora("<unset>");
    QTest::newRow("defaults") << fora << fora << 5000 << 30000;
    QTest::newRow("both set") << QByteArray("1000") << QByteArray("12000") << 1000 << 12000;
    // 45000 ms is cut to 30000, while the 12000 of the row above passes unchanged. The queue wait
    // keeps its own default of 5000.
    QTest::newRow("a load waits 30 s at most") << fora << QByteArray("45000") << 5000 << 30000;
}

// How long the queue and the loads wait for a row held on a PDV.
void TestConfig::esperasPorTrava()
{
    QFETCH(QByteArray, fila);
    QFETCH(QByteArray, carga);
    QFETCH(int, filaEsperada);
    QFETCH(int, cargaEsperada);
    const QByteArray fora("<unset>");
    AmbienteTemporario amb;
    amb.define("SINCRONIZADOR_LOCK_TIMEOUT_MS", fila, fila == fora);
    amb.define("SINCRONIZADOR_LOCK_TIMEOUT_CARGA_MS", carga, carga == fora);
    const Config c = Config::doAmbiente();
    QCOMPARE(c.lockTimeoutMs, filaEsperada);
    QCOMPARE(c.lockTimeoutCargaMs, cargaEsperada);
}

void TestConfig::caminhos()
{
    Config c;
    // The root is given with its final '/', the form that doAmbiente() is tested to produce.
    c.raiz = QStringLiteral("/srv/loja/");
    QCOMPARE(c.caminho(QStringLiteral("PDV/EXPORT/CAIXA 01")), QStringLiteral("/srv/loja/PDV/EXPORT/CAIXA 01"));
    QCOMPARE(c.caminho(QStringLiteral("UltSql1.Txt")), QStringLiteral("/srv/loja/UltSql1.Txt"));
    QCOMPARE(c.iniPath(), QStringLiteral("/srv/loja/01.INI"));
    // iniMostrado() uses the platform's separators, so the expected text is converted too:
    // backslashes on Windows, unchanged elsewhere.
    QCOMPARE(c.iniMostrado(), QDir::toNativeSeparators(QStringLiteral("/srv/loja/01.INI")));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc include after it is
// required because a Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestConfig)
#include "test_config.moc"
