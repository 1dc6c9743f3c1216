// Tests of the database access layer (src/db/db.h) against the local
// Firebird server: text forms, every type, editing, statements, units of
// work. Run under LC_ALL=pt_BR.UTF-8 and LC_ALL=en_US.UTF-8.
#include "support/basedb.h"
#include "db/db_internal.h"

#include <limits>

// Exercises the db layer from text conversion up to lost connections. A typical slot writes
// through a Query and then asks serverText for the server's own view of the stored data, so the
// check doesn't rest on the layer's buffer. serverText sees only committed work, which is what
// lets the transaction tests tell pending rows from stored ones. A slot whose name ends in _data
// feeds rows to the slot of the same name, which runs once per row. The slots share the tables
// TIPOS, NUMS and SEMPK, so a test that deletes its rows at the end keeps IDs and counts right for
// the next.
class TestDb : public BaseDb {
    Q_OBJECT
    // Rows 1..n of NUMS (V is the ID as text), in one array execution.
    static void insertNums(db::Connection &c, int n)
    {
        db::Query ins(c);
        ins.addSql(QStringLiteral("INSERT INTO NUMS (ID, V) VALUES (:ID, :V)"));
        // The array gets its size before the loop fills it, because param(name, i) addresses slot
        // i. Slots count from 0 and IDs from 1: with n = 300, slot 299 carries ID 300 and V '300'.
        // With no unit of work open, the rows are committed automatically.
        ins.setArraySize(n);
        for (int i = 0; i < n; ++i) {
            ins.param(QStringLiteral("ID"), i).setAsInteger(i + 1);
            ins.param(QStringLiteral("V"), i).setAsString(QString::number(i + 1));
        }
        ins.execute(n);
    }
private slots:
    // ------------------------------------------------------------ text forms
    void textForms()
    {
        // The system locale picks which literal forms are checked. Under another locale only the
        // format checks and round trips further down apply.
        const QString lang = QLocale::system().name();
        const QDate d(2024, 1, 31);
        if (lang == QLatin1String("pt_BR")) {
            QCOMPARE(db::text::fromDate(d), QStringLiteral("31/01/2024"));
            QCOMPARE(db::text::fromTime(QTime(13, 5, 7)), QStringLiteral("13:05:07"));
            QCOMPARE(db::text::fromDouble(12.5), QStringLiteral("12,5"));
        } else if (lang == QLatin1String("en_US")) {
            // Day and month have no leading zero in this form, yet the year keeps four digits.
            QCOMPARE(db::text::fromDate(d), QStringLiteral("1/31/2024"));
            QCOMPARE(db::text::fromTime(QTime(13, 5, 7)), QStringLiteral("1:05:07 PM"));
            QCOMPARE(db::text::fromDouble(12.5), QStringLiteral("12.5"));
        }
        // A two-digit year would lose the century on the way back from text, so the format must
        // have four digits in both locales.
        QVERIFY(db::text::shortDateFormat().contains(QLatin1String("yyyy")));
        // In Qt's format strings 't' stands for the time zone, which a plain time of day doesn't
        // have.
        QVERIFY(!db::text::longTimeFormat().contains(QLatin1Char('t')));
        QDate back;
        QVERIFY(db::text::toDate(db::text::fromDate(d), &back));
        QCOMPARE(back, d);
        QTime t;
        // Milliseconds must survive the text form. They show only when there are some: 13:05:07
        // above is written without a fraction, while 23:59:58 and 250 ms has to come back whole.
        QVERIFY(db::text::toTime(db::text::fromTime(QTime(23, 59, 58, 250)), &t));
        QCOMPARE(t, QTime(23, 59, 58, 250));
        QDateTime dt;
        QVERIFY(db::text::toDateTime(db::text::fromDateTime(QDateTime(d, QTime(0, 0, 1))), &dt));
        QCOMPARE(dt, QDateTime(d, QTime(0, 0, 1)));
        // A date alone is accepted as a timestamp and means midnight of that day.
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
            // The point is accepted here because three digits follow it, and the comma is the
            // decimal separator. The value is 1234.5, and asString writes it without the group
            // separator.
            q.field(QStringLiteral("C_N152")).setAsString(QStringLiteral("1.234,5"));
            QCOMPARE(q.field(QStringLiteral("C_N152")).asString(), QStringLiteral("1234,5"));
            // The appended row was never posted, so cancel leaves nothing to delete on the server.
            q.cancel();
        }
        double x;
        // 0.1 has no exact binary form, so the text must carry enough digits to give the double
        // back. QCOMPARE allows doubles a tiny relative difference.
        QVERIFY(db::text::toDouble(db::text::fromDouble(0.1), &x));
        QCOMPARE(x, 0.1);
    }

    // Decimal text to a scaled integer, under the regional settings: in the
    // table '.' stands for the decimal point, ',' for the group separator.
    static QString regional(const QString &canonical)
    {
        // One pass over the characters, so a separator just written isn't translated again. Under
        // pt_BR "1,234.5" becomes "1.234,5"; two replacements in a row would leave only one kind
        // of separator. Digits, signs and blanks pass through unchanged.
        const QLocale l = QLocale::system();
        QString out;
        for (QChar ch : canonical)
            out += ch == QLatin1Char('.') ? l.decimalPoint() : ch == QLatin1Char(',') ? l.groupSeparator() : QString(ch);
        return out;
    }

    // The scale is the power of ten of the stored unit: value = number / 10^scale. "12.5" at scale
    // -2 is 1250 hundredths, and "12355" at scale 2 is 123.55 hundreds, rounded to 124. In rows
    // where ok is false, value and rounded are only fillers, as the test doesn't compare them.
    void scaledFromText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("scale");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qlonglong>("value");
        QTest::addColumn<bool>("rounded");
        QTest::newRow("fraction") << "12.5" << -2 << true << 1250LL << false;
        QTest::newRow("minus") << "-0.01" << -2 << true << -1LL << false;
        QTest::newRow("plus, blanks") << "  +7 " << 0 << true << 7LL << false;
        QTest::newRow("leading zeros") << "007.50" << -2 << true << 750LL << false;
        // Groups of three are dropped before scaling: 1234567.8 at scale -1 gives 12345678. The
        // three rows that follow hold the limits: a group needs three digits, can't come first and
        // can't stand after the decimal point.
        QTest::newRow("groups") << "1,234,567.8" << -1 << true << 12345678LL << false;
        QTest::newRow("group of two") << "1,23.4" << -1 << false << 0LL << false;
        QTest::newRow("group first") << ",123" << 0 << false << 0LL << false;
        QTest::newRow("group after the point") << "1.234,5" << -4 << false << 0LL << false;
        // Digits past the scale count as a loss only if one of them isn't zero, so 1.0000 gives
        // 100 without the rounded flag.
        QTest::newRow("zeros past the scale") << "1.0000" << -2 << true << 100LL << false;
        // Rounding works on the decimal digits. 1.005 is exactly half way between 1.00 and 1.01 as
        // text and goes up to 101, whereas the double nearest to 1.005 lies slightly below the
        // half and would go down.
        QTest::newRow("rounds up") << "1.005" << -2 << true << 101LL << true;
        QTest::newRow("rounds down") << "1.0049" << -2 << true << 100LL << true;
        QTest::newRow("half away from zero") << "-0.5" << 0 << true << -1LL << true;
        QTest::newRow("positive scale") << "12355" << 2 << true << 124LL << true;
        QTest::newRow("positive scale, exact") << "12300" << 2 << true << 123LL << false;
        // A number smaller than half a unit becomes 0 and is still accepted: 5 is 0.05 hundreds.
        // The rounded flag is the caller's only sign that the value vanished.
        QTest::newRow("positive scale, short") << "5" << 2 << true << 0LL << true;
        QTest::newRow("largest") << "9223372036854775807" << 0 << true << std::numeric_limits<qlonglong>::max() << false;
        // The negative range reaches one further than the positive one, so this magnitude is valid
        // only with the minus sign. The next row refuses the same digits without it.
        QTest::newRow("smallest") << "-9223372036854775808" << 0 << true << std::numeric_limits<qlonglong>::min() << false;
        QTest::newRow("too large") << "9223372036854775808" << 0 << false << 0LL << false;
        // The overflow comes from scaling: the number itself fits in 64 bits, but in thousandths
        // it is about ten times the largest value.
        QTest::newRow("too large scaled") << "92233720368547758.08" << -3 << false << 0LL << false;
        QTest::newRow("forty digits") << QString(40, QLatin1Char('1')) << 0 << false << 0LL << false;
        QTest::newRow("point only") << "." << 0 << false << 0LL << false;
        QTest::newRow("two points") << "1.2.3" << -2 << false << 0LL << false;
        // Exponents are refused at this level, while textToVal accepts them, as the "int exponent"
        // rows of valueFromText_data show. Empty text differs in the same way: an error here, NULL
        // there.
        QTest::newRow("exponent") << "1e5" << 0 << false << 0LL << false;
        QTest::newRow("empty") << "" << 0 << false << 0LL << false;
    }

    void scaledFromText()
    {
        QFETCH(QString, text);
        QFETCH(int, scale);
        QFETCH(bool, ok);
        QFETCH(qlonglong, value);
        QFETCH(bool, rounded);
        int64_t v = 0;
        bool r = false;
        // v and r are looked at only after a success, so nothing is required of them when the text
        // is refused.
        QCOMPARE(db::detail::textToScaled(regional(text), scale, &v, &r), ok);
        if (ok) {
            QCOMPARE(qlonglong(v), value);
            QCOMPARE(r, rounded);
        }
    }

    // Text into a value of each kind of column; expected as the value's own
    // text ('.' the decimal point), empty for NULL.
    void valueFromText_data()
    {
        using db::detail::Kind;
        // kind, type and scale are passed as plain integers and cast back in the test, so QtTest
        // needs no metatype for the layer's own types.
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("scale");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("lost");
        const int i = int(Kind::Int), b = int(Kind::Bool);
        // Blank text succeeds and gives NULL, whose text is empty. An empty value in a row with ok
        // true therefore means NULL.
        QTest::newRow("blank is NULL") << i << int(SQL_LONG) << 0 << "  " << true << "" << false;
        QTest::newRow("int rounded") << i << int(SQL_LONG) << 0 << "2.5" << true << "3" << true;
        // The exponent is applied before the scale: 1.25e2 is 125, stored as 1250 tenths and
        // written back as "125" with nothing lost.
        QTest::newRow("int exponent") << i << int(SQL_LONG) << -1 << "1.25e2" << true << "125" << false;
        QTest::newRow("int exponent rounded") << i << int(SQL_LONG) << 0 << "1.5e0" << true << "2" << true;
        // 1e19 is above the 64-bit maximum of about 9.22e18, so the exponent form has to be range
        // checked as well.
        QTest::newRow("int exponent too large") << i << int(SQL_INT64) << 0 << "1e19" << false << "" << false;
        // One past the largest 16-bit value. The limit depends on the column's storage type, not
        // on the 64-bit integer used for the conversion.
        QTest::newRow("smallint too large") << i << int(SQL_SHORT) << 0 << "32768" << false << "" << false;
        QTest::newRow("integer too small") << i << int(SQL_LONG) << 0 << "-2147483649" << false << "" << false;
        // The limit checked is that of the storage: -3276.8 is -32768 tenths, the smallest 16-bit
        // value, and is accepted although it has five digits where numeric(4,1) declares four.
        QTest::newRow("numeric(4,1) in smallint") << i << int(SQL_SHORT) << -1 << "-3276.8" << true << "-3276.8" << false;
        // Words are taken in English and Portuguese, in full or as one letter, and in either case.
        // Reading back always gives "True" or "False", whatever was typed.
        for (const char *t : {"True", "t", "1", "S", "y", "Sim"})
            QTest::addRow("bool %s", t) << b << int(SQL_BOOLEAN) << 0 << t << true << "True" << false;
        // "Não" and its form without the accent are both accepted. fromUtf8 reads the accented
        // bytes of the source correctly.
        for (const char *t : {"FALSE", "f", "0", "n", "nao", "Não"})
            QTest::addRow("bool %s", t) << b << int(SQL_BOOLEAN) << 0 << QString::fromUtf8(t) << true << "False" << false;
        QTest::newRow("bool other") << b << int(SQL_BOOLEAN) << 0 << "talvez" << false << "" << false;
    }

    void valueFromText()
    {
        QFETCH(int, kind);
        QFETCH(int, type);
        QFETCH(int, scale);
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QString, value);
        QFETCH(bool, lost);
        // The column description is filled by hand with only kind, type and scale, so these
        // conversions run without a query or a connection.
        db::detail::Col c;
        c.kind = db::detail::Kind(kind);
        c.type = unsigned(type);
        c.scale = scale;
        db::detail::Val v;
        bool perdeu = false;
        // perdeu receives whether digits were lost in rounding. That isn't a failure: "2.5" into
        // an integer returns true, stores 3 and sets the flag.
        QCOMPARE(db::detail::textToVal(c, localized(text), v, &perdeu), ok);
        if (ok) {
            QCOMPARE(db::detail::valToText(c, v), localized(value));
            QCOMPARE(perdeu, lost);
        }
    }

    // A date or a time from the text of a timestamp takes its part of it.
    void dateAndTimeFromTimestampText()
    {
        using db::detail::Kind;
        const QDateTime momento(QDate(2024, 2, 29), QTime(13, 45, 7));
        const QString texto = db::text::fromDateTime(momento);
        // The same timestamp text goes into three kinds of column. A date keeps 29 February and
        // drops the time, a time keeps 13:45:07 and drops the date, and a timestamp keeps both.
        for (auto [kind, esperado] : {std::pair{Kind::Date, db::text::fromDate(momento.date())},
                                      {Kind::Time, db::text::fromTime(momento.time())},
                                      {Kind::Timestamp, texto}}) {
            db::detail::Col c;
            c.kind = kind;
            db::detail::Val v;
            // The flag for lost digits is left out, as it is optional.
            QVERIFY(db::detail::textToVal(c, texto, v));
            QCOMPARE(db::detail::valToText(c, v), esperado);
        }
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
        // Values chosen for their edges: both zeros, halves such as 0.125, doubles lying just
        // below the half their text shows (2.675, 1.005), noise in the last digit (0.1 + 0.2),
        // numbers smaller than one unit, numbers too large for the narrower columns and the
        // smallest positive double.
        const double xs[] = {0.0, -0.0, 0.125, -0.125, 2.675, 1.005, 0.1 + 0.2, 99.995, -99.995, 1234567.891,
                             0.00001, -0.00049, 0.0005, 123456789012.345, 1e15, 7.0, -7.5, 5e-324};
        for (const char *col : {"C_N41", "C_N92", "C_N152", "C_N183", "C_D104"}) {
            db::Field f = q.field(QLatin1String(col));
            for (double x : xs) {
                // Each value is written twice, first as text and then as a number. The text
                // attempt records either the stored form or the error message, and one of the two
                // strings decides what the number attempt has to do.
                QString viaTexto, erroTexto;
                try {
                    f.setAsString(db::text::fromDouble(x));
                    viaTexto = f.asString();
                } catch (const db::Error &e) {
                    erroTexto = e.message();
                }
                // The field goes back to NULL in between, so a setAsFloat that did nothing
                // couldn't pass by leaving the text's value in place.
                f.clear();
                try {
                    f.setAsFloat(x);
                    // Reaching this line means the number was accepted, so the text must have been
                    // accepted too. The catch below checks the opposite: 1e15 needs 1e17
                    // hundredths, far beyond a numeric(9,2), and must fail both ways.
                    QVERIFY2(erroTexto.isEmpty(), qPrintable(QStringLiteral("%1 %2 accepted").arg(QLatin1String(col)).arg(x)));
                    QCOMPARE(f.asString(), viaTexto);
                } catch (const db::Error &) {
                    QVERIFY2(!erroTexto.isEmpty(), qPrintable(QStringLiteral("%1 %2 refused").arg(QLatin1String(col)).arg(x)));
                }
                f.clear();
            }
        }
        // The comma expression sets the field and then reads it, and the outer parentheses keep
        // the macro from taking the comma as an argument separator. The double 2.675 is slightly
        // below 2.675, but its shortest text is exactly half way, so 2.68 is expected.
        QCOMPARE((q.field(QStringLiteral("C_N152")).setAsFloat(2.675), q.field(QStringLiteral("C_N152")).asString()),
                 db::text::fromDouble(2.68));
        // Halves go away from zero on the negative side as well: -0.125 becomes -0.13, not -0.12.
        QCOMPARE((q.field(QStringLiteral("C_N152")).setAsFloat(-0.125), q.field(QStringLiteral("C_N152")).asString()),
                 db::text::fromDouble(-0.13));
        q.cancel();
    }

    // ------------------------------------------------- every type as text
    void roundTrip_data()
    {
        // Four texts per row: the column, what is typed, what the server holds and what asString
        // returns. The last two can differ, as the server shows the declared scale and padding and
        // the layer drops them: 3 in a numeric(9,2) is "3.00" there and "3" here.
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
        // Eighteen significant digits are more than a double can hold, so this row passes only if
        // the text reaches the scaled integer without a floating-point step.
        QTest::newRow("numeric(18,3) exact") << "C_N183" << "123456789012345.678" << "123456789012345.678" << "123456789012345.678";
        QTest::newRow("numeric(18,3) -0.001") << "C_N183" << "-0.001" << "-0.001" << "-0.001";
        QTest::newRow("decimal(10,4)") << "C_D104" << "0.0001" << "0.0001" << "0.0001";
        QTest::newRow("float 0.1") << "C_FLOAT" << "0.1" << "" << "0.1";
        // asString writes floating values without an exponent. The largest float is an integer of
        // 39 digits and appears in full.
        QTest::newRow("float 3.4028235e+38") << "C_FLOAT" << "3.4028235e+38" << "" << "340282346638528859811704183484516925440";
        QTest::newRow("double 0.1") << "C_DOUBLE" << "0.1" << "" << "0.1";
        QTest::newRow("double 1/3") << "C_DOUBLE" << "0.3333333333333333" << "" << "0.3333333333333333";
        QTest::newRow("double 1e+20") << "C_DOUBLE" << "1e+20" << "" << "100000000000000000000";
        QTest::newRow("double -1.5e-07") << "C_DOUBLE" << "-1.5e-07" << "" << "-0.00000015";
        QTest::newRow("double 12345.678") << "C_DOUBLE" << "12345.678" << "" << "12345.678";
        // CHAR(10) is padded with blanks on the server, and asString gives the text back without
        // them.
        QTest::newRow("char") << "C_CHAR" << "abc" << "abc       " << "abc";
        QTest::newRow("varchar accented") << "C_VC" << QString::fromUtf8("Ação Çédula ÑÜ") << QString::fromUtf8("Ação Çédula ÑÜ")
                                          << QString::fromUtf8("Ação Çédula ÑÜ");
        // An empty server text means "skip", so this row goes through the comparison of the two
        // stored rows instead.
        QTest::newRow("varchar empty") << "C_VC" << "" << "" << "";
        QTest::newRow("varchar quote") << "C_VC" << "O'Brien \"x\"" << "O'Brien \"x\"" << "O'Brien \"x\"";
        // Covers a line break and accents in a text BLOB, checked by comparing the two rows on the
        // server rather than by a CAST.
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
        // The two databases use different character sets, so the accented rows go through two
        // different encodings.
        for (const QString &dsn : {m_w1252, m_utf8}) {
            db::Connection &c = subject(dsn);
            db::Query q(c);
            // The condition is false for each row: the query returns the columns without data,
            // which is enough to append.
            q.addSql(QStringLiteral("SELECT * FROM TIPOS WHERE 1=2"));
            q.open();
            QVERIFY(q.eof());
            q.append();
            // Lower case on purpose: the column is ID, and field names are found whatever their
            // case.
            q.field(QStringLiteral("id")).setAsInteger(1);
            q.field(column).setAsString(localized(input));
            q.post();
            QCOMPARE(q.field(column).asString(), localized(readBack));   // buffer
            // A new query fetches the row from the server, while the check just above reads the
            // buffer q was edited in.
            db::Query r(c);
            r.addSql(QStringLiteral("SELECT * FROM TIPOS WHERE ID = 1"));
            r.open();
            QVERIFY(!r.eof());
            QCOMPARE(r.field(column).asString(), localized(readBack));
            // the text copies into another row unchanged
            q.append();
            q.field(QStringLiteral("ID")).setAsInteger(2);
            // What asString returns must be valid input for setAsString, even where the layer
            // writes another form than the one typed, such as "100000000000000000000" for 1e+20.
            q.field(column).setAsString(r.field(column).asString());
            q.post();
            if (!server.isEmpty()) {
                QCOMPARE(serverText(dsn, QStringLiteral("SELECT CAST(%1 AS VARCHAR(100)) FROM TIPOS WHERE ID = 1").arg(column)), server);
                QCOMPARE(serverText(dsn, QStringLiteral("SELECT CAST(%1 AS VARCHAR(100)) FROM TIPOS WHERE ID = 2").arg(column)), server);
            } else {
                // The server compares the stored values themselves, so the form of a floating
                // number's text plays no part. A NULL on either side makes the comparison unknown
                // and gives 'differ', so this also proves that the empty VARCHAR was stored as
                // empty text.
                QCOMPARE(serverText(dsn, QStringLiteral("SELECT IIF(A.%1 = B.%1, 'same', 'differ') FROM TIPOS A JOIN TIPOS B ON B.ID = 2 WHERE A.ID = 1").arg(column)),
                         QStringLiteral("same"));
            }
            // IDs 1 and 2 are used again by the next data row, so each pass has to leave the table
            // empty.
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
        // For the time rows the date 2000-01-01 only fills the QDateTime, and the test compares
        // the time part alone.
        QTest::newRow("time") << "C_TIME" << QDateTime(QDate(2000, 1, 1), QTime(13, 45, 7)) << "13:45:07.0000";
        QTest::newRow("time midnight") << "C_TIME" << QDateTime(QDate(2000, 1, 1), QTime(0, 0, 0)) << "00:00:00.0000";
        // The server writes four decimals of a second: 250 ms is .2500, and the 45 ms further down
        // are .0450. A lost leading zero would turn 45 ms into 450.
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
        // The text comes from the same functions the layer reads with, so the test holds under
        // both locales.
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
            // Row 1 is written from text and row 2, below, from the QDateTime. Both must give the
            // same server text, so neither route may shift the value.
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
            // A time column has no date of its own, so only the time of day of the returned
            // QDateTime is compared.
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
        // Empty text means NULL in a column that isn't text. For text columns it is a value, so
        // C_VC below stays empty and isn't NULL.
        for (const char *col : {"C_SMALL", "C_INT", "C_BIG", "C_N152", "C_FLOAT", "C_DOUBLE", "C_DATE", "C_TIME", "C_TS", "C_BOOL"})
            q.field(QLatin1String(col)).setAsString(QString());
        q.field(QStringLiteral("C_VC")).setAsString(QString());
        // C_DEF has a default in the table, which applies to a column nobody assigned. clear
        // counts as an assignment, so the insert must send NULL explicitly or the default would
        // come back.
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
        // NULL reads as empty text, 0 or 0.0 without an error. Only isNull tells it from a real
        // zero or, in a text column, from empty text.
        QCOMPARE(r.field(QStringLiteral("C_INT")).asString(), QString());
        QCOMPARE(r.field(QStringLiteral("C_INT")).asInteger(), 0);
        QCOMPARE(r.field(QStringLiteral("C_DOUBLE")).asFloat(), 0.0);
        QVERIFY(r.field(QStringLiteral("C_BLOB")).isNull());
        QVERIFY(!r.field(QStringLiteral("C_VC")).isNull());
        // displayIsNull counts rows from 0, unlike recNo and moveTo, which count from 1.
        QVERIFY(r.displayIsNull(0, r.fieldIndex(QStringLiteral("C_TS"))));
        exec(m_utf8, QStringLiteral("DELETE FROM TIPOS"));
    }

    void truncationAndConversionErrors()
    {
        // The first 20 characters are accented letters, which take 40 bytes in UTF-8. A cut by
        // bytes instead of characters would show up in the checks below.
        const QString longText = QString::fromUtf8("ÁÉÍÓÚáéíóúÃÕçÇàÀâÊôÜü123456789");   // 30 characters
        for (const QString &dsn : {m_w1252, m_utf8}) {
            db::Connection c;
            setup(c, dsn);
            db::Query q(c);
            q.addSql(QStringLiteral("SELECT ID, C_VC, C_CHAR, C_INT, C_DATE, C_N152 FROM TIPOS"));
            q.open();
            // The size is given in characters, so it is 20 in both databases although the UTF-8
            // column needs more bytes.
            QCOMPARE(q.field(QStringLiteral("C_VC")).dataSize(), 20);
            QCOMPARE(q.field(QStringLiteral("C_CHAR")).dataSize(), 10);
            QVERIFY(q.field(QStringLiteral("C_VC")).isText());
            QVERIFY(!q.field(QStringLiteral("C_INT")).isText());
            q.append();
            q.field(QStringLiteral("ID")).setAsInteger(1);
            // Text that is too long is cut without an error, whereas a text that can't be
            // converted, as below, throws.
            q.field(QStringLiteral("C_VC")).setAsString(longText);
            q.field(QStringLiteral("C_CHAR")).setAsString(longText);
            // A valid value goes in first, so the failed assignment that follows has something to
            // leave untouched.
            q.field(QStringLiteral("C_INT")).setAsString(QStringLiteral("5"));
            try {
                q.field(QStringLiteral("C_INT")).setAsString(QStringLiteral("abc"));
                QFAIL("no error for a non-number");
            } catch (const db::Error &e) {
                // The message must name both the column and the rejected text, as they tell a user
                // what to correct.
                QVERIFY2(e.message().contains(QLatin1String("C_INT")) && e.message().contains(QLatin1String("abc")),
                         qPrintable(e.message()));
            }
            QCOMPARE(q.field(QStringLiteral("C_INT")).asString(), QStringLiteral("5"));   // kept
            QVERIFY_THROWS_EXCEPTION(db::Error, q.field(QStringLiteral("C_DATE")).setAsString(QStringLiteral("31/31/2024x")));
            QVERIFY_THROWS_EXCEPTION(db::Error, q.field(QStringLiteral("C_N152")).setAsString(QStringLiteral("1x")));
            // The failed assignments leave the record in its insert state, and post stores the
            // values accepted before them.
            q.post();
            QCOMPARE(q.field(QStringLiteral("C_VC")).asString(), longText.left(20));
            QCOMPARE(serverText(dsn, QStringLiteral("SELECT C_VC FROM TIPOS")), longText.left(20));
            // CHAR_LENGTH counts characters, so it confirms on the server that the cut was made at
            // 20 characters in either character set.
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
        // exec is given the values inside the SQL text, which works here because the sample
        // contains no quote. left(20) fits the VARCHAR, and the BLOB takes the whole text.
        exec(m_w1252, QStringLiteral("INSERT INTO TIPOS (ID, C_VC, C_BLOB) VALUES (1, '%1', '%2')").arg(accented.left(20), accented));
        db::Query s(src), d(dst);
        s.addSql(QStringLiteral("SELECT * FROM TIPOS"));
        s.open();
        QCOMPARE(s.field(QStringLiteral("C_VC")).asString(), accented.left(20));
        QCOMPARE(s.field(QStringLiteral("C_BLOB")).asString(), accented);
        d.addSql(QStringLiteral("SELECT * FROM TIPOS WHERE 1=2"));
        d.open();
        d.append();
        // The row is copied by column name and as text alone. A number or date that is NULL in the
        // source travels as empty text and becomes NULL again on arrival.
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
        // Declared before the query because the callbacks below capture these variables by
        // reference: q is destroyed first, so no callback can outlive what it writes to.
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
        // recNo counts from 1, so the only row is number 1.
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
        // insert puts the new row before the current one, while append adds at the end. From the
        // first row, ID 5 becomes record 1 and pushes 10 and 20 down.
        q.insert();
        q.field(QStringLiteral("ID")).setAsInteger(5);
        q.post();
        QCOMPARE(q.recNo(), 1);
        QCOMPARE(q.field(QStringLiteral("ID")).asInteger(), 5);
        // displayText counts rows from 0: index 1 is the second row, ID 10, and index 2 is ID 20.
        QCOMPARE(q.displayText(1, q.fieldIndex(QStringLiteral("ID"))), QStringLiteral("10"));
        QCOMPARE(q.displayText(2, q.fieldIndex(QStringLiteral("c_vc"))), QStringLiteral("vinte"));

        // update by primary key
        q.moveTo(2);
        q.edit();
        QCOMPARE(q.state(), db::RecordState::Edit);
        q.field(QStringLiteral("C_VC")).setAsString(QStringLiteral("DEZ!"));
        q.field(QStringLiteral("C_N152")).setAsString(localized(QStringLiteral("1.25")));
        q.post();
        // The joined text checks three things at once: the changed text, the changed number at its
        // scale of 2, and C_DEF, which wasn't assigned and must be left alone.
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
        // Only the arrival of each kind of event is checked, not how often or in what order they
        // came.
        QVERIFY(std::find(events.begin(), events.end(), db::QueryEvent::RowsChanged) != events.end());
        QVERIFY(std::find(events.begin(), events.end(), db::QueryEvent::StateChanged) != events.end());
        // writes outside edit state fail
        QVERIFY_THROWS_EXCEPTION(db::Error, q.field(QStringLiteral("C_VC")).setAsString(QStringLiteral("x")));
        // With no edit in progress post is an error. It doesn't pass silently.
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
        // Sorting by B puts the two identical rows first, so the first row, which remove acts on,
        // is one of them.
        q.addSql(QStringLiteral("SELECT * FROM SEMPK ORDER BY B, A"));
        q.open();
        // The two rows can't be told apart by their values, so a plain delete on those values
        // would take both. The count must go from 3 to 2.
        q.remove();   // one of the two identical rows
        QCOMPARE(serverText(m_utf8, QStringLiteral("SELECT COUNT(*) FROM SEMPK")), QStringLiteral("2"));
        // update without a key: all old values (NULL included) identify the row
        q.first();
        // The row is looked for by value rather than by position, so the test doesn't depend on
        // where remove left the cursor.
        while (!q.eof() && q.field(QStringLiteral("B")).asString() != QLatin1String("b"))
            q.next();
        QVERIFY(!q.eof());
        // The row being changed has NULL in A. In SQL "A = NULL" is never true, so the search for
        // the old row must match NULL in another way or the update would find nothing.
        q.edit();
        q.field(QStringLiteral("B")).setAsString(QStringLiteral("c"));
        q.post();
        // COALESCE is needed because NULL joined to text gives NULL, which LIST would skip. "0c"
        // is thus the changed row with its A still NULL, and "1a" the one left of the pair.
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
        // Two ways to ask for a column: fieldIndex answers -1 when there is none, and field throws
        // an error that contains the name.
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
        // setSql takes a list of lines. The parameters are written :Id and :v but set as ID and V,
        // since names match whatever their case.
        q.setSql({QStringLiteral("INSERT INTO NUMS (ID, V) VALUES (:Id, :v)")});
        QCOMPARE(q.paramCount(), 2);
        for (int i = 1; i <= 3; ++i) {
            q.param(QStringLiteral("ID")).setAsInteger(i);
            // A colon inside a value is plain data. Only the statement's text is searched for
            // parameters.
            q.param(QStringLiteral("V")).setAsString(QStringLiteral("v:%1").arg(i));
            q.execSql();
            QCOMPARE(q.rowsAffected(), 1);
        }
        q.clearSql();
        // This line ends in a comment, so the lines must be joined with a line break or the
        // comment would swallow the WHERE clause. The :comment in it and the quoted ':not' aren't
        // parameters.
        q.addSql(QStringLiteral("UPDATE NUMS SET V = :V || ':not' -- :comment"));
        // :id and :ID are one parameter, while those in quotes and in the comment don't count,
        // which leaves V and ID. With ID = 2 the two bounds select exactly one row.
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
        // The parameter is compared with an integer column but set from text, and the layer
        // converts it. Of the IDs 1 to 3, two lie above 1.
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


    // A query read in a snapshot of its own: its count and its rows are those
    // of the moment it opened, whatever its connection does meanwhile and
    // whatever other transactions commit; the connection's commit leaves the
    // rows to be read as the caller moves on.
    void ownSnapshot_data()
    {
        // fim selects how the connection's own work ends while the query still has rows to read.
        QTest::addColumn<QString>("fim");
        QTest::newRow("commit") << QStringLiteral("commit");
        QTest::newRow("rollback") << QStringLiteral("rollback");
        QTest::newRow("disconnect") << QStringLiteral("disconnect");
    }

    void ownSnapshot()
    {
        QFETCH(QString, fim);
        db::Connection c;
        setup(c, m_utf8);
        insertNums(c, 300);
        db::Query q(c);
        q.setOwnSnapshot(true);
        q.addSql(QStringLiteral("SELECT ID, V FROM NUMS"));
        q.addSql(QStringLiteral("WHERE ID > :MIN ORDER BY ID"));
        // Of the 300 rows, IDs 101 to 300 match, so 200 rows are expected. The two rows inserted
        // later, 1000 and 1001, match as well and would show if the snapshot didn't hold.
        q.param(QStringLiteral("MIN")).setAsInteger(100);
        q.open();
        exec(m_utf8, QStringLiteral("INSERT INTO NUMS (ID, V) VALUES (1000, 'other')"));
        db::Query w(c);
        w.addSql(QStringLiteral("INSERT INTO NUMS (ID, V) VALUES (1001, 'same connection')"));
        // Only this case opens a unit, so that there is something to roll back. In the others the
        // insert is committed automatically.
        if (fim == QLatin1String("rollback"))
            c.startTransaction();
        w.execSql();
        // The count is asked for after both inserts and must still be 200, not 202.
        QCOMPARE(q.snapshotRowCount(), 200);
        if (fim == QLatin1String("commit"))
            c.commit();
        else if (fim == QLatin1String("rollback"))
            c.rollback();
        else
            c.disconnect();
        // recordCount is the number of rows fetched so far. Below 200 it shows that commit and
        // rollback didn't read the rest into memory; a disconnect is left out because the rows
        // can't be fetched later.
        if (fim != QLatin1String("disconnect"))
            QVERIFY2(q.recordCount() < 200, qPrintable(QString::number(q.recordCount())));
        int n = 0;
        while (!q.eof()) {
            ++n;
            QCOMPARE(q.field(QStringLiteral("ID")).asInteger(), qint64(100 + n));
            QCOMPARE(q.field(QStringLiteral("V")).asString(), QString::number(100 + n));
            q.next();
        }
        QCOMPARE(n, 200);
        QCOMPARE(q.snapshotRowCount(), 200);
        // 300 rows and the one from outside make 301. The row 1001 is the 302nd, unless it was
        // rolled back.
        QCOMPARE(serverText(m_utf8, QStringLiteral("SELECT COUNT(*) FROM NUMS")),
                 fim == QLatin1String("rollback") ? QStringLiteral("301") : QStringLiteral("302"));
        q.close();
        c.disconnect();   // no transaction of the query is left behind
        exec(m_utf8, QStringLiteral("DELETE FROM NUMS"));
    }

    void rowsReadableAfterCommit()
    {
        db::Connection c;
        setup(c, m_utf8);
        insertNums(c, 500);
        db::Query q(c);
        q.addSql(QStringLiteral("SELECT * FROM NUMS ORDER BY ID"));
        q.open();
        QCOMPARE(q.recNo(), 1);
        // Proves that rows are still waiting on the server. Without this the test could pass on
        // rows already in memory and say nothing about the commit.
        QVERIFY(q.recordCount() < 500);
        c.commit();
        c.commit();   // harmless
        int n = 0;
        while (!q.eof()) {
            ++n;
            // V is a text column holding the ID, so this checks the order of the rows and the
            // conversion of text to a number.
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
        // There is no fetchAll here: disconnect itself must bring the remaining rows into memory
        // before the attachment goes.
        QCOMPARE(q3.recordCount(), 500);
        // automatic connect
        c.commit();
        QVERIFY(c.connected());
        q3.close();
        q3.open();
        QCOMPARE(q3.field(QStringLiteral("ID")).asInteger(), 1);
        exec(m_utf8, QStringLiteral("DELETE FROM NUMS"));
    }

    // Read forward only, a query keeps no row behind the current one: it
    // goes on counting them, and going back to one is refused.
    void forwardOnly()
    {
        db::Connection c;
        setup(c, m_utf8);
        insertNums(c, 300);
        db::Query q(c);
        // Both settings are made before open, since they decide how the rows are fetched and kept.
        q.setForwardOnly(true);
        q.setOwnSnapshot(true);
        q.addSql(QStringLiteral("SELECT * FROM NUMS ORDER BY ID"));
        q.open();
        int n = 0;
        for (; !q.eof(); q.next()) {
            ++n;
            QCOMPARE(q.recNo(), n);
            QCOMPARE(q.field(QStringLiteral("V")).asInteger(), qint64(n));
            // The row index of displayText counts within the buffer, not within the result. With
            // one row held, index 0 is the current row, whatever recNo says.
            QCOMPARE(q.displayText(0, 0), QString::number(n));   // the only row held
        }
        QCOMPARE(n, 300);
        QCOMPARE(q.recordCount(), 300);
        // The first row has been dropped from memory, so going back fails instead of returning
        // something else. Closing and opening again, as below, is the way back to the top.
        QVERIFY_THROWS_EXCEPTION(db::Error, q.first());
        QVERIFY_THROWS_EXCEPTION(db::Error, q.moveTo(299));
        q.close();
        q.open();   // from the top again
        QCOMPARE(q.field(QStringLiteral("ID")).asInteger(), 1);
        exec(m_utf8, QStringLiteral("DELETE FROM NUMS"));
    }

    // Read forward only with a window, a query keeps at most two windows of
    // rows behind the current one, and the rows a caller holds besides: it
    // can go back to those, not to others.
    void forwardOnlyWindow()
    {
        db::Connection c;
        setup(c, m_utf8);
        insertNums(c, 300);
        db::Query q(c);
        q.setForwardOnly(true, 16);
        q.setOwnSnapshot(true);
        q.addSql(QStringLiteral("SELECT * FROM NUMS ORDER BY ID"));
        q.open();
        // n follows the query's record number and starts at 1 because open stands on the first
        // row. maior keeps the largest number of rows seen in the buffer.
        int n = 1, maior = 0;
        // Steps forward until record fim is current. A failed QCOMPARE in here leaves only the
        // lambda, not the test, hence the check with currentTestFailed after the first call.
        const auto ate = [&](int fim) {
            for (; n < fim; ++n) {
                q.next();
                QCOMPARE(q.recNo(), n + 1);
                // The current row is the latest one held.
                QCOMPARE(q.displayText(q.bufferedRowCount() - 1, 1), QString::number(n + 1));
                maior = std::max(maior, q.bufferedRowCount());
            }
        };
        ate(100);
        if (QTest::currentTestFailed())
            return;
        // Two windows of 16 rows and the current one make 33, the most the buffer may have held on
        // the way to record 100.
        QVERIFY2(maior <= 2 * 16 + 1, qPrintable(QString::number(maior)));
        // Record 84 is one full window back and must still be there. The number is the record's
        // place in the result, although the rows before it may be gone from memory.
        q.moveTo(100 - 16);   // the window behind the current row
        QCOMPARE(q.field(QStringLiteral("V")).asInteger(), qint64(100 - 16));
        q.moveTo(100);
        // From here on record 100 and those after it must stay, however far the query moves. At
        // record 250 that is 250 - 100 + 1 = 151 rows, well over the usual 33.
        q.holdFrom(100);
        ate(250);
        QVERIFY(q.bufferedRowCount() >= 151);
        q.moveTo(100);
        QCOMPARE(q.field(QStringLiteral("V")).asInteger(), qint64(100));
        QVERIFY(q.displayText(0, 1).toInt() <= 100);
        // n still stands at 250, as the moveTo calls don't change it, so the query has to return
        // there before ate goes on.
        q.moveTo(250);
        // holdFrom(0) ends the hold. The buffer shrinks to the window's limit as the query
        // advances, and record 100 can no longer be reached.
        q.holdFrom(0);
        ate(300);
        QVERIFY2(q.bufferedRowCount() <= 2 * 16 + 1, qPrintable(QString::number(q.bufferedRowCount())));
        QVERIFY_THROWS_EXCEPTION(db::Error, q.moveTo(100));
        q.next();
        QVERIFY(q.eof());
        QCOMPARE(q.recordCount(), 300);
        exec(m_utf8, QStringLiteral("DELETE FROM NUMS"));
    }

    // A parameter reads back what its column stores from what was set: text
    // cut to the column's length, a number rounded to its scale, NULL.
    void paramReadBack()
    {
        db::Connection c;
        setup(c, m_utf8);
        db::Query q(c);
        // The statement is prepared but never executed: parameters show their stored form as soon
        // as they are set, and there is no row to delete afterwards.
        q.addSql(QStringLiteral("INSERT INTO TIPOS (ID, C_VC, C_N152, C_INT, C_CHAR) VALUES (1, :VC, :N, :I, :C)"));
        q.param(QStringLiteral("VC")).setAsString(QString(25, QLatin1Char('x')));
        QCOMPARE(q.param(QStringLiteral("VC")).asString(), QString(20, QLatin1Char('x')));
        q.param(QStringLiteral("N")).setAsFloat(2.675);
        QCOMPARE(q.param(QStringLiteral("N")).asString(), db::text::fromDouble(2.68));
        // The same empty text gives two results: NULL for the integer and an empty value for the
        // CHAR. The kind of the target column decides, as it does for fields.
        q.param(QStringLiteral("I")).setAsString(QString());
        QVERIFY(q.param(QStringLiteral("I")).isNull());
        q.param(QStringLiteral("C")).setAsString(QString());
        QVERIFY(!q.param(QStringLiteral("C")).isNull());
        QCOMPARE(q.param(QStringLiteral("C")).asString(), QString());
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
        // serverText reads from outside the unit, so it doesn't see the row that this connection
        // has inserted.
        QCOMPARE(serverText(m_utf8, QStringLiteral("SELECT COUNT(*) FROM NUMS")), QStringLiteral("0"));   // not committed
        c.rollback();
        QVERIFY(!c.inTransaction());
        QCOMPARE(serverText(m_utf8, QStringLiteral("SELECT COUNT(*) FROM NUMS")), QStringLiteral("0"));
        // savepoints and commit of a unit
        c.startTransaction();
        // The statement executed before the rollback runs again without its SQL being set anew.
        q.execSql();
        c.savepoint(QStringLiteral("um"));
        q.setSql({QStringLiteral("INSERT INTO NUMS (ID, V) VALUES (2, 'y')")});
        q.execSql();
        // Only the work after the savepoint is undone. Row 1 came before it, stays in the unit and
        // is stored by the commit; row 2 is gone.
        c.rollbackToSavepoint(QStringLiteral("um"));
        c.commitTransaction();
        QCOMPARE(serverText(m_utf8, QStringLiteral("SELECT LIST(ID) FROM NUMS")), QStringLiteral("1"));
        // disconnect rolls back an unfinished unit, commits automatic work
        c.startTransaction();
        q.setSql({QStringLiteral("INSERT INTO NUMS (ID, V) VALUES (3, 'z')")});
        q.execSql();
        // Only row 1 may remain: row 3 belonged to a unit nobody committed, so disconnecting must
        // not store it.
        c.disconnect();
        QCOMPARE(serverText(m_utf8, QStringLiteral("SELECT COUNT(*) FROM NUMS")), QStringLiteral("1"));
        {
            // The block ends the connection's life with the unit still open. The count after it is
            // read only once the destructor has run.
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
        // stored is the number of rows that must remain of the two inserted: both after a commit,
        // none otherwise.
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
        // A type of its own, so the catch below takes only the interruption raised on purpose. A
        // db::Error that escapes still fails the test.
        struct Interrupted {};
        db::Connection c;
        setup(c, m_utf8);
        db::Query q(c);
        q.addSql(QStringLiteral("INSERT INTO NUMS (ID, V) VALUES (:ID, 'u')"));
        try {
            // Declared inside the try block so that an exception destroys it while the stack
            // unwinds. Its rollback is therefore over before the checks that follow the catch.
            db::UnitOfWork uow(c);
            QVERIFY(c.inTransaction());
            // The refused second unit must leave the first one as it was, since the inserts below
            // still belong to it.
            QVERIFY_THROWS_EXCEPTION(db::Error, db::UnitOfWork{c});   // no nesting
            for (int id : {1, 2}) {
                q.param(QStringLiteral("ID")).setAsInteger(id);
                q.execSql();
            }
            if (ending.startsWith(QLatin1String("lost"))) {
                // The query runs inside the unit and so returns the number of the attachment that
                // holds the open transaction.
                db::Query who(c);
                who.addSql(QStringLiteral("SELECT CURRENT_CONNECTION FROM RDB$DATABASE"));
                who.open();
                // Deleting the row from MON$ATTACHMENTS makes the server end that attachment. The
                // command comes from another connection, so c isn't told.
                exec(m_utf8, QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = %1").arg(who.field(0).asString()));
                if (ending == QLatin1String("lost, noticed")) {
                    // The failing statement makes the layer notice the loss and drop its
                    // transaction, so the unit has nothing left to roll back when it is destroyed.
                    // In the unnoticed case the rollback is the first call to meet the dead
                    // attachment. It must not throw, because an exception leaving a destructor
                    // during unwinding ends the program.
                    QVERIFY_THROWS_EXCEPTION(db::Error, q.execSql());
                    QVERIFY(!c.inTransaction());
                }
                throw Interrupted();
            }
            if (ending == QLatin1String("exception"))
                throw Interrupted();
            // Committing is always explicit. Once it is done the unit is finished, and its
            // destructor has nothing to undo.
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
        // The Field is kept as an object across the changes below. It stands for column 1 of this
        // result, which the "fewer" case no longer has when the query is opened again.
        const db::Field v = q.field(QStringLiteral("V"));
        QCOMPARE(v.asString(), QStringLiteral("um"));
        // Opened here without a close in between, so the new open alone must be enough to make the
        // old Field invalid.
        if (after == QLatin1String("fewer")) {
            q.setSql({QStringLiteral("SELECT ID FROM NUMS")});
            q.open();
        } else {
            q.close();
            // The same text gives the same columns, so v would still point at a matching one. It
            // has to be refused all the same, because it belongs to the earlier result.
            if (after == QLatin1String("same"))
                q.open();
        }
        try {
            v.asString();
            QFAIL("a Field of an earlier result was read");
        } catch (const db::Error &e) {
            // The expected words are Portuguese for "closed or opened again", so a change of the
            // message in the layer has to be made here too.
            QVERIFY2(e.message().contains(QStringLiteral("fechada ou aberta de novo")), qPrintable(e.message()));
        }
        QVERIFY_THROWS_EXCEPTION(db::Error, v.isNull());
        QVERIFY_THROWS_EXCEPTION(db::Error, v.asInteger());
        QVERIFY_THROWS_EXCEPTION(db::Error, v.name());
        ins.setSql({QStringLiteral("INSERT INTO NUMS (ID, V) VALUES (2, :V)")});
        // Handing the old Field to a parameter reads it as well, so that route must give the same
        // error.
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
        // Five expressions in each of 8 rounds give the 40 columns: text, integer, decimal, date
        // and double. k only makes the column names unique, V0 to V7 for the texts.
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
        // The system table is joined with itself twice to reach enough rows without filling a
        // table first, and ROWS stops at 100000.
        q.addSql(QStringLiteral("FROM RDB$TYPES A CROSS JOIN RDB$TYPES B CROSS JOIN RDB$TYPES C ROWS 100000"));
        // Measured before open, so the difference covers what opening and reading add. It is a
        // figure for the whole process, not just for the buffer.
        const long before = rssKb();
        QElapsedTimer t;
        t.start();
        q.open();
        q.fetchAll();
        const long after = rssKb();
        QCOMPARE(q.recordCount(), 100000);
        // kB times 1024 gives bytes. The limit of 3000 bytes a row allows about 300 MB for the
        // whole result.
        const double perRow = (after - before) * 1024.0 / q.recordCount();
        qInfo("100000 rows x %d columns: %lld ms, %.0f bytes a row", int(exprs.size()), t.elapsed(), perRow);
        // Under ThreadSanitizer the process's RSS also holds the shadow of
        // every byte touched: the bound is the normal build's to check.
#if !defined(__SANITIZE_THREAD__)
        QVERIFY2(perRow < 3000, qPrintable(QString::number(perRow)));
#endif
        // A row near the end is read back to show that the compact form still gives its text,
        // accents included.
        q.moveTo(99999);
        QVERIFY(q.field(QStringLiteral("V7")).asString().startsWith(QString::fromUtf8("Nome do cliente com acentuação ")));
    }

    void queryOutlivesConnection()
    {
        // Held by a pointer so that it can be destroyed while the query is still alive, the
        // reverse of the usual order.
        auto c = std::make_unique<db::Connection>();
        setup(*c, m_utf8);
        db::Query q(*c);
        q.addSql(QStringLiteral("SELECT * FROM RDB$DATABASE"));
        q.open();
        QCOMPARE(q.recordCount(), 1);
        c.reset();
        QCOMPARE(q.recordCount(), 1);   // rows stay readable
        // Opening needs the connection that is gone, and the query must report that as an error
        // rather than use the destroyed object. Closing still works after it.
        QVERIFY_THROWS_EXCEPTION(db::Error, q.open());
        q.close();
    }

    // An attachment killed on the server: the next call fails naming the
    // loss, and the one after it connects again. The close of the query's
    // cursor goes to the server with that next call and fails there, so the
    // server still holds the cursor: the open must not end in "Attempt to
    // reopen an open cursor", which says nothing of the loss and leaves the
    // connection looking alive.
    void lostConnection_data()
    {
        QTest::addColumn<bool>("cursorOpen");
        QTest::newRow("every row read") << false;
        QTest::newRow("cursor open") << true;
    }

    void lostConnection()
    {
        QFETCH(bool, cursorOpen);
        db::Connection c;
        setup(c, m_utf8);
        db::Query q(c);
        // Each row carries the attachment's number, which the test needs to end it. RDB$RELATIONS
        // supplies further rows, so the cursor is still open after the first one.
        q.addSql(QStringLiteral("SELECT CURRENT_CONNECTION, R.RDB$RELATION_ID FROM RDB$RELATIONS R"));
        q.open();
        const QString id = q.field(0).asString();
        // Reading to the end is the case without an open cursor. The other case leaves it open for
        // the close and open that follow.
        if (!cursorOpen)
            q.fetchAll();   // the layer closes the cursor after the last row
        exec(m_utf8, QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = %1").arg(id));
        // close must not throw here, even though the attachment is already gone. The loss comes
        // out at the open.
        q.close();
        try {
            q.open();
            QFAIL("the open after the loss succeeded");
        } catch (const db::Error &e) {
            // The message must tell of the loss itself. One of two words is accepted, as the
            // server's text isn't the same each time.
            QVERIFY2(!e.message().contains(QLatin1String("reopen")), qPrintable(e.message()));
            QVERIFY2(e.message().contains(QLatin1String("shutdown")) || e.message().contains(QLatin1String("connection")),
                     qPrintable(e.message()));
        }
        QVERIFY(!c.connected());   // the layer noticed
        // The failed open marked the connection as closed, which is what lets this one attach
        // again with the same query. A different attachment number proves that it is a new one.
        q.open();                  // automatic connect again
        QVERIFY(c.connected());
        QVERIFY(q.field(0).asString() != id);
    }

};

// Runs the slots with an event loop but without a GUI, so no display is needed. The moc file is
// included below because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestDb)
#include "test_db.moc"
