// Tests of the database access layer (src/db/db.h) against the local
// Firebird server. Run under LC_ALL=pt_BR.UTF-8 and LC_ALL=en_US.UTF-8.
// Databases are made here with isql-fb in a fresh folder (mode 0777): one
// WIN1252 and one UTF8.
#include "db/db.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString password()
{
    const QByteArray env = qgetenv("ISC_PASSWORD");
    return env.isEmpty() ? QStringLiteral("qlwtrbzno") : QString::fromLocal8Bit(env);
}

const char *kSchema = R"SQL(
CREATE TABLE TIPOS (
    ID        INTEGER NOT NULL PRIMARY KEY,
    C_SMALL   SMALLINT,
    C_INT     INTEGER,
    C_BIG     BIGINT,
    C_N41     NUMERIC(4,1),
    C_N92     NUMERIC(9,2),
    C_N152    NUMERIC(15,2),
    C_N183    NUMERIC(18,3),
    C_D104    DECIMAL(10,4),
    C_FLOAT   FLOAT,
    C_DOUBLE  DOUBLE PRECISION,
    C_DATE    DATE,
    C_TIME    TIME,
    C_TS      TIMESTAMP,
    C_CHAR    CHAR(10),
    C_VC      VARCHAR(20),
    C_BLOB    BLOB SUB_TYPE TEXT,
    C_BOOL    BOOLEAN,
    C_DEF     VARCHAR(10) DEFAULT 'padrao'
);
CREATE TABLE SEMPK (A INTEGER, B VARCHAR(10));
CREATE TABLE NUMS (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(30));
CREATE TABLE UNI (ID INTEGER NOT NULL PRIMARY KEY, W VARCHAR(60), U VARCHAR(60) CHARACTER SET UTF8);
CREATE TABLE LARGA (
    ID INTEGER NOT NULL PRIMARY KEY,
    I1 INTEGER, I2 INTEGER, I3 SMALLINT, I4 BIGINT,
    N1 NUMERIC(15,2), N2 NUMERIC(18,4), N3 NUMERIC(9,3), N4 NUMERIC(4,2),
    F1 DOUBLE PRECISION, F2 FLOAT,
    D1 DATE, D2 DATE, T1 TIME, S1 TIMESTAMP, S2 TIMESTAMP,
    V1 VARCHAR(10), V2 VARCHAR(60), V3 VARCHAR(100), V4 VARCHAR(200), V5 VARCHAR(1),
    C1 CHAR(2), C2 CHAR(20),
    B1 BLOB SUB_TYPE TEXT, L1 BOOLEAN,
    X1 INTEGER, X2 NUMERIC(15,2), X3 VARCHAR(40), X4 DATE, X5 DOUBLE PRECISION,
    Y1 INTEGER, Y2 NUMERIC(15,2), Y3 VARCHAR(40), Y4 DATE, Y5 DOUBLE PRECISION,
    Z1 INTEGER, Z2 NUMERIC(15,2), Z3 VARCHAR(40), Z4 DATE, Z5 DOUBLE PRECISION
);
COMMIT;
)SQL";

// A local TCP listener whose accept queue is full: further SYNs are dropped,
// so a connect to it waits like a connect to a silent host.
struct SilentListener {
    int listenFd = -1;
    std::vector<int> fillers;
    int port = 0;
    bool ok = false;
    SilentListener()
    {
        listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listenFd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(listenFd, 0) != 0)
            return;
        socklen_t len = sizeof a;
        getsockname(listenFd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
        for (int i = 0; i < 3; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
            fillers.push_back(fd);
        }
        QThread::msleep(200);
        ok = true;
    }
    ~SilentListener()
    {
        for (int fd : fillers)
            ::close(fd);
        if (listenFd >= 0)
            ::close(listenFd);
    }
};

} // namespace

