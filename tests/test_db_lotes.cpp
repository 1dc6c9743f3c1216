// Tests of the database access layer (src/db/db.h) against the local
// Firebird server: connecting and array execution. Run under
// LC_ALL=pt_BR.UTF-8 and LC_ALL=en_US.UTF-8.
#include "support/basedb.h"
#include "support/rede.h"

// Checks connections and queries against a running Firebird server: first connects that fail or
// hang, then blocks of parameter rows sent in one call. The connect tests expect a db::Error with
// a telling message, and where the host does not answer they also bound the time it takes. The
// array tests set the array size, fill the parameters row by row, execute some number of rows and
// compare what the tables then hold, through serverText or a second query. Databases and tables
// come from BaseDb and are used by several methods, so many of them empty a table before or after
// their work.
class TestDbLotes : public BaseDb {
    Q_OBJECT
private slots:
    // ----------------------------------------------------------- connecting
    void connectFailureCarriesFirebirdMessage()
    {
        db::Connection c;
        c.setDatabase(QStringLiteral("127.0.0.1:") + m_dir.path() + QStringLiteral("/missing.fdb"));
        c.setUser(QStringLiteral("SYSDBA"));
        c.setPassword(password());
        // Both c and s count into this variable, so it has to be 0 after the failed connect and
        // exactly 1 once s connects at the end.
        int afterConnect = 0;
        c.afterConnect = [&] { ++afterConnect; };
        try {
            c.connect();
            // QFAIL returns from the method, so the checks after the handler run only when connect
            // has thrown.
            QFAIL("connected to a missing database");
        } catch (const db::Error &e) {
            QVERIFY2(e.message().contains(QLatin1String("missing.fdb")), qPrintable(e.message()));
            // Besides the text, the error must carry a non-zero server code, which callers can
            // test without reading a message that may vary.
            QVERIFY(e.gdsCode() != 0);
            QVERIFY(!e.message().contains(password()));
        }
        // A failed connect must leave the object plainly disconnected, with its hook not called.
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
        // Cuts the host and its colon from the front of m_utf8, so that only the path goes to
        // setDatabase and the host goes through setServer. This relies on m_utf8 beginning with
        // exactly that prefix.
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
        // Two ways to fail early: a local port where no server is expected to listen, and a name
        // under .invalid, a top-level domain reserved so that it never resolves.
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
            // No time-out is set on these connections, so the bound shows that the failure itself
            // ends the attempt and not a long wait.
            QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
        }
    }

    void connectTimeoutAgainstSilentHost()
    {
        SilentListener silent;
        // A machine where the listener cannot be set up says nothing about the layer, so the test
        // is skipped rather than failed.
        if (!silent.ok)
            QSKIP("cannot make a silent listener");
        db::Connection c;
        c.setDatabase(QStringLiteral("127.0.0.1/%1:/x/y.fdb").arg(silent.port));
        c.setUser(QStringLiteral("SYSDBA"));
        c.setPassword(password());
        // Kept short so the test is quick, yet long enough to tell a time-out from an immediate
        // refusal.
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
        // The lower bound, 100 ms under the time-out, proves that the connect waited for the
        // silent host; the upper one proves that the time-out ended the wait.
        QVERIFY2(ms >= 1400 && ms < 5000, qPrintable(QString::number(ms)));
        // At one call every 20 ms, 1500 ms would give about 75 calls. The floor of 20 leaves room
        // for a loaded machine and still fails if the hook is not called during the wait.
        QVERIFY2(pumps >= 20, qPrintable(QString::number(pumps)));   // ~every 20 ms
    }

    void connectTimeoutInNamespace()
    {
        // A host of the test's own that answers nothing: the TCP connect is
        // bounded by the connect time-out.
        teste::HostIsolado host(0);
        if (!host.ok())
            QSKIP(qPrintable(QStringLiteral("no network namespace for the test: ") + host.motivo()));
        // The host has to be silent before the connect starts; if it still answered, the attempt
        // could end early and miss the lower time bound.
        QVERIFY(host.emudece());
        db::Connection c;
        c.setDatabase(host.ip() + QStringLiteral(":/x/y.fdb"));
        c.setUser(QStringLiteral("SYSDBA"));
        c.setPassword(password());
        c.setConnectTimeoutMs(2000);
        QElapsedTimer t;
        t.start();
        try {
            c.connect();
            QFAIL("connected to a silent host");
        } catch (const db::Error &e) {
            QVERIFY2(e.message().contains(host.ip()), qPrintable(e.message()));
        }
        const qint64 ms = t.elapsed();
        // The same reasoning as for the silent listener: 100 ms of slack below the 2000 ms
        // time-out, and a wide margin above it.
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
        // Gives 1 to 30 accented characters and a tail of 12, so lengths run from 13 to 42 around
        // the 30 that are expected back. With id 17 the text is 18 + 12 = 30 and just fits; with
        // id 18 it is 31 and loses its last letter.
        auto value = [&](int id) { return full.left(1 + id % 30) + QStringLiteral("tail-cut-off"); };
        int id = 0;
        // The ids run on across the calls: 1 to 300, then 301 to 307 with short texts only, then
        // 308 to 347. The same query thus goes from wide values to narrow ones and back.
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
            // Repeats the choice made while writing: ids 301 to 307 come from the call of 7 rows,
            // and the others are cut to 30 characters.
            const QString expected = (i > 300 && i <= 307) ? QStringLiteral("x%1").arg(i) : value(i).left(30);
            QCOMPARE(r.field(1).asString(), expected);
            ++seen;
            r.next();
        }
        // 300 + 7 + 40 rows. Without this count the loop above would also pass on an empty result.
        QCOMPARE(seen, 347);
    }

    // A value copied from a field lands as its text would: the same value, the
    // same NULL, the same cut and the same error, for every pair of column types.
    void copyFromFieldMatchesText()
    {
        // Row 1 gives every column a value, among them negative numbers, one beyond 32 bits,
        // trailing zeros, accented text and a text too long for the short columns, so that many
        // pairs must round, cut or refuse.
        exec(m_w1252, QString::fromUtf8(
            "INSERT INTO TIPOS (ID, C_SMALL, C_INT, C_BIG, C_N41, C_N92, C_N152, C_N183, C_D104, C_FLOAT, C_DOUBLE,"
            " C_DATE, C_TIME, C_TS, C_CHAR, C_VC, C_BLOB, C_BOOL) VALUES (1, -7, 40000, 5000000000, -12.3, 0.05,"
            " 12345.67, -12.345, 0.0050, 0.1, 0.30000000000000004, '2021-02-03', '04:05:06.7', '2021-02-03 04:05:06',"
            " 'ação', 'Ünïcode ção 12,5', 'texto longo demais para um char de dez', TRUE)"));
        // Row 2 covers the empty string, a number with blanks around it, and NULL in the remaining
        // columns.
        exec(m_w1252, QStringLiteral("INSERT INTO TIPOS (ID, C_VC, C_BLOB) VALUES (2, '', '  42 ')"));   // the rest NULL
        const QStringList cols = {"C_SMALL", "C_INT", "C_BIG", "C_N41", "C_N92", "C_N152", "C_N183", "C_D104",
                                  "C_FLOAT", "C_DOUBLE", "C_DATE", "C_TIME", "C_TS", "C_CHAR", "C_VC", "C_BLOB", "C_BOOL"};
        db::Connection c;
        setup(c, m_w1252);
        db::Query src(c), ins(c), back(c);
        db::Query clear(shared(m_checkers, m_w1252));
        // Removes only the rows the comparison writes, 100 and 101; the source rows 1 and 2 must
        // survive, since src reads them.
        clear.setSql({QStringLiteral("DELETE FROM TIPOS WHERE ID >= 100")});
        int compared = 0;
        for (int id : {1, 2}) {
            src.setSql({QStringLiteral("SELECT * FROM TIPOS WHERE ID = %1").arg(id)});
            src.open();
            for (const QString &from : cols) {
                // The field belongs to src, which stays open on its row while the inner loop runs
                // the other queries.
                const db::Field f = src.field(from);
                for (const QString &to : cols) {
                    ins.setSql({QStringLiteral("INSERT INTO TIPOS (ID, %1) VALUES (:ID, :V)").arg(to)});
                    back.setSql({QStringLiteral("SELECT %1 FROM TIPOS WHERE ID = :ID").arg(to)});
                    QString outcome[2];
                    // Way 0 writes the field's text and way 1 copies the field itself, under keys
                    // 100 and 101 so that both rows can exist together.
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
                            // NULL gets a mark of its own, otherwise it would look the same as an
                            // empty string.
                            outcome[way] = back.field(0).isNull() ? QStringLiteral("<null>") : back.field(0).asString();
                        } catch (const db::Error &e) {
                            // The try block spans the setting of the value, the insert and the
                            // reading back. A refusal at any of these steps becomes the outcome,
                            // and both ways must then give the same message.
                            outcome[way] = QStringLiteral("error: ") + e.message();
                        }
                    }
                    back.close();
                    // Has to run after each pair, as the next one inserts keys 100 and 101 again.
                    clear.execSql();
                    QVERIFY2(outcome[0] == outcome[1], qPrintable(QStringLiteral("row %1, %2 -> %3: text gives '%4', copy gives '%5'")
                                                                      .arg(id).arg(from, to, outcome[0], outcome[1])));
                    ++compared;
                }
            }
        }
        // 17 source columns times 17 targets for 2 rows make 578 comparisons.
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
        // Batch 1 has batches after it, so a later execute is expected to report its failure.
        QTest::newRow("next execute") << 1 << QStringLiteral("execute");
        // Batch 4 is the last of the five. No execute follows it, which leaves the error to the
        // wait or, when the wait is left out, to the commit.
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
        // Holds the name of the step being tried. When a step throws, its name stays here for the
        // comparison with the expected place; after a full success it is emptied to match the row
        // without an error.
        QString visto;
        try {
            for (int b = 0; b < lotes; ++b) {
                for (int r = 0; r < lote; ++r) {
                    // Keys run from 1 to 1500, as batch 4, row 299 gives 4 * 300 + 299 + 1. In the
                    // failing batch the last row takes key 1, which batch 0 has already used, so
                    // the 299 rows before it are good ones.
                    const int id = b == falha && r == lote - 1 ? 1 : b * lote + r + 1;   // key 1 again
                    q.param(QStringLiteral("ID"), r).setAsInteger(id);
                    q.param(QStringLiteral("V"), r).setAsString(QString::fromUtf8("ação %1").arg(id));
                }
                visto = QStringLiteral("execute");
                // The loop writes the next rows into the same parameters as soon as this returns,
                // so the rows in flight must not change with them.
                q.execute(lote);
                // Left out when a batch is meant to fail, because the extra SELECT could then meet
                // the error instead of the step under test.
                if (b == 1 && falha < 0) {
                    // another statement of the connection waits for the rows in flight
                    other.setSql({QStringLiteral("SELECT COUNT(*) FROM NUMS")});
                    other.open();
                    // Batches 0 and 1 have been sent by now, so the count must be 600 even though
                    // nothing is committed yet: the SELECT runs on the same connection.
                    QCOMPARE(other.field(0).asInteger(), qint64(2 * lote));
                    other.close();
                }
            }
            // The commit case skips the wait on purpose, so that the commit is the first call to
            // meet the failed batch.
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
            // Ends the unit of work; the good batches sent before the failing one must vanish with
            // it, as the count of 0 below checks.
            c.rollback();
        }
        QCOMPARE(visto, onde);
        QCOMPARE(serverText(m_w1252, QStringLiteral("SELECT COUNT(*) FROM NUMS")),
                 QString::number(falha < 0 ? lote * lotes : 0));
        if (falha < 0)
            QCOMPARE(serverText(m_w1252, QStringLiteral("SELECT V FROM NUMS WHERE ID = 1500")), QString::fromUtf8("ação 1500"));
        // outside a unit of work the rows are sent at once and committed
        q.setArraySize(1);
        // The query still has background execution on and may just have failed, yet it must take a
        // new row and store it without an explicit commit.
        q.param(QStringLiteral("ID"), 0).setAsInteger(9999);
        q.param(QStringLiteral("V"), 0).setAsString(QStringLiteral("x"));
        q.execute(1);
        QCOMPARE(serverText(m_w1252, QStringLiteral("SELECT V FROM NUMS WHERE ID = 9999")), QStringLiteral("x"));
        // Leaves the table empty for the next data row and for the later tests that insert the
        // same keys.
        exec(m_w1252, QStringLiteral("DELETE FROM NUMS"));
    }

    // Rows sent in the background while the next ones are made ready, with
    // many shapes of block (text lengths and group sizes change from call to
    // call, past the number of blocks kept): every row arrives as written.
    void backgroundManyBlockShapes()
    {
        exec(m_w1252, QStringLiteral("DELETE FROM LARGA"));
        db::Connection c;
        setup(c, m_w1252);
        db::Query q(c);
        q.addSql(QStringLiteral("INSERT INTO LARGA (ID, V2, V3, V4) VALUES (:ID, :V2, :V3, :V4)"));
        q.setArraySize(40);
        q.setBackgroundExecution(true);
        c.startTransaction();
        // The three indexes turn at different speeds, so the lengths give 3 * 4 * 5 = 60
        // combinations before they repeat. The last call, k = 89, uses 50, 20 and 40 characters.
        const int t2[] = {10, 20, 50}, t3[] = {10, 20, 40, 90}, t4[] = {10, 20, 40, 100, 190};
        // Pads the number with a non-ASCII letter up to n characters. The ids stay at four digits,
        // well below the shortest length of 10, so the padding decides the length.
        const auto texto = [](int id, int n) { return QString::number(id).leftJustified(n, QChar(u'ç')); };
        int id = 0;
        for (int k = 0; k < 90; ++k) {
            // Gives 20 to 32 rows, within the array size of 40. As 13 shares no factor with 60, no
            // two of the 90 calls have both the same lengths and the same number of rows.
            const int linhas = 20 + k % 13;
            for (int r = 0; r < linhas; ++r) {
                ++id;
                q.param(QStringLiteral("ID"), r).setAsInteger(id);
                q.param(QStringLiteral("V2"), r).setAsString(texto(id, t2[k % 3]));
                q.param(QStringLiteral("V3"), r).setAsString(texto(id, t3[(k / 3) % 4]));
                q.param(QStringLiteral("V4"), r).setAsString(texto(id, t4[(k / 12) % 5]));
            }
            q.execute(linhas);
        }
        // Any failure still pending surfaces here, before the commit.
        q.waitForExecution();
        c.commitTransaction();
        QCOMPARE(serverText(m_w1252, QStringLiteral("SELECT COUNT(*) FROM LARGA")), QString::number(id));
        // Count and sum together show that keys 1 to id arrived: a lost row changes the count, and
        // one sent twice in place of another would break the sum.
        QCOMPARE(serverText(m_w1252, QStringLiteral("SELECT SUM(ID) FROM LARGA")), QString::number(id * (id + 1) / 2));
        // rows of the last call, each column at its length
        QCOMPARE(serverText(m_w1252, QStringLiteral("SELECT V4 FROM LARGA WHERE ID = %1").arg(id)), texto(id, t4[(89 / 12) % 5]));
        QCOMPARE(serverText(m_w1252, QStringLiteral("SELECT COUNT(*) FROM LARGA WHERE CHAR_LENGTH(V2) NOT IN (10, 20, 50) "
                                                    "OR CHAR_LENGTH(V3) NOT IN (10, 20, 40, 90) OR CHAR_LENGTH(V4) NOT IN (10, 20, 40, 100, 190)")),
                 QStringLiteral("0"));
        exec(m_w1252, QStringLiteral("DELETE FROM LARGA"));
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
        // The 27 characters Windows-1252 defines between 0x80 and 0x9F, then a few letters and
        // signs whose codes equal those of Latin-1.
        const QString w1252 = QString::fromUtf8("€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ çÃ©ÿ");
        const QString grego = QString::fromUtf8("Ωμέγα ção");
        QTest::newRow("WIN1252 column, 0x80-0x9F") << false << "W" << w1252 << false;
        QTest::newRow("UTF8 column, Greek") << false << "U" << grego << false;
        QTest::newRow("UTF8 column, 0x80-0x9F") << false << "U" << w1252 << false;
        QTest::newRow("WIN1252 column, Greek") << false << "W" << grego << true;
        // Here the W column is expected to take both texts joined, 41 characters, which stays
        // below the 60 used when comparing.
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
        // Only row 37 of the 60 carries the value under test, so it travels in a block of ordinary
        // accented text.
        auto texto = [&](int id) { return id == 37 ? valor : QString::fromUtf8("linha çã %1").arg(id); };
        q.setArraySize(n);
        for (int r = 0; r < n; ++r) {
            q.param(QStringLiteral("ID"), r).setAsInteger(r + 1);
            q.param(QStringLiteral("V"), r).setAsString(texto(r + 1));
        }
        if (recusa) {
            // The message of a single-row insert with the same statement and value serves as the
            // yardstick for the block's error. The check that it is not empty matters, since any
            // message starts with an empty string.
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
            // Rows 1 to 36 come before the refused one and are valid, but they must not stay
            // behind either.
            QCOMPARE(serverText(dsn, QStringLiteral("SELECT COUNT(*) FROM UNI")), QStringLiteral("0"));
            return;
        }
        q.execute(n);
        // Looks at both ends of the block and at the neighbours of row 37, where a wrong length or
        // offset for the odd value would show.
        for (int id : {1, 36, 37, 38, n})
            QCOMPARE(serverText(dsn, QStringLiteral("SELECT %1 FROM UNI WHERE ID = %2").arg(coluna).arg(id)),
                     texto(id).left(60));
    }

    void arrayUpdateOrInsert()
    {
        db::Connection c;
        setup(c, m_w1252);
        // One key exists beforehand, so the block updates one row and inserts 249. The table must
        // otherwise be empty, or the count of 250 below would not hold.
        exec(m_w1252, QStringLiteral("INSERT INTO NUMS (ID, V) VALUES (2, 'old')"));
        db::Query q(c);
        q.addSql(QStringLiteral("UPDATE OR INSERT INTO NUMS (ID, V)"));
        // The parameter appears twice and in different case, and the loop sets it once per row as
        // id; both places must receive that value. The closing semicolon must be accepted too.
        q.addSql(QStringLiteral("VALUES (:ID, :V || '/' || :id) MATCHING (ID);"));
        const int n = 250;
        q.setArraySize(n);
        for (int r = 0; r < n; ++r) {
            q.param(QStringLiteral("id"), r).setAsString(QString::number(r + 1));
            q.param(QStringLiteral("v"), r).setAsString(QString::fromUtf8("ã%1").arg(r));
        }
        q.execute(n);
        // The number covers the whole block, the updated row included, and not just its last row.
        QCOMPARE(q.rowsAffected(), n);
        QCOMPARE(serverText(m_w1252, QStringLiteral("SELECT COUNT(*) FROM NUMS")), QString::number(n));
        // Key 2 is array row 1, so V is ã1 followed by a slash and 2, in place of the old text.
        // The last row, 249, gives ã249/250.
        QCOMPARE(serverText(m_w1252, QStringLiteral("SELECT V FROM NUMS WHERE ID = 2")), QString::fromUtf8("ã1/2"));
        QCOMPARE(serverText(m_w1252, QStringLiteral("SELECT V FROM NUMS WHERE ID = 250")), QString::fromUtf8("ã249/250"));
        // a value that does not convert names the parameter and the value
        try {
            // The setter itself must refuse the text, before anything is executed.
            q.param(QStringLiteral("ID"), 3).setAsString(QStringLiteral("x1"));
            QFAIL("no error");
        } catch (const db::Error &e) {
            QVERIFY2(e.message().contains(QLatin1String("ID")) && e.message().contains(QLatin1String("x1")), qPrintable(e.message()));
        }
        // Array rows count from 0, so n is the first index out of range.
        QVERIFY_THROWS_EXCEPTION(db::Error, q.param(QStringLiteral("ID"), n));
    }

    void arrayExecutionManyColumns()
    {
        for (const QString &dsn : {m_utf8, m_w1252}) {
            db::Connection c;
            setup(c, dsn);
            db::Query cols(c);
            // The condition matches no row; the query is opened only for its column names, from
            // which the insert is built to cover the whole table.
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
                    // Row 0 has NULL in columns 7, 14 and so on, row 1 in 6, 13 and so on. Column
                    // 0 is exempt, as it is taken to be the key.
                    if (k > 0 && (r + k) % 7 == 0) {   // NULLs spread over rows and columns
                        p.clear();
                        continue;
                    }
                    // The first letter or last digit of the name picks the kind of value, and the
                    // first test that matches wins, so the order of the branches matters. Decimals
                    // go in as text in the locale's form: row 95, column 12 gives 5.2 before
                    // localizing.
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
            // For 1003 rows the sum is 503506; together with the count it shows that no key was
            // lost or replaced.
            QCOMPARE(serverText(dsn, QStringLiteral("SELECT SUM(ID) FROM LARGA")), QString::number(n * (n + 1) / 2));
            // every value as given: read back through the layer and compare with the parameters' text
            db::Query r(c);
            r.addSql(QStringLiteral("SELECT * FROM LARGA ORDER BY ID"));
            r.open();
            int row = 0;
            int nulls = 0;
            while (!r.eof()) {
                for (int k = 1; k < names.size(); ++k) {
                    // The same rule as in the filling loop, with row equal to r because the rows
                    // are read in ID order and IDs start at 1. Both places must change together.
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
                // Halves are exact in binary floating point, so a plain comparison is enough.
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
            // The parameters keep their 1003 rows, so this sends the first 17 again without
            // refilling them. Their keys repeat, which is why the table is emptied before each
            // call.
            q.execute(17);
            QCOMPARE(serverText(dsn, QStringLiteral("SELECT COUNT(*) FROM LARGA")), QStringLiteral("17"));
            exec(dsn, QStringLiteral("DELETE FROM LARGA"));
            q.execute(1);
            QCOMPARE(serverText(dsn, QStringLiteral("SELECT COUNT(*) FROM LARGA")), QStringLiteral("1"));
            // a failing group leaves nothing behind in automatic mode
            exec(dsn, QStringLiteral("DELETE FROM LARGA"));
            // Array row 50 takes the key of row 0, and both lie within the 100 rows sent, so the
            // clash arises inside the block although the table is empty.
            q.param(QStringLiteral("ID"), 50).setAsInteger(1);   // duplicate key
            QVERIFY_THROWS_EXCEPTION(db::Error, q.execute(100));
            QCOMPARE(serverText(dsn, QStringLiteral("SELECT COUNT(*) FROM LARGA")), QStringLiteral("0"));
            exec(dsn, QStringLiteral("DELETE FROM LARGA"));
        }
    }
};

QTEST_GUILESS_MAIN(TestDbLotes)
#include "test_db_lotes.moc"
