// Text through the database layer into columns of every character set of
// databases of every default character set: the bytes the database holds
// afterwards, read through an attachment of character set NONE, and the text
// the layer reads back.
#include "db/db.h"
#include "support/fixture.h"

#include <QStringEncoder>
#include <QtTest>

namespace {

const char *kTabela =
    "CREATE TABLE CS (ID INTEGER NOT NULL PRIMARY KEY, N VARCHAR(10), W VARCHAR(10) CHARACTER SET WIN1252, "
    "U VARCHAR(10) CHARACTER SET UTF8, X VARCHAR(10) CHARACTER SET NONE, C CHAR(4) CHARACTER SET NONE, "
    "B BLOB SUB_TYPE TEXT CHARACTER SET NONE)";

const QString kValor = QString::fromUtf8("ÇÃO€");

QByteArray em1252(const QString &s)
{
    QStringEncoder enc("windows-1252");
    return enc.encode(s);
}

// The database of that default character set with the table CS, one per
// character set and process.
QString banco(const QString &charset)
{
    static QMap<QString, QString> bancos;
    if (!bancos.contains(charset)) {
        const QString b = teste::criaBanco(QStringLiteral("dbcs_") + charset, QStringLiteral("pdv"), charset);
        if (b.isEmpty())
            return {};
        teste::executa(b, QString::fromLatin1(kTabela));
        bancos.insert(charset, b);
    }
    teste::executa(bancos.value(charset), QStringLiteral("DELETE FROM CS"));
    return bancos.value(charset);
}

void liga(db::Connection &c, const QString &b)
{
    c.setDatabase(teste::dsn(b));
    c.setUser(QStringLiteral("SYSDBA"));
    c.setPassword(teste::senha());
    c.connect();
}

} // namespace

class TesteDbCharset : public QObject {
    Q_OBJECT
private slots:
    void texto_data();
    void texto();
    void corteERecusa_data();
    void corteERecusa();
};

void TesteDbCharset::texto_data()
{
    QTest::addColumn<QString>("charset");
    QTest::addColumn<QString>("coluna");
    QTest::addColumn<QString>("via");
    QTest::addColumn<QByteArray>("bytes");
    for (const char *cs : {"NONE", "UTF8", "WIN1252"}) {
        const QString charset = QString::fromLatin1(cs);
        const QByteArray padrao = charset == QLatin1String("UTF8") ? kValor.toUtf8() : em1252(kValor);
        const QList<QPair<const char *, QByteArray>> colunas = {
            {"N", padrao}, {"W", em1252(kValor)}, {"U", kValor.toUtf8()},
            {"X", em1252(kValor)}, {"C", em1252(kValor)}, {"B", em1252(kValor)}};
        QStringList vias = {QStringLiteral("parametro"), QStringLiteral("lote"), QStringLiteral("registro")};
        if (charset == QLatin1String("NONE"))
            vias << QStringLiteral("literal");   // the statement's text in the code page
        for (const auto &c : colunas)
            for (const QString &via : vias)
                if (via != QLatin1String("literal") || qstrcmp(c.first, "U") != 0)   // (a NONE literal is no UTF8)
                QTest::addRow("%s %s %s", cs, c.first, qPrintable(via))
                    << charset << QString::fromLatin1(c.first) << via << c.second;
    }
}

void TesteDbCharset::texto()
{
    QFETCH(QString, charset);
    QFETCH(QString, coluna);
    QFETCH(QString, via);
    QFETCH(QByteArray, bytes);
    const QString b = banco(charset);
    QVERIFY(!b.isEmpty());
    db::Connection c;
    liga(c, b);
    QCOMPARE(c.characterSet(), charset);
    db::Query q(c);
    const int linhas = via == QLatin1String("lote") ? 3 : 1;
    if (via == QLatin1String("registro")) {
        q.addSql(QStringLiteral("SELECT * FROM CS"));
        q.open();
        q.append();
        q.field(QStringLiteral("ID")).setAsInteger(1);
        q.field(coluna).setAsString(kValor);
        q.post();
    } else if (via == QLatin1String("literal")) {
        q.addSql(QStringLiteral("INSERT INTO CS (ID, %1) VALUES (1, '%2')").arg(coluna, kValor));
        q.execSql();
    } else {
        q.addSql(QStringLiteral("INSERT INTO CS (ID, %1) VALUES (:ID, :V)").arg(coluna));
        q.setArraySize(linhas);
        for (int r = 0; r < linhas; ++r) {
            q.param(QStringLiteral("ID"), r).setAsInteger(r + 1);
            q.param(QStringLiteral("V"), r).setAsString(kValor);
        }
        if (linhas > 1)
            q.execute(linhas);
        else
            q.execSql();
    }
    c.commit();
    for (int id = 1; id <= linhas; ++id)
        QCOMPARE(teste::bytes(b, QStringLiteral("SELECT %1 FROM CS WHERE ID = %2").arg(coluna).arg(id)).toHex(' '),
                 bytes.toHex(' '));

    // Read back as the text written, also through an expression where the
    // attachment speaks NONE.
    db::Query s(c);
    const bool expressao = charset == QLatin1String("NONE") && coluna != QLatin1String("B");
    s.addSql(QStringLiteral("SELECT %1%2 FROM CS WHERE ID = 1")
                 .arg(coluna, expressao ? QStringLiteral(", TRIM(%1) || '!'").arg(coluna) : QString()));
    s.open();
    QCOMPARE(s.field(0).asString(), kValor);
    if (expressao)
        QCOMPARE(s.field(1).asString(), kValor + QLatin1Char('!'));
}

void TesteDbCharset::corteERecusa_data()
{
    QTest::addColumn<QString>("charset");
    QTest::addColumn<QString>("coluna");
    for (const char *cs : {"NONE", "UTF8"})
        for (const char *col : {"X", "W"})
            QTest::addRow("%s %s", cs, col) << QString::fromLatin1(cs) << QString::fromLatin1(col);
}

// Ten characters fit ten bytes of a single-byte set, whatever their UTF-8
// takes; a character the set lacks is refused by the statement, the same in
// the code page of a NONE column as by the server in a WIN1252 one.
void TesteDbCharset::corteERecusa()
{
    QFETCH(QString, charset);
    QFETCH(QString, coluna);
    const QString b = banco(charset);
    QVERIFY(!b.isEmpty());
    db::Connection c;
    liga(c, b);
    db::Query q(c);
    q.addSql(QStringLiteral("INSERT INTO CS (ID, %1) VALUES (:ID, :V)").arg(coluna));
    q.param(QStringLiteral("ID")).setAsInteger(1);
    QVERIFY(q.param(QStringLiteral("V")).setAsString(QString(12, QChar(0xC9))));
    q.execSql();
    QCOMPARE(teste::bytes(b, QStringLiteral("SELECT %1 FROM CS WHERE ID = 1").arg(coluna)), QByteArray(10, '\xC9'));

    q.param(QStringLiteral("ID")).setAsInteger(2);
    q.param(QStringLiteral("V")).setAsString(QString::fromUtf8("ΩMEGA"));
    try {
        q.execSql();
        QFAIL("no error");
    } catch (const db::Error &e) {
        QVERIFY2(e.message().contains(QLatin1String("Cannot transliterate character between character sets")),
                 qPrintable(e.message()));
    }
    QCOMPARE(teste::conta(b, QStringLiteral("CS")), 1);
}

QTEST_GUILESS_MAIN(TesteDbCharset)
#include "test_db_charset.moc"