class TestDb : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_w1252, m_utf8;   // attach strings ("127.0.0.1:/path")
    QString m_idsCleanup;
    // One connection per database for the checks (serverText, exec, cleanup)
    // and one for the tests whose subject is not the connection: attaching
    // costs far more than the statements of a check.
    std::map<QString, std::unique_ptr<db::Connection>> m_checkers, m_subjects;

    QString createDb(const QString &name, const QString &charset)
    {
        const QString path = m_dir.path() + QLatin1Char('/') + name + QStringLiteral(".fdb");
        const QString dsn = QStringLiteral("127.0.0.1:") + path;
        QString script = QStringLiteral("SET NAMES UTF8;\nCREATE DATABASE '%1' USER 'SYSDBA' PASSWORD '%2' "
                                        "DEFAULT CHARACTER SET %3;\n")
                             .arg(dsn, password(), charset)
                         + QString::fromUtf8(kSchema);
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("isql-fb"), {QStringLiteral("-q"), QStringLiteral("-ch"), QStringLiteral("UTF8")});
        if (!p.waitForStarted())
            return QString();
        p.write(script.toUtf8());
        p.closeWriteChannel();
        p.waitForFinished(60000);
        const QByteArray out = p.readAll();
        if (p.exitCode() != 0 || out.contains("Statement failed")) {
            qWarning() << out;
            return QString();
        }
        return dsn;
    }

    void setup(db::Connection &c, const QString &dsn)
    {
        c.setDatabase(dsn);
        c.setUser(QStringLiteral("SYSDBA"));
        c.setPassword(password());
    }

    db::Connection &shared(std::map<QString, std::unique_ptr<db::Connection>> &pool, const QString &dsn)
    {
        std::unique_ptr<db::Connection> &c = pool[dsn];
        if (!c) {
            c = std::make_unique<db::Connection>();
            setup(*c, dsn);
        }
        return *c;
    }
    db::Connection &subject(const QString &dsn) { return shared(m_subjects, dsn); }

    // Server-side text of one value (independent of our conversions), read
    // in a transaction of its own on a connection apart from the test's.
    QString serverText(const QString &dsn, const QString &sql)
    {
        db::Connection &c = shared(m_checkers, dsn);
        QString text;
        {
            db::Query q(c);
            q.addSql(sql);
            q.open();
            text = q.eof() ? QStringLiteral("<none>") : (q.field(0).isNull() ? QStringLiteral("<null>") : q.field(0).asString());
        }
        c.commit();
        return text;
    }

    void exec(const QString &dsn, const QString &sql)
    {
        db::Connection &c = shared(m_checkers, dsn);
        db::Query q(c);
        q.addSql(sql);
        q.execSql();
    }

    static QString localized(QString canonical)
    {
        // '.' marks the decimal point in the table below; '-' the minus sign
        const QLocale l = QLocale::system();
        QString out;
        for (QChar ch : canonical) {
            if (ch == QLatin1Char('.'))
                out += l.decimalPoint();
            else if (ch == QLatin1Char('-'))
                out += l.negativeSign();
            else
                out += ch;
        }
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0777);
        m_w1252 = createDb(QStringLiteral("w1252"), QStringLiteral("WIN1252"));
        QVERIFY2(!m_w1252.isEmpty(), "cannot create the WIN1252 database");
        m_utf8 = createDb(QStringLiteral("utf8"), QStringLiteral("UTF8"));
        QVERIFY2(!m_utf8.isEmpty(), "cannot create the UTF8 database");
    }

    void cleanupTestCase()
    {
        m_subjects.clear();
        m_checkers.clear();
    }

    void cleanup()
    {
        for (const QString &dsn : {m_w1252, m_utf8}) {
            try {
                db::Connection &c = shared(m_checkers, dsn);
                c.commit();   // a check that failed half-way
                db::Query q(c);
                for (const char *t : {"TIPOS", "SEMPK", "NUMS", "LARGA"}) {
                    q.setSql({QStringLiteral("DELETE FROM ") + QLatin1String(t)});
                    q.execSql();
                }
            } catch (const db::Error &e) {
                qWarning("cleanup: %s", qPrintable(e.message()));
            }
        }
    }

    // ------------------------------------------------------------ text forms
    void textForms()
    {
        const QString lang = QLocale::system().name();
        const QDate d(2024, 1, 31);
        if (lang == QLatin1String("pt_BR")) {
            QCOMPARE(db::text::fromDate(d), QStringLiteral("31/01/2024"));
            QCOMPARE(db::text::fromTime(QTime(13, 5, 7)), QStringLiteral("13:05:07"));
            QCOMPARE(db::text::fromDouble(12.5), QStringLiteral("12,5"));
        } else if (lang == QLatin1String("en_US")) {
            QCOMPARE(db::text::fromDate(d), QStringLiteral("1/31/2024"));
            QCOMPARE(db::text::fromTime(QTime(13, 5, 7)), QStringLiteral("1:05:07 PM"));
            QCOMPARE(db::text::fromDouble(12.5), QStringLiteral("12.5"));
        }
        QVERIFY(db::text::shortDateFormat().contains(QLatin1String("yyyy")));
        QVERIFY(!db::text::longTimeFormat().contains(QLatin1Char('t')));
        QDate back;
        QVERIFY(db::text::toDate(db::text::fromDate(d), &back));
        QCOMPARE(back, d);
        QTime t;
        QVERIFY(db::text::toTime(db::text::fromTime(QTime(23, 59, 58, 250)), &t));
        QCOMPARE(t, QTime(23, 59, 58, 250));
        QDateTime dt;
        QVERIFY(db::text::toDateTime(db::text::fromDateTime(QDateTime(d, QTime(0, 0, 1))), &dt));
        QCOMPARE(dt, QDateTime(d, QTime(0, 0, 1)));
        QVERIFY(db::text::toDateTime(db::text::fromDate(d), &dt));
        QCOMPARE(dt, QDateTime(d, QTime(0, 0)));
        if (lang == QLatin1String("pt_BR")) {
            // "12.5" is not a number under Brazilian settings (the point groups thousands)
            db::Connection c;
            setup(c, m_utf8);
            db::Query q(c);
            q.addSql(QStringLiteral("SELECT * FROM TIPOS"));
            q.open();
            q.append();
            QVERIFY_THROWS_EXCEPTION(db::Error, q.field(QStringLiteral("C_N152")).setAsString(QStringLiteral("12.5")));
            q.field(QStringLiteral("C_N152")).setAsString(QStringLiteral("1.234,5"));
            QCOMPARE(q.field(QStringLiteral("C_N152")).asString(), QStringLiteral("1234,5"));
            q.cancel();
        }
        double x;
        QVERIFY(db::text::toDouble(db::text::fromDouble(0.1), &x));
        QCOMPARE(x, 0.1);
    }

    // A number into a decimal column stores what its shortest text would
    // (rounded half away from zero); what does not fit is refused either way.
    void decimalFromFloat()
    {
        db::Connection c;
        setup(c, m_utf8);
        db::Query q(c);
        q.addSql(QStringLiteral("SELECT * FROM TIPOS"));
        q.open();
        q.append();
        const double xs[] = {0.0, -0.0, 0.125, -0.125, 2.675, 1.005, 0.1 + 0.2, 99.995, -99.995, 1234567.891,
                             0.00001, -0.00049, 0.0005, 123456789012.345, 1e15, 7.0, -7.5, 5e-324};
        for (const char *col : {"C_N41", "C_N92", "C_N152", "C_N183", "C_D104"}) {
            db::Field f = q.field(QLatin1String(col));
            for (double x : xs) {
                QString viaTexto, erroTexto;
                try {
                    f.setAsString(db::text::fromDouble(x));
                    viaTexto = f.asString();
                } catch (const db::Error &e) {
                    erroTexto = e.message();
                }
                f.clear();
                try {
                    f.setAsFloat(x);
                    QVERIFY2(erroTexto.isEmpty(), qPrintable(QStringLiteral("%1 %2 accepted").arg(QLatin1String(col)).arg(x)));
                    QCOMPARE(f.asString(), viaTexto);
                } catch (const db::Error &) {
                    QVERIFY2(!erroTexto.isEmpty(), qPrintable(QStringLiteral("%1 %2 refused").arg(QLatin1String(col)).arg(x)));
                }
                f.clear();
            }
        }
        QCOMPARE((q.field(QStringLiteral("C_N152")).setAsFloat(2.675), q.field(QStringLiteral("C_N152")).asString()),
                 db::text::fromDouble(2.68));
        QCOMPARE((q.field(QStringLiteral("C_N152")).setAsFloat(-0.125), q.field(QStringLiteral("C_N152")).asString()),
                 db::text::fromDouble(-0.13));
        q.cancel();
    }

    // ------------------------------------------------- every type as text
    void roundTrip_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("input");       // '.' decimal point, '-' minus
        QTest::addColumn<QString>("server");      // CAST(column AS VARCHAR) on the server, "" to skip
        QTest::addColumn<QString>("readBack");    // expected asString ('.' / '-' localized)

        QTest::newRow("smallint min") << "C_SMALL" << "-32768" << "-32768" << "-32768";
        QTest::newRow("smallint max") << "C_SMALL" << "32767" << "32767" << "32767";
        QTest::newRow("integer") << "C_INT" << "-2147483648" << "-2147483648" << "-2147483648";
        QTest::newRow("bigint max") << "C_BIG" << "9223372036854775807" << "9223372036854775807" << "9223372036854775807";
        QTest::newRow("bigint min") << "C_BIG" << "-9223372036854775808" << "-9223372036854775808" << "-9223372036854775808";
        QTest::newRow("numeric(4,1)") << "C_N41" << "-999.9" << "-999.9" << "-999.9";
        QTest::newRow("numeric(9,2) int") << "C_N92" << "3" << "3.00" << "3";
        QTest::newRow("numeric(9,2)") << "C_N92" << "1234567.89" << "1234567.89" << "1234567.89";
        QTest::newRow("numeric(15,2) 12.5") << "C_N152" << "12.5" << "12.50" << "12.5";
        QTest::newRow("numeric(15,2) -0.01") << "C_N152" << "-0.01" << "-0.01" << "-0.01";
        QTest::newRow("numeric(15,2) big") << "C_N152" << "9999999999999.99" << "9999999999999.99" << "9999999999999.99";
        QTest::newRow("numeric(15,2) rounds") << "C_N152" << "1.005" << "1.01" << "1.01";
        QTest::newRow("numeric(18,3) exact") << "C_N183" << "123456789012345.678" << "123456789012345.678" << "123456789012345.678";
        QTest::newRow("numeric(18,3) -0.001") << "C_N183" << "-0.001" << "-0.001" << "-0.001";
        QTest::newRow("decimal(10,4)") << "C_D104" << "0.0001" << "0.0001" << "0.0001";
        QTest::newRow("float 0.1") << "C_FLOAT" << "0.1" << "" << "0.1";
        QTest::newRow("float 3.4028235e+38") << "C_FLOAT" << "3.4028235e+38" << "" << "340282346638528859811704183484516925440";
        QTest::newRow("double 0.1") << "C_DOUBLE" << "0.1" << "" << "0.1";
        QTest::newRow("double 1/3") << "C_DOUBLE" << "0.3333333333333333" << "" << "0.3333333333333333";
        QTest::newRow("double 1e+20") << "C_DOUBLE" << "1e+20" << "" << "100000000000000000000";
        QTest::newRow("double -1.5e-07") << "C_DOUBLE" << "-1.5e-07" << "" << "-0.00000015";
        QTest::newRow("double 12345.678") << "C_DOUBLE" << "12345.678" << "" << "12345.678";
        QTest::newRow("char") << "C_CHAR" << "abc" << "abc       " << "abc";
        QTest::newRow("varchar accented") << "C_VC" << QString::fromUtf8("Ação Çédula ÑÜ") << QString::fromUtf8("Ação Çédula ÑÜ")
                                          << QString::fromUtf8("Ação Çédula ÑÜ");
        QTest::newRow("varchar empty") << "C_VC" << "" << "" << "";
        QTest::newRow("varchar quote") << "C_VC" << "O'Brien \"x\"" << "O'Brien \"x\"" << "O'Brien \"x\"";
        QTest::newRow("blob text") << "C_BLOB" << QString::fromUtf8("Linha 1 à é\nLinha 2 ©") << ""
                                   << QString::fromUtf8("Linha 1 à é\nLinha 2 ©");
        QTest::newRow("boolean true") << "C_BOOL" << "True" << "TRUE" << "True";
        QTest::newRow("boolean false") << "C_BOOL" << "False" << "FALSE" << "False";
    }

    void roundTrip()
    {
        QFETCH(QString, column);
        QFETCH(QString, input);
        QFETCH(QString, server);
        QFETCH(QString, readBack);
        for (const QString &dsn : {m_w1252, m_utf8}) {
            db::Connection &c = subject(dsn);
            db::Query q(c);
            q.addSql(QStringLiteral("SELECT * FROM TIPOS WHERE 1=2"));
            q.open();
            QVERIFY(q.eof());
            q.append();
            q.field(QStringLiteral("id")).setAsInteger(1);
            q.field(column).setAsString(localized(input));
            q.post();
            QCOMPARE(q.field(column).asString(), localized(readBack));   // buffer
            db::Query r(c);
            r.addSql(QStringLiteral("SELECT * FROM TIPOS WHERE ID = 1"));
            r.open();
            QVERIFY(!r.eof());
            QCOMPARE(r.field(column).asString(), localized(readBack));
            // the text copies into another row unchanged
            q.append();
            q.field(QStringLiteral("ID")).setAsInteger(2);
            q.field(column).setAsString(r.field(column).asString());
            q.post();
            if (!server.isEmpty()) {
                QCOMPARE(serverText(dsn, QStringLiteral("SELECT CAST(%1 AS VARCHAR(100)) FROM TIPOS WHERE ID = 1").arg(column)), server);
                QCOMPARE(serverText(dsn, QStringLiteral("SELECT CAST(%1 AS VARCHAR(100)) FROM TIPOS WHERE ID = 2").arg(column)), server);
            } else {
                QCOMPARE(serverText(dsn, QStringLiteral("SELECT IIF(A.%1 = B.%1, 'same', 'differ') FROM TIPOS A JOIN TIPOS B ON B.ID = 2 WHERE A.ID = 1").arg(column)),
                         QStringLiteral("same"));
            }
            exec(dsn, QStringLiteral("DELETE FROM TIPOS"));
        }
    }

    void temporal_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QDateTime>("value");
        QTest::addColumn<QString>("server");
        QTest::newRow("date") << "C_DATE" << QDateTime(QDate(2024, 1, 31), QTime(0, 0)) << "2024-01-31";
        QTest::newRow("date old") << "C_DATE" << QDateTime(QDate(1900, 3, 1), QTime(0, 0)) << "1900-03-01";
        QTest::newRow("time") << "C_TIME" << QDateTime(QDate(2000, 1, 1), QTime(13, 45, 7)) << "13:45:07.0000";
        QTest::newRow("time midnight") << "C_TIME" << QDateTime(QDate(2000, 1, 1), QTime(0, 0, 0)) << "00:00:00.0000";
        QTest::newRow("time ms") << "C_TIME" << QDateTime(QDate(2000, 1, 1), QTime(8, 1, 2, 250)) << "08:01:02.2500";
        QTest::newRow("timestamp") << "C_TS" << QDateTime(QDate(2024, 12, 15), QTime(23, 59, 59)) << "2024-12-15 23:59:59.0000";
        QTest::newRow("timestamp ms") << "C_TS" << QDateTime(QDate(2024, 2, 29), QTime(1, 2, 3, 45)) << "2024-02-29 01:02:03.0450";
    }

    void temporal()
    {
        QFETCH(QString, column);
        QFETCH(QDateTime, value);
        QFETCH(QString, server);
        QString text;
        if (column == QLatin1String("C_DATE"))
            text = db::text::fromDate(value.date());
        else if (column == QLatin1String("C_TIME"))
            text = db::text::fromTime(value.time());
        else
            text = db::text::fromDateTime(value);
        for (const QString &dsn : {m_w1252, m_utf8}) {
            db::Connection &c = subject(dsn);
            db::Query q(c);
            q.addSql(QStringLiteral("SELECT * FROM TIPOS WHERE 1=2"));
            q.open();
            q.append();
            q.field(QStringLiteral("ID")).setAsInteger(1);
            q.field(column).setAsString(text);
            q.post();
            q.append();
            q.field(QStringLiteral("ID")).setAsInteger(2);
            q.field(column).setAsDateTime(value);
            q.post();
            QCOMPARE(serverText(dsn, QStringLiteral("SELECT CAST(%1 AS VARCHAR(40)) FROM TIPOS WHERE ID = 1").arg(column)), server);
            QCOMPARE(serverText(dsn, QStringLiteral("SELECT CAST(%1 AS VARCHAR(40)) FROM TIPOS WHERE ID = 2").arg(column)), server);
            db::Query r(c);
            r.addSql(QStringLiteral("SELECT * FROM TIPOS ORDER BY ID"));
            r.open();
            QCOMPARE(r.field(column).asString(), text);
            if (column != QLatin1String("C_TIME"))
                QCOMPARE(r.field(column).asDateTime(), value);
            else
                QCOMPARE(r.field(column).asDateTime().time(), value.time());
            exec(dsn, QStringLiteral("DELETE FROM TIPOS"));
        }
    }

    void nullsAndEmptyText()
    {
        db::Connection c;
        setup(c, m_utf8);
        db::Query q(c);
        q.addSql(QStringLiteral("SELECT * FROM TIPOS"));
        q.open();
        q.append();
        q.field(QStringLiteral("ID")).setAsString(QStringLiteral("7"));
        for (const char *col : {"C_SMALL", "C_INT", "C_BIG", "C_N152", "C_FLOAT", "C_DOUBLE", "C_DATE", "C_TIME", "C_TS", "C_BOOL"})
            q.field(QLatin1String(col)).setAsString(QString());
        q.field(QStringLiteral("C_VC")).setAsString(QString());
        q.field(QStringLiteral("C_DEF")).clear();
        q.post();
        QCOMPARE(serverText(m_utf8, QStringLiteral("SELECT COUNT(*) FROM TIPOS WHERE C_SMALL IS NULL AND C_INT IS NULL AND C_BIG IS NULL "
                                                   "AND C_N152 IS NULL AND C_FLOAT IS NULL AND C_DOUBLE IS NULL AND C_DATE IS NULL "
                                                   "AND C_TIME IS NULL AND C_TS IS NULL AND C_BOOL IS NULL AND C_DEF IS NULL")),
                 QStringLiteral("1"));
        QCOMPARE(serverText(m_utf8, QStringLiteral("SELECT IIF(C_VC = '', 'empty', 'other') FROM TIPOS")), QStringLiteral("empty"));
        db::Query r(c);
        r.addSql(QStringLiteral("SELECT * FROM TIPOS"));
        r.open();
        QVERIFY(r.field(QStringLiteral("C_INT")).isNull());
        QCOMPARE(r.field(QStringLiteral("C_INT")).asString(), QString());
        QCOMPARE(r.field(QStringLiteral("C_INT")).asInteger(), 0);
        QCOMPARE(r.field(QStringLiteral("C_DOUBLE")).asFloat(), 0.0);
        QVERIFY(r.field(QStringLiteral("C_BLOB")).isNull());
        QVERIFY(!r.field(QStringLiteral("C_VC")).isNull());
        QVERIFY(r.displayIsNull(0, r.fieldIndex(QStringLiteral("C_TS"))));
        exec(m_utf8, QStringLiteral("DELETE FROM TIPOS"));
    }

    void truncationAndConversionErrors()
    {
        const QString longText = QString::fromUtf8("ÁÉÍÓÚáéíóúÃÕçÇàÀâÊôÜü123456789");   // 30 characters
        for (const QString &dsn : {m_w1252, m_utf8}) {
            db::Connection c;
            setup(c, dsn);
            db::Query q(c);
            q.addSql(QStringLiteral("SELECT ID, C_VC, C_CHAR, C_INT, C_DATE, C_N152 FROM TIPOS"));
            q.open();
            QCOMPARE(q.field(QStringLiteral("C_VC")).dataSize(), 20);
            QCOMPARE(q.field(QStringLiteral("C_CHAR")).dataSize(), 10);
            QVERIFY(q.field(QStringLiteral("C_VC")).isText());
            QVERIFY(!q.field(QStringLiteral("C_INT")).isText());
            q.append();
            q.field(QStringLiteral("ID")).setAsInteger(1);
            q.field(QStringLiteral("C_VC")).setAsString(longText);
            q.field(QStringLiteral("C_CHAR")).setAsString(longText);
            q.field(QStringLiteral("C_INT")).setAsString(QStringLiteral("5"));
            try {
                q.field(QStringLiteral("C_INT")).setAsString(QStringLiteral("abc"));
                QFAIL("no error for a non-number");
            } catch (const db::Error &e) {
                QVERIFY2(e.message().contains(QLatin1String("C_INT")) && e.message().contains(QLatin1String("abc")),
                         qPrintable(e.message()));
            }
            QCOMPARE(q.field(QStringLiteral("C_INT")).asString(), QStringLiteral("5"));   // kept
            QVERIFY_THROWS_EXCEPTION(db::Error, q.field(QStringLiteral("C_DATE")).setAsString(QStringLiteral("31/31/2024x")));
            QVERIFY_THROWS_EXCEPTION(db::Error, q.field(QStringLiteral("C_N152")).setAsString(QStringLiteral("1x")));
            q.post();
            QCOMPARE(q.field(QStringLiteral("C_VC")).asString(), longText.left(20));
            QCOMPARE(serverText(dsn, QStringLiteral("SELECT C_VC FROM TIPOS")), longText.left(20));
            QCOMPARE(serverText(dsn, QStringLiteral("SELECT CHAR_LENGTH(C_VC) FROM TIPOS")), QStringLiteral("20"));
            QCOMPARE(serverText(dsn, QStringLiteral("SELECT C_CHAR FROM TIPOS")), longText.left(10));
            QCOMPARE(serverText(dsn, QStringLiteral("SELECT C_INT FROM TIPOS")), QStringLiteral("5"));
            exec(dsn, QStringLiteral("DELETE FROM TIPOS"));
        }
    }

    void accentedTextAcrossCharsets()
    {
        const QString accented = QString::fromUtf8("João Ávila — Açúcar & Pão ç ñ ü ©");
        db::Connection src, dst;
        setup(src, m_w1252);
        setup(dst, m_utf8);
        exec(m_w1252, QStringLiteral("INSERT INTO TIPOS (ID, C_VC, C_BLOB) VALUES (1, '%1', '%2')").arg(accented.left(20), accented));
        db::Query s(src), d(dst);
        s.addSql(QStringLiteral("SELECT * FROM TIPOS"));
        s.open();
        QCOMPARE(s.field(QStringLiteral("C_VC")).asString(), accented.left(20));
        QCOMPARE(s.field(QStringLiteral("C_BLOB")).asString(), accented);
        d.addSql(QStringLiteral("SELECT * FROM TIPOS WHERE 1=2"));
        d.open();
        d.append();
        for (int i = 0; i < s.fieldCount(); ++i)
            d.field(s.fieldName(i)).setAsString(s.field(i).asString());
        d.post();
        QCOMPARE(serverText(m_utf8, QStringLiteral("SELECT C_VC FROM TIPOS")), accented.left(20));
        QCOMPARE(serverText(m_utf8, QStringLiteral("SELECT C_BLOB FROM TIPOS")), accented);
        QCOMPARE(serverText(m_utf8, QStringLiteral("SELECT C_DEF FROM TIPOS")), QStringLiteral("padrao"));
        exec(m_w1252, QStringLiteral("DELETE FROM TIPOS"));
        exec(m_utf8, QStringLiteral("DELETE FROM TIPOS"));
    }

    // ------------------------------------------------------------- editing
    void postInsertUpdateDelete()
    {
        db::Connection c;
        setup(c, m_w1252);
        int afterPosts = 0, afterOpens = 0;
        std::vector<db::QueryEvent> events;
        db::Query q(c);
        q.afterPost = [&](db::Query &) { ++afterPosts; };
        q.afterOpen = [&](db::Query &) { ++afterOpens; };
        q.addObserver([&](db::QueryEvent e) { events.push_back(e); });
        q.addSql(QStringLiteral("select * from TIPOS"));
        q.open();
        QCOMPARE(afterOpens, 1);
        QCOMPARE(q.state(), db::RecordState::Browse);
        QVERIFY(q.isEmpty());
        q.append();
        QCOMPARE(q.state(), db::RecordState::Insert);
        q.field(QStringLiteral("ID")).setAsInteger(10);
        q.field(QStringLiteral("C_VC")).setAsString(QStringLiteral("dez"));
        q.post();
        QCOMPARE(afterPosts, 1);
        QCOMPARE(q.state(), db::RecordState::Browse);
        QCOMPARE(q.recordCount(), 1);
        QCOMPARE(q.recNo(), 1);
        // unassigned columns keep the table's defaults; the buffer shows them
        QCOMPARE(q.field(QStringLiteral("C_DEF")).asString(), QStringLiteral("padrao"));
        QCOMPARE(serverText(m_w1252, QStringLiteral("SELECT C_DEF FROM TIPOS WHERE ID = 10")), QStringLiteral("padrao"));
        // automatic commit: another connection sees the row
        QCOMPARE(serverText(m_w1252, QStringLiteral("SELECT COUNT(*) FROM TIPOS")), QStringLiteral("1"));

        q.append();
        q.field(QStringLiteral("ID")).setAsInteger(20);
        q.field(QStringLiteral("C_VC")).setAsString(QStringLiteral("vinte"));
        q.post();
        q.first();
        q.insert();
        q.field(QStringLiteral("ID")).setAsInteger(5);
        q.post();
        QCOMPARE(q.recNo(), 1);
        QCOMPARE(q.field(QStringLiteral("ID")).asInteger(), 5);
        QCOMPARE(q.displayText(1, q.fieldIndex(QStringLiteral("ID"))), QStringLiteral("10"));
        QCOMPARE(q.displayText(2, q.fieldIndex(QStringLiteral("c_vc"))), QStringLiteral("vinte"));

        // update by primary key
        q.moveTo(2);
        q.edit();
        QCOMPARE(q.state(), db::RecordState::Edit);
        q.field(QStringLiteral("C_VC")).setAsString(QStringLiteral("DEZ!"));
        q.field(QStringLiteral("C_N152")).setAsString(localized(QStringLiteral("1.25")));
        q.post();
        QCOMPARE(serverText(m_w1252, QStringLiteral("SELECT C_VC || '|' || C_N152 || '|' || C_DEF FROM TIPOS WHERE ID = 10")),
                 QStringLiteral("DEZ!|1.25|padrao"));
        QCOMPARE(q.field(QStringLiteral("C_VC")).asString(), QStringLiteral("DEZ!"));
        // cancel
        q.edit();
        q.field(QStringLiteral("C_VC")).setAsString(QStringLiteral("nao"));
        q.cancel();
        QCOMPARE(q.field(QStringLiteral("C_VC")).asString(), QStringLiteral("DEZ!"));
        // delete the current row
        q.remove();
        QCOMPARE(q.recordCount(), 2);
        QCOMPARE(serverText(m_w1252, QStringLiteral("SELECT LIST(ID) FROM (SELECT ID FROM TIPOS ORDER BY ID)")), QStringLiteral("5,20"));
        QCOMPARE(q.field(QStringLiteral("ID")).asInteger(), 20);
        QVERIFY(std::find(events.begin(), events.end(), db::QueryEvent::RowsChanged) != events.end());
        QVERIFY(std::find(events.begin(), events.end(), db::QueryEvent::StateChanged) != events.end());
        // writes outside edit state fail
        QVERIFY_THROWS_EXCEPTION(db::Error, q.field(QStringLiteral("C_VC")).setAsString(QStringLiteral("x")));
        QVERIFY_THROWS_EXCEPTION(db::Error, q.post());
        q.close();
        QCOMPARE(q.state(), db::RecordState::Inactive);
        exec(m_w1252, QStringLiteral("DELETE FROM TIPOS"));
    }

    void tableWithoutKey()
    {
        exec(m_utf8, QStringLiteral("INSERT INTO SEMPK VALUES (1, 'a')"));
        exec(m_utf8, QStringLiteral("INSERT INTO SEMPK VALUES (1, 'a')"));
        exec(m_utf8, QStringLiteral("INSERT INTO SEMPK VALUES (NULL, 'b')"));
        db::Connection c;
        setup(c, m_utf8);
        db::Query q(c);
        q.addSql(QStringLiteral("SELECT * FROM SEMPK ORDER BY B, A"));
        q.open();
        q.remove();   // one of the two identical rows
        QCOMPARE(serverText(m_utf8, QStringLiteral("SELECT COUNT(*) FROM SEMPK")), QStringLiteral("2"));
        // update without a key: all old values (NULL included) identify the row
        q.first();
        while (!q.eof() && q.field(QStringLiteral("B")).asString() != QLatin1String("b"))
            q.next();
        QVERIFY(!q.eof());
        q.edit();
        q.field(QStringLiteral("B")).setAsString(QStringLiteral("c"));
        q.post();
        QCOMPARE(serverText(m_utf8, QStringLiteral("SELECT LIST(COALESCE(A, 0) || B) FROM (SELECT A, B FROM SEMPK ORDER BY B)")),
                 QStringLiteral("1a,0c"));
        exec(m_utf8, QStringLiteral("DELETE FROM SEMPK"));
    }

    void fieldNotFound()
    {
        db::Connection c;
        setup(c, m_utf8);
        db::Query q(c);
        q.addSql(QStringLiteral("SELECT ID FROM TIPOS"));
        q.open();
        QCOMPARE(q.fieldIndex(QStringLiteral("NOPE")), -1);
        try {
            q.field(QStringLiteral("NOPE"));
            QFAIL("no error");
        } catch (const db::Error &e) {
            QVERIFY2(e.message().contains(QLatin1String("NOPE")), qPrintable(e.message()));
        }
    }

    // ----------------------------------------------------------- statements
    void namedParameters()
    {
        db::Connection c;
        setup(c, m_utf8);
        db::Query q(c);
        q.setSql({QStringLiteral("INSERT INTO NUMS (ID, V) VALUES (:Id, :v)")});
        QCOMPARE(q.paramCount(), 2);
        for (int i = 1; i <= 3; ++i) {
            q.param(QStringLiteral("ID")).setAsInteger(i);
            q.param(QStringLiteral("V")).setAsString(QStringLiteral("v:%1").arg(i));
            q.execSql();
            QCOMPARE(q.rowsAffected(), 1);
        }
        q.clearSql();
        q.addSql(QStringLiteral("UPDATE NUMS SET V = :V || ':not' -- :comment"));
        q.addSql(QStringLiteral("WHERE ID >= :id AND V <> ':id' /* :x */ AND ID <= :ID"));
        QCOMPARE(q.paramCount(), 2);
        q.param(QStringLiteral("v")).setAsString(QStringLiteral("w"));
        q.param(QStringLiteral("id")).setAsInteger(2);
        q.execSql();
        QCOMPARE(q.rowsAffected(), 1);
        QCOMPARE(serverText(m_utf8, QStringLiteral("SELECT V FROM NUMS WHERE ID = 2")), QStringLiteral("w:not"));
        QVERIFY_THROWS_EXCEPTION(db::Error, q.param(QStringLiteral("missing")));
        // a parameter of a SELECT
        q.setSql({QStringLiteral("SELECT * FROM NUMS WHERE ID > :MIN ORDER BY ID")});
        q.param(QStringLiteral("min")).setAsString(QStringLiteral("1"));
        q.open();
        QCOMPARE(q.field(QStringLiteral("ID")).asInteger(), 2);
        q.fetchAll();
        QCOMPARE(q.recordCount(), 2);
        // In an EXECUTE BLOCK only the input list takes parameters; ":NAME"
        // in its body is the block's variable (with or without an input list).
        q.setSql({QStringLiteral("EXECUTE BLOCK (ID INTEGER = :ID, V VARCHAR(10) = :V) AS"),
                  QStringLiteral("DECLARE X VARCHAR(20); BEGIN X = :V || ':x';"),
                  QStringLiteral("  DELETE FROM NUMS WHERE ID = :ID; INSERT INTO NUMS (ID, V) VALUES (:ID, :X); END")});
        QCOMPARE(q.paramCount(), 2);
        q.param(QStringLiteral("ID")).setAsInteger(3);
        q.param(QStringLiteral("V")).setAsString(QStringLiteral("b"));
        q.execSql();
        QCOMPARE(serverText(m_utf8, QStringLiteral("SELECT V FROM NUMS WHERE ID = 3")), QStringLiteral("b:x"));
        q.setSql({QStringLiteral("EXECUTE BLOCK AS DECLARE I INTEGER = 4; BEGIN DELETE FROM NUMS WHERE ID < :I; END")});
        QCOMPARE(q.paramCount(), 0);
        q.execSql();
        QCOMPARE(serverText(m_utf8, QStringLiteral("SELECT COUNT(*) FROM NUMS")), QStringLiteral("0"));
        exec(m_utf8, QStringLiteral("DELETE FROM NUMS"));
    }


    void rowsReadableAfterCommit()
    {
        db::Connection c;
        setup(c, m_utf8);
        db::Query ins(c);
        ins.addSql(QStringLiteral("INSERT INTO NUMS (ID, V) VALUES (:ID, :V)"));
        ins.setArraySize(500);
        for (int i = 0; i < 500; ++i) {
            ins.param(QStringLiteral("ID"), i).setAsInteger(i + 1);
            ins.param(QStringLiteral("V"), i).setAsString(QString::number(i + 1));
        }
        ins.execute(500);
        db::Query q(c);
        q.addSql(QStringLiteral("SELECT * FROM NUMS ORDER BY ID"));
        q.open();
        QCOMPARE(q.recNo(), 1);
        QVERIFY(q.recordCount() < 500);
        c.commit();
        c.commit();   // harmless
        int n = 0;
        while (!q.eof()) {
            ++n;
            QCOMPARE(q.field(QStringLiteral("V")).asInteger(), qint64(n));
            q.next();
        }
        QCOMPARE(n, 500);
        QCOMPARE(q.recordCount(), 500);
        // rollback likewise keeps results readable
        db::Query q2(c);
        q2.addSql(QStringLiteral("SELECT * FROM NUMS ORDER BY ID"));
        q2.open();
        c.rollback();
        q2.fetchAll();
        QCOMPARE(q2.recordCount(), 500);
        // disconnect too
        db::Query q3(c);
        q3.addSql(QStringLiteral("SELECT * FROM NUMS ORDER BY ID"));
        q3.open();
        c.disconnect();
        QVERIFY(!c.connected());
        QCOMPARE(q3.recordCount(), 500);
        // automatic connect
        c.commit();
        QVERIFY(c.connected());
        q3.close();
        q3.open();
        QCOMPARE(q3.field(QStringLiteral("ID")).asInteger(), 1);
        exec(m_utf8, QStringLiteral("DELETE FROM NUMS"));
    }

    void unitOfWork()
    {
        db::Connection c;
        setup(c, m_utf8);
        db::Query q(c);
        c.startTransaction();
        QVERIFY(c.inTransaction());
        q.addSql(QStringLiteral("INSERT INTO NUMS (ID, V) VALUES (1, 'x')"));
        q.execSql();
        QCOMPARE(serverText(m_utf8, QStringLiteral("SELECT COUNT(*) FROM NUMS")), QStringLiteral("0"));   // not committed
        c.rollback();
        QVERIFY(!c.inTransaction());
        QCOMPARE(serverText(m_utf8, QStringLiteral("SELECT COUNT(*) FROM NUMS")), QStringLiteral("0"));
        // savepoints and commit of a unit
        c.startTransaction();
        q.execSql();
        c.savepoint(QStringLiteral("um"));
        q.setSql({QStringLiteral("INSERT INTO NUMS (ID, V) VALUES (2, 'y')")});
        q.execSql();
        c.rollbackToSavepoint(QStringLiteral("um"));
        c.commitTransaction();
        QCOMPARE(serverText(m_utf8, QStringLiteral("SELECT LIST(ID) FROM NUMS")), QStringLiteral("1"));
        // disconnect rolls back an unfinished unit, commits automatic work
        c.startTransaction();
        q.setSql({QStringLiteral("INSERT INTO NUMS (ID, V) VALUES (3, 'z')")});
        q.execSql();
        c.disconnect();
        QCOMPARE(serverText(m_utf8, QStringLiteral("SELECT COUNT(*) FROM NUMS")), QStringLiteral("1"));
        {
            db::Connection c2;
            setup(c2, m_utf8);
            db::Query q2(c2);
            c2.startTransaction();
            q2.addSql(QStringLiteral("INSERT INTO NUMS (ID, V) VALUES (4, 'w')"));
            q2.execSql();
        }   // destructor rolls back
        QCOMPARE(serverText(m_utf8, QStringLiteral("SELECT COUNT(*) FROM NUMS")), QStringLiteral("1"));
        exec(m_utf8, QStringLiteral("DELETE FROM NUMS"));
    }

    // A unit of work as an object: committed when asked, rolled back when it
    // goes without (an exception on the way), and quiet when the connection
    // was lost under it, whether a statement noticed first or the rollback
    // itself finds out.
    void unitOfWorkObject_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<int>("stored");
        QTest::newRow("commit") << "commit" << 2;
        QTest::newRow("exception") << "exception" << 0;
        QTest::newRow("lost, a statement notices") << "lost, noticed" << 0;
        QTest::newRow("lost, the rollback finds out") << "lost, unnoticed" << 0;
    }

    void unitOfWorkObject()
    {
        QFETCH(QString, ending);
        QFETCH(int, stored);
        struct Interrupted {};
        db::Connection c;
        setup(c, m_utf8);
        db::Query q(c);
        q.addSql(QStringLiteral("INSERT INTO NUMS (ID, V) VALUES (:ID, 'u')"));
        try {
            db::UnitOfWork uow(c);
            QVERIFY(c.inTransaction());
            QVERIFY_THROWS_EXCEPTION(db::Error, db::UnitOfWork{c});   // no nesting
            for (int id : {1, 2}) {
                q.param(QStringLiteral("ID")).setAsInteger(id);
                q.execSql();
            }
            if (ending.startsWith(QLatin1String("lost"))) {
                db::Query who(c);
                who.addSql(QStringLiteral("SELECT CURRENT_CONNECTION FROM RDB$DATABASE"));
                who.open();
                exec(m_utf8, QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = %1").arg(who.field(0).asString()));
                if (ending == QLatin1String("lost, noticed")) {
                    QVERIFY_THROWS_EXCEPTION(db::Error, q.execSql());
                    QVERIFY(!c.inTransaction());
                }
                throw Interrupted();
            }
            if (ending == QLatin1String("exception"))
                throw Interrupted();
            uow.commit();
            QVERIFY(uow.finished());
            QVERIFY(!c.inTransaction());
        } catch (const Interrupted &) {
        }
        QVERIFY(!c.inTransaction());
        QCOMPARE(serverText(m_utf8, QStringLiteral("SELECT COUNT(*) FROM NUMS")), QString::number(stored));
        // the connection goes on with automatic work
        q.param(QStringLiteral("ID")).setAsInteger(3);
        q.execSql();
        QCOMPARE(serverText(m_utf8, QStringLiteral("SELECT COUNT(*) FROM NUMS WHERE ID = 3")), QStringLiteral("1"));
    }

    // A Field belongs to the result it was taken from: once its query was
    // closed or opened again, using it is an error naming what happened, not
    // a read of whatever column now has its number (or of none at all).
    void fieldOfAnEarlierResult_data()
    {
        QTest::addColumn<QString>("after");
        QTest::newRow("opened again with fewer columns") << "fewer";
        QTest::newRow("closed") << "closed";
        QTest::newRow("opened again, same text") << "same";
    }

    void fieldOfAnEarlierResult()
    {
        QFETCH(QString, after);
        exec(m_utf8, QStringLiteral("INSERT INTO NUMS (ID, V) VALUES (1, 'um')"));
        db::Connection &c = subject(m_utf8);
        db::Query q(c), ins(c);
        q.setSql({QStringLiteral("SELECT ID, V FROM NUMS")});
        q.open();
        const db::Field v = q.field(QStringLiteral("V"));
        QCOMPARE(v.asString(), QStringLiteral("um"));
        if (after == QLatin1String("fewer")) {
            q.setSql({QStringLiteral("SELECT ID FROM NUMS")});
            q.open();
        } else {
            q.close();
            if (after == QLatin1String("same"))
                q.open();
        }
        try {
            v.asString();
            QFAIL("a Field of an earlier result was read");
        } catch (const db::Error &e) {
            QVERIFY2(e.message().contains(QLatin1String("closed or opened again")), qPrintable(e.message()));
        }
        QVERIFY_THROWS_EXCEPTION(db::Error, v.isNull());
        QVERIFY_THROWS_EXCEPTION(db::Error, v.asInteger());
        QVERIFY_THROWS_EXCEPTION(db::Error, v.name());
        ins.setSql({QStringLiteral("INSERT INTO NUMS (ID, V) VALUES (2, :V)")});
        QVERIFY_THROWS_EXCEPTION(db::Error, ins.param(QStringLiteral("V")).setFromField(v));
        if (q.active())
            QCOMPARE(q.field(0).asInteger(), qint64(1));   // a Field taken anew reads
    }

    void compactBuffer()
    {
        // 100 000 rows of 40 columns read into memory stay well under 3 KB a row
        auto rssKb = [] {
            QFile f(QStringLiteral("/proc/self/status"));
            if (!f.open(QIODevice::ReadOnly))
                return -1L;
            for (const QByteArray &l : f.readAll().split('\n'))
                if (l.startsWith("VmRSS:"))
                    return l.mid(6).trimmed().split(' ').value(0).toLong();
            return -1L;
        };
        QStringList exprs;
        for (int k = 0; k < 8; ++k) {
            exprs << QStringLiteral("CAST('Nome do cliente com acentuação ' || A.RDB$TYPE || '-' || B.RDB$TYPE AS VARCHAR(100)) V%1").arg(k)
                  << QStringLiteral("CAST(A.RDB$TYPE * 1000 + B.RDB$TYPE AS INTEGER) I%1").arg(k)
                  << QStringLiteral("CAST(A.RDB$TYPE / 7.0 AS NUMERIC(15,2)) N%1").arg(k)
                  << QStringLiteral("CAST(DATEADD(A.RDB$TYPE DAY TO DATE '2024-01-01') AS DATE) D%1").arg(k)
                  << QStringLiteral("CAST(B.RDB$TYPE / 3.0 AS DOUBLE PRECISION) F%1").arg(k);
        }
        db::Connection c;
        setup(c, m_utf8);
        db::Query q(c);
        q.addSql(QStringLiteral("SELECT ") + exprs.join(QStringLiteral(", ")));
        q.addSql(QStringLiteral("FROM RDB$TYPES A CROSS JOIN RDB$TYPES B CROSS JOIN RDB$TYPES C ROWS 100000"));
        const long before = rssKb();
        QElapsedTimer t;
        t.start();
        q.open();
        q.fetchAll();
        const long after = rssKb();
        QCOMPARE(q.recordCount(), 100000);
        const double perRow = (after - before) * 1024.0 / q.recordCount();
        qInfo("100000 rows x %d columns: %lld ms, %.0f bytes a row", int(exprs.size()), t.elapsed(), perRow);
        QVERIFY2(perRow < 3000, qPrintable(QString::number(perRow)));
        q.moveTo(99999);
        QVERIFY(q.field(QStringLiteral("V7")).asString().startsWith(QString::fromUtf8("Nome do cliente com acentuação ")));
    }

    void queryOutlivesConnection()
    {
        auto c = std::make_unique<db::Connection>();
        setup(*c, m_utf8);
        db::Query q(*c);
        q.addSql(QStringLiteral("SELECT * FROM RDB$DATABASE"));
        q.open();
        QCOMPARE(q.recordCount(), 1);
        c.reset();
        QCOMPARE(q.recordCount(), 1);   // rows stay readable
        QVERIFY_THROWS_EXCEPTION(db::Error, q.open());
        q.close();
    }

    void lostConnection()
    {
        db::Connection c;
        setup(c, m_utf8);
        db::Query q(c);
        q.addSql(QStringLiteral("SELECT CURRENT_CONNECTION FROM RDB$DATABASE"));
        q.open();
        const QString id = q.field(0).asString();
        q.close();
        c.commit();
        exec(m_utf8, QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = %1").arg(id));
        QVERIFY_THROWS_EXCEPTION(db::Error, q.open());
        QVERIFY(!c.connected());   // the layer noticed
        q.open();                  // automatic connect again
        QVERIFY(c.connected());
        QVERIFY(q.field(0).asString() != id);
    }

    // ----------------------------------------------------------- connecting
    void connectFailureCarriesFirebirdMessage()
    {
        db::Connection c;
        c.setDatabase(QStringLiteral("127.0.0.1:") + m_dir.path() + QStringLiteral("/missing.fdb"));
        c.setUser(QStringLiteral("SYSDBA"));
        c.setPassword(password());
        int afterConnect = 0;
        c.afterConnect = [&] { ++afterConnect; };
        try {
            c.connect();
            QFAIL("connected to a missing database");
        } catch (const db::Error &e) {
            QVERIFY2(e.message().contains(QLatin1String("missing.fdb")), qPrintable(e.message()));
            QVERIFY(e.gdsCode() != 0);
            QVERIFY(!e.message().contains(password()));
        }
        QVERIFY(!c.connected());
        QCOMPARE(afterConnect, 0);
        // wrong password: Firebird's message, never the password
        db::Connection w;
        w.setDatabase(m_utf8);
        w.setUser(QStringLiteral("SYSDBA"));
        w.setPassword(QStringLiteral("wrong-secret-pw"));
        try {
            w.connect();
            QFAIL("connected with a wrong password");
        } catch (const db::Error &e) {
            QVERIFY2(e.message().contains(QLatin1String("password"), Qt::CaseInsensitive), qPrintable(e.message()));
            QVERIFY(!e.message().contains(QLatin1String("wrong-secret-pw")));
        }
        // server + path form
        db::Connection s;
        s.setServer(QStringLiteral("127.0.0.1"));
        s.setDatabase(m_utf8.mid(QStringLiteral("127.0.0.1:").size()));
        s.setUser(QStringLiteral("SYSDBA"));
        s.setPassword(password());
        s.afterConnect = [&] { ++afterConnect; };
        s.connect();
        QVERIFY(s.connected());
        QCOMPARE(afterConnect, 1);
    }

    void connectRefusedAndUnresolvedFailFast()
    {
        int pumps = 0;
        for (const QString &dsn : {QStringLiteral("127.0.0.1/3059:/x/y.fdb"), QStringLiteral("sem-host.invalid:/x/y.fdb")}) {
            db::Connection c;
            c.setDatabase(dsn);
            c.setUser(QStringLiteral("SYSDBA"));
            c.setPassword(password());
            c.setPumpHook([&] { ++pumps; });
            QElapsedTimer t;
            t.start();
            try {
                c.connect();
                QFAIL("connected");
            } catch (const db::Error &e) {
                QVERIFY2(e.message().contains(QLatin1String("Unable to complete network request to host")), qPrintable(e.message()));
                QVERIFY2(e.message().contains(dsn.section(QLatin1Char(':'), 0, 0).section(QLatin1Char('/'), 0, 0)), qPrintable(e.message()));
            }
            QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
        }
    }

    void connectTimeoutAgainstSilentHost()
    {
        SilentListener silent;
        if (!silent.ok)
            QSKIP("cannot make a silent listener");
        db::Connection c;
        c.setDatabase(QStringLiteral("127.0.0.1/%1:/x/y.fdb").arg(silent.port));
        c.setUser(QStringLiteral("SYSDBA"));
        c.setPassword(password());
        c.setConnectTimeoutMs(1500);
        int pumps = 0;
        c.setPumpHook([&] { ++pumps; });
        QElapsedTimer t;
        t.start();
        try {
            c.connect();
            QFAIL("connected to a silent host");
        } catch (const db::Error &e) {
            QVERIFY2(e.message().contains(QLatin1String("Unable to complete network request to host \"127.0.0.1\"")), qPrintable(e.message()));
            QVERIFY2(e.message().contains(QLatin1String("time"), Qt::CaseInsensitive), qPrintable(e.message()));
        }
        const qint64 ms = t.elapsed();
        QVERIFY2(ms >= 1400 && ms < 5000, qPrintable(QString::number(ms)));
        QVERIFY2(pumps >= 20, qPrintable(QString::number(pumps)));   // ~every 20 ms
    }

    void connectTimeoutInNamespace()
    {
        // A host in a network namespace of our own that drops every packet.
        if (::geteuid() != 0)
            QSKIP("needs root for network namespaces");
        auto run = [](const QString &cmd) {
            return QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), cmd + QStringLiteral(" >/dev/null 2>&1")});
        };
        const QString ns = QStringLiteral("sincdb%1").arg(::getpid());
        const QString va = QStringLiteral("sdba%1").arg(::getpid() % 100000), vb = QStringLiteral("sdbb%1").arg(::getpid() % 100000);
        run(QStringLiteral("ip netns del %1").arg(ns));
        if (run(QStringLiteral("ip netns add %1").arg(ns)) != 0)
            QSKIP("network namespaces not available");
        auto cleanup = qScopeGuard([&] {
            run(QStringLiteral("ip link del %1").arg(va));
            run(QStringLiteral("ip netns del %1").arg(ns));
        });
        const bool ok = run(QStringLiteral("ip link add %1 type veth peer name %2").arg(va, vb)) == 0
                        && run(QStringLiteral("ip link set %1 netns %2").arg(vb, ns)) == 0
                        && run(QStringLiteral("ip addr add 10.213.77.1/30 dev %1 && ip link set %1 up").arg(va)) == 0
                        && run(QStringLiteral("ip netns exec %1 sh -c 'ip addr add 10.213.77.2/30 dev %2 && ip link set %2 up'").arg(ns, vb)) == 0;
        if (!ok)
            QSKIP("cannot set up a veth pair");
        // drop everything arriving in the namespace: no firewall needed, a
        // blackhole route for the answers is enough (SYN arrives, SYN-ACK is discarded)
        if (run(QStringLiteral("ip netns exec %1 ip route add blackhole 10.213.77.1/32").arg(ns)) != 0)
            QSKIP("cannot add a blackhole route in the namespace");
        db::Connection c;
        c.setDatabase(QStringLiteral("10.213.77.2:/x/y.fdb"));
        c.setUser(QStringLiteral("SYSDBA"));
        c.setPassword(password());
        c.setConnectTimeoutMs(2000);
        QElapsedTimer t;
        t.start();
        try {
            c.connect();
            QFAIL("connected to a silent host");
        } catch (const db::Error &e) {
            QVERIFY2(e.message().contains(QLatin1String("10.213.77.2")), qPrintable(e.message()));
        }
        const qint64 ms = t.elapsed();
        QVERIFY2(ms >= 1900 && ms < 6000, qPrintable(QString::number(ms)));
    }

    // ------------------------------------------------------ array execution
    void arrayTextWidths()
    {
        // text parameters are declared as wide as the rows need: short, long
        // and accented values in one call and in calls of their own
        db::Connection c;
        setup(c, m_w1252);
        db::Query q(c);
        q.addSql(QStringLiteral("INSERT INTO NUMS (ID, V) VALUES (:ID, :V)"));
        const QString full = QString::fromUtf8("çãõéíúàâêôüÇÃÕÉÍÚÀÂÊÔÜñÑäöëïÿ!");   // 30 characters
        QCOMPARE(full.size(), 30);
        auto value = [&](int id) { return full.left(1 + id % 30) + QStringLiteral("tail-cut-off"); };
        int id = 0;
        for (int n : {300, 7, 40}) {
            q.setArraySize(n);
            for (int r = 0; r < n; ++r) {
                ++id;
                q.param(QStringLiteral("ID"), r).setAsInteger(id);
                q.param(QStringLiteral("V"), r).setAsString(n == 7 ? QStringLiteral("x%1").arg(id) : value(id));
            }
            q.execute(n);
        }
        db::Query r(c);
        r.addSql(QStringLiteral("SELECT ID, V FROM NUMS ORDER BY ID"));
        r.open();
        int seen = 0;
        while (!r.eof()) {
            const int i = int(r.field(0).asInteger());
            const QString expected = (i > 300 && i <= 307) ? QStringLiteral("x%1").arg(i) : value(i).left(30);
            QCOMPARE(r.field(1).asString(), expected);
            ++seen;
            r.next();
        }
        QCOMPARE(seen, 347);
    }

    // A value copied from a field lands as its text would: the same value, the
    // same NULL, the same cut and the same error, for every pair of column types.
    void copyFromFieldMatchesText()
    {
        exec(m_w1252, QString::fromUtf8(
            "INSERT INTO TIPOS (ID, C_SMALL, C_INT, C_BIG, C_N41, C_N92, C_N152, C_N183, C_D104, C_FLOAT, C_DOUBLE,"
            " C_DATE, C_TIME, C_TS, C_CHAR, C_VC, C_BLOB, C_BOOL) VALUES (1, -7, 40000, 5000000000, -12.3, 0.05,"
            " 12345.67, -12.345, 0.0050, 0.1, 0.30000000000000004, '2021-02-03', '04:05:06.7', '2021-02-03 04:05:06',"
            " 'ação', 'Ünïcode ção 12,5', 'texto longo demais para um char de dez', TRUE)"));
        exec(m_w1252, QStringLiteral("INSERT INTO TIPOS (ID, C_VC, C_BLOB) VALUES (2, '', '  42 ')"));   // the rest NULL
        const QStringList cols = {"C_SMALL", "C_INT", "C_BIG", "C_N41", "C_N92", "C_N152", "C_N183", "C_D104",
                                  "C_FLOAT", "C_DOUBLE", "C_DATE", "C_TIME", "C_TS", "C_CHAR", "C_VC", "C_BLOB", "C_BOOL"};
        db::Connection c;
        setup(c, m_w1252);
        db::Query src(c), ins(c), back(c);
        db::Query clear(shared(m_checkers, m_w1252));
        clear.setSql({QStringLiteral("DELETE FROM TIPOS WHERE ID >= 100")});
        int compared = 0;
        for (int id : {1, 2}) {
            src.setSql({QStringLiteral("SELECT * FROM TIPOS WHERE ID = %1").arg(id)});
            src.open();
            for (const QString &from : cols) {
                const db::Field f = src.field(from);
                for (const QString &to : cols) {
                    ins.setSql({QStringLiteral("INSERT INTO TIPOS (ID, %1) VALUES (:ID, :V)").arg(to)});
                    back.setSql({QStringLiteral("SELECT %1 FROM TIPOS WHERE ID = :ID").arg(to)});
                    QString outcome[2];
                    for (int way = 0; way < 2; ++way) {
                        try {
                            ins.param(QStringLiteral("ID")).setAsInteger(100 + way);
                            if (way == 0)
                                ins.param(QStringLiteral("V")).setAsString(f.asString());
                            else
                                ins.param(QStringLiteral("V")).setFromField(f);
                            ins.execSql();
                            back.param(QStringLiteral("ID")).setAsInteger(100 + way);
                            back.open();
                            outcome[way] = back.field(0).isNull() ? QStringLiteral("<null>") : back.field(0).asString();
                        } catch (const db::Error &e) {
                            outcome[way] = QStringLiteral("error: ") + e.message();
                        }
                    }
                    back.close();
                    clear.execSql();
                    QVERIFY2(outcome[0] == outcome[1], qPrintable(QStringLiteral("row %1, %2 -> %3: text gives '%4', copy gives '%5'")
                                                                      .arg(id).arg(from, to, outcome[0], outcome[1])));
                    ++compared;
                }
            }
        }
        QCOMPARE(compared, 2 * cols.size() * cols.size());
    }

    // Rows sent in the background inside a unit of work: all of them arrive
    // with the commit; a failed group is reported by the next execute, by the
    // wait or by the commit, and the unit of work then stores nothing.
    void backgroundExecution_data()
    {
        QTest::addColumn<int>("falha");        // batch holding a duplicate key (-1: none)
        QTest::addColumn<QString>("onde");     // where the error is expected
        QTest::newRow("all arrive") << -1 << QString();
        QTest::newRow("next execute") << 1 << QStringLiteral("execute");
        QTest::newRow("wait") << 4 << QStringLiteral("wait");
        QTest::newRow("commit") << 4 << QStringLiteral("commit");
    }

    void backgroundExecution()
    {
        QFETCH(int, falha);
        QFETCH(QString, onde);
        exec(m_w1252, QStringLiteral("DELETE FROM NUMS"));
        db::Connection c;
        setup(c, m_w1252);
        db::Query q(c), other(c);
        q.addSql(QStringLiteral("INSERT INTO NUMS (ID, V) VALUES (:ID, :V)"));
        const int lote = 300, lotes = 5;
        q.setArraySize(lote);
        q.setBackgroundExecution(true);
        c.startTransaction();
        QString visto;
        try {
            for (int b = 0; b < lotes; ++b) {
                for (int r = 0; r < lote; ++r) {
                    const int id = b == falha && r == lote - 1 ? 1 : b * lote + r + 1;   // key 1 again
                    q.param(QStringLiteral("ID"), r).setAsInteger(id);
                    q.param(QStringLiteral("V"), r).setAsString(QString::fromUtf8("ação %1").arg(id));
                }
                visto = QStringLiteral("execute");
                q.execute(lote);
                if (b == 1 && falha < 0) {
                    // another statement of the connection waits for the rows in flight
                    other.setSql({QStringLiteral("SELECT COUNT(*) FROM NUMS")});
                    other.open();
                    QCOMPARE(other.field(0).asInteger(), qint64(2 * lote));
                    other.close();
                }
            }
            if (onde != QLatin1String("commit")) {
                visto = QStringLiteral("wait");
                q.waitForExecution();
            }
            visto = QStringLiteral("commit");
            c.commitTransaction();
            visto.clear();
        } catch (const db::Error &e) {
            QVERIFY2(e.message().contains(QLatin1String("PRIMARY")) || e.message().contains(QLatin1String("unique")),
                     qPrintable(e.message()));
            c.rollback();
        }
        QCOMPARE(visto, onde);
        QCOMPARE(serverText(m_w1252, QStringLiteral("SELECT COUNT(*) FROM NUMS")),
                 QString::number(falha < 0 ? lote * lotes : 0));
        if (falha < 0)
            QCOMPARE(serverText(m_w1252, QStringLiteral("SELECT V FROM NUMS WHERE ID = 1500")), QString::fromUtf8("ação 1500"));
        // outside a unit of work the rows are sent at once and committed
        q.setArraySize(1);
        q.param(QStringLiteral("ID"), 0).setAsInteger(9999);
        q.param(QStringLiteral("V"), 0).setAsString(QStringLiteral("x"));
        q.execute(1);
        QCOMPARE(serverText(m_w1252, QStringLiteral("SELECT V FROM NUMS WHERE ID = 9999")), QStringLiteral("x"));
        exec(m_w1252, QStringLiteral("DELETE FROM NUMS"));
    }

    // Text through array execution in a WIN1252 database: the letters
    // Windows-1252 keeps in 0x80..0x9F land as written, a UTF8 column takes
    // any character, and a character the column's set lacks is refused by
    // the server with the same error as a single row (whatever character set
    // the block's parameters travel in).
    void arraySingleByteText_data()
    {
        QTest::addColumn<bool>("utf8Db");
        QTest::addColumn<QString>("coluna");
        QTest::addColumn<QString>("valor");
        QTest::addColumn<bool>("recusa");
        const QString w1252 = QString::fromUtf8("€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ çÃ©ÿ");
        const QString grego = QString::fromUtf8("Ωμέγα ção");
        QTest::newRow("WIN1252 column, 0x80-0x9F") << false << "W" << w1252 << false;
        QTest::newRow("UTF8 column, Greek") << false << "U" << grego << false;
        QTest::newRow("UTF8 column, 0x80-0x9F") << false << "U" << w1252 << false;
        QTest::newRow("WIN1252 column, Greek") << false << "W" << grego << true;
        QTest::newRow("UTF8 database") << true << "W" << QString(w1252 + grego) << false;
    }

    void arraySingleByteText()
    {
        QFETCH(bool, utf8Db);
        QFETCH(QString, coluna);
        QFETCH(QString, valor);
        QFETCH(bool, recusa);
        const QString dsn = utf8Db ? m_utf8 : m_w1252;
        exec(dsn, QStringLiteral("DELETE FROM UNI"));
        db::Connection c;
        setup(c, dsn);
        db::Query q(c);
        q.addSql(QStringLiteral("INSERT INTO UNI (ID, %1) VALUES (:ID, :V)").arg(coluna));
        const int n = 60;
        auto texto = [&](int id) { return id == 37 ? valor : QString::fromUtf8("linha çã %1").arg(id); };
        q.setArraySize(n);
        for (int r = 0; r < n; ++r) {
            q.param(QStringLiteral("ID"), r).setAsInteger(r + 1);
            q.param(QStringLiteral("V"), r).setAsString(texto(r + 1));
        }
        if (recusa) {
            QString umaLinha;
            try {
                db::Query s(c);
                s.addSql(q.sqlText());
                s.param(QStringLiteral("ID")).setAsInteger(1);
                s.param(QStringLiteral("V")).setAsString(valor);
                s.execSql();
            } catch (const db::Error &e) {
                umaLinha = e.message();
            }
            QVERIFY(!umaLinha.isEmpty());
            try {
                q.execute(n);
                QFAIL("no error");
            } catch (const db::Error &e) {
                QVERIFY2(e.message().startsWith(umaLinha), qPrintable(e.message()));   // and the block's line
            }
            QCOMPARE(serverText(dsn, QStringLiteral("SELECT COUNT(*) FROM UNI")), QStringLiteral("0"));
            return;
        }
        q.execute(n);
        for (int id : {1, 36, 37, 38, n})
            QCOMPARE(serverText(dsn, QStringLiteral("SELECT %1 FROM UNI WHERE ID = %2").arg(coluna).arg(id)),
                     texto(id).left(60));
    }

    void arrayUpdateOrInsert()
    {
        db::Connection c;
        setup(c, m_w1252);
        exec(m_w1252, QStringLiteral("INSERT INTO NUMS (ID, V) VALUES (2, 'old')"));
        db::Query q(c);
        q.addSql(QStringLiteral("UPDATE OR INSERT INTO NUMS (ID, V)"));
        q.addSql(QStringLiteral("VALUES (:ID, :V || '/' || :id) MATCHING (ID);"));
        const int n = 250;
        q.setArraySize(n);
        for (int r = 0; r < n; ++r) {
            q.param(QStringLiteral("id"), r).setAsString(QString::number(r + 1));
            q.param(QStringLiteral("v"), r).setAsString(QString::fromUtf8("ã%1").arg(r));
        }
        q.execute(n);
        QCOMPARE(q.rowsAffected(), n);
        QCOMPARE(serverText(m_w1252, QStringLiteral("SELECT COUNT(*) FROM NUMS")), QString::number(n));
        QCOMPARE(serverText(m_w1252, QStringLiteral("SELECT V FROM NUMS WHERE ID = 2")), QString::fromUtf8("ã1/2"));
        QCOMPARE(serverText(m_w1252, QStringLiteral("SELECT V FROM NUMS WHERE ID = 250")), QString::fromUtf8("ã249/250"));
        // a value that does not convert names the parameter and the value
        try {
            q.param(QStringLiteral("ID"), 3).setAsString(QStringLiteral("x1"));
            QFAIL("no error");
        } catch (const db::Error &e) {
            QVERIFY2(e.message().contains(QLatin1String("ID")) && e.message().contains(QLatin1String("x1")), qPrintable(e.message()));
        }
        QVERIFY_THROWS_EXCEPTION(db::Error, q.param(QStringLiteral("ID"), n));
    }

    void arrayExecutionManyColumns()
    {
        for (const QString &dsn : {m_utf8, m_w1252}) {
            db::Connection c;
            setup(c, dsn);
            db::Query cols(c);
            cols.addSql(QStringLiteral("SELECT * FROM LARGA WHERE 1=2"));
            cols.open();
            QStringList names, marks;
            for (int i = 0; i < cols.fieldCount(); ++i) {
                names << cols.fieldName(i);
                marks << QLatin1Char(':') + cols.fieldName(i);
            }
            db::Query q(c);
            q.addSql(QStringLiteral("INSERT INTO LARGA (%1)").arg(names.join(QStringLiteral(", "))));
            q.addSql(QStringLiteral("VALUES (%1)").arg(marks.join(QStringLiteral(", "))));
            const int n = 1003;
            q.setArraySize(n);
            for (int r = 0; r < n; ++r) {
                for (int k = 0; k < names.size(); ++k) {
                    db::Param p = q.param(names[k], r);
                    if (k > 0 && (r + k) % 7 == 0) {   // NULLs spread over rows and columns
                        p.clear();
                        continue;
                    }
                    const QString &col = names[k];
                    if (col == QLatin1String("ID")) p.setAsInteger(r + 1);
                    else if (col.startsWith(QLatin1Char('I')) || (col.endsWith(QLatin1Char('1')) && col.startsWith(QLatin1Char('X')))
                             || col == QLatin1String("Y1") || col == QLatin1String("Z1")) p.setAsInteger(r * 3 + k);
                    else if (col.startsWith(QLatin1Char('N')) || (col.endsWith(QLatin1Char('2')) && !col.startsWith(QLatin1Char('V')) && !col.startsWith(QLatin1Char('C'))
                             && !col.startsWith(QLatin1Char('D')) && !col.startsWith(QLatin1Char('S')) && !col.startsWith(QLatin1Char('F')) && !col.startsWith(QLatin1Char('I'))))
                        p.setAsString(localized(QStringLiteral("%1.%2").arg(r % 90).arg(k % 10)));
                    else if (col.startsWith(QLatin1Char('F')) || col.endsWith(QLatin1Char('5'))) p.setAsFloat(r + 0.5);
                    else if (col.startsWith(QLatin1Char('D')) || col.endsWith(QLatin1Char('4'))) p.setAsDateTime(QDateTime(QDate(2024, 1, 1).addDays(r), QTime(0, 0)));
                    else if (col.startsWith(QLatin1Char('T'))) p.setAsString(db::text::fromTime(QTime(r % 24, k, 5)));
                    else if (col.startsWith(QLatin1Char('S'))) p.setAsDateTime(QDateTime(QDate(2024, 1, 1).addDays(r), QTime(r % 24, 1, 2)));
                    else if (col.startsWith(QLatin1Char('L'))) p.setAsString(r % 2 ? QStringLiteral("True") : QStringLiteral("False"));
                    else p.setAsString(QString::fromUtf8("ção-%1-%2").arg(r).arg(k));
                }
            }
            QElapsedTimer t;
            t.start();
            q.execute(n);
            const qint64 ms = t.elapsed();
            qInfo("array execution: %d rows x %d columns in %lld ms", n, int(names.size()), ms);
            QCOMPARE(serverText(dsn, QStringLiteral("SELECT COUNT(*) FROM LARGA")), QString::number(n));
            QCOMPARE(serverText(dsn, QStringLiteral("SELECT SUM(ID) FROM LARGA")), QString::number(n * (n + 1) / 2));
            // every value as given: read back through the layer and compare with the parameters' text
            db::Query r(c);
            r.addSql(QStringLiteral("SELECT * FROM LARGA ORDER BY ID"));
            r.open();
            int row = 0;
            int nulls = 0;
            while (!r.eof()) {
                for (int k = 1; k < names.size(); ++k) {
                    const bool shouldBeNull = (row + k) % 7 == 0;
                    if (shouldBeNull) {
                        ++nulls;
                        QVERIFY2(r.field(k).isNull(), qPrintable(QStringLiteral("row %1 col %2").arg(row).arg(names[k])));
                    } else {
                        QVERIFY2(!r.field(k).isNull(), qPrintable(QStringLiteral("row %1 col %2").arg(row).arg(names[k])));
                    }
                }
                const QString v2 = r.field(QStringLiteral("V2")).asString();
                if (!r.field(QStringLiteral("V2")).isNull())
                    QCOMPARE(v2, QString::fromUtf8("ção-%1-%2").arg(row).arg(names.indexOf(QStringLiteral("V2"))));
                if (!r.field(QStringLiteral("S1")).isNull())
                    QCOMPARE(r.field(QStringLiteral("S1")).asDateTime(), QDateTime(QDate(2024, 1, 1).addDays(row), QTime(row % 24, 1, 2)));
                if (!r.field(QStringLiteral("F1")).isNull())
                    QCOMPARE(r.field(QStringLiteral("F1")).asFloat(), row + 0.5);
                ++row;
                r.next();
            }
            QCOMPARE(row, n);
            QVERIFY(nulls > 0);
            r.close();
            // fewer rows than the array size, then a single row
            exec(dsn, QStringLiteral("DELETE FROM LARGA"));
            q.execute(17);
            QCOMPARE(serverText(dsn, QStringLiteral("SELECT COUNT(*) FROM LARGA")), QStringLiteral("17"));
            exec(dsn, QStringLiteral("DELETE FROM LARGA"));
            q.execute(1);
            QCOMPARE(serverText(dsn, QStringLiteral("SELECT COUNT(*) FROM LARGA")), QStringLiteral("1"));
            // a failing group leaves nothing behind in automatic mode
            exec(dsn, QStringLiteral("DELETE FROM LARGA"));
            q.param(QStringLiteral("ID"), 50).setAsInteger(1);   // duplicate key
            QVERIFY_THROWS_EXCEPTION(db::Error, q.execute(100));
            QCOMPARE(serverText(dsn, QStringLiteral("SELECT COUNT(*) FROM LARGA")), QStringLiteral("0"));
            exec(dsn, QStringLiteral("DELETE FROM LARGA"));
        }
    }
};

QTEST_GUILESS_MAIN(TestDb)
#include "test_db.moc"
