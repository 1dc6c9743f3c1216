// Values of the database access layer: metadata, regional text forms,
// message buffers and the compact row encoding.
#include "db/db_internal.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStringDecoder>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

using namespace Firebird;

namespace db {

// The message is held twice: as UTF-8 text for what() and as a QString in m_message, so Qt callers
// need not convert it back.
Error::Error(const QString &message)
    : std::runtime_error(message.toStdString()), m_message(message) {}
Error::Error(const QString &message, long gds)
    : std::runtime_error(message.toStdString()), m_message(message), m_gds(gds) {}
// Only the text is new. The gds code, m_banco and the lock-conflict flag come from like, so a
// reworded error still answers the same tests as the one it replaces.
Error::Error(const QString &message, const Error &like)
    : std::runtime_error(message.toStdString()), m_message(message), m_gds(like.m_gds), m_banco(like.m_banco),
      m_lockConflict(like.m_lockConflict) {}

namespace detail {

// The interface is fetched on the first call and shared afterwards; C++ runs the initialisation of
// a local static once even when several threads arrive together.
IMaster *master()
{
    static IMaster *m = fb_get_master_interface();
    return m;
}

IUtil *util()
{
    static IUtil *u = master()->getUtilInterface();
    return u;
}

QString formatStatus(IStatus *s)
{
    char buf[8192];
    // Terminated beforehand, so strlen below has an end to find even if nothing is written.
    buf[0] = 0;
    util()->formatStatus(buf, sizeof buf, s);
    // A value quoted in the message comes in the attachment's bytes, which
    // are not UTF-8 on an attachment of character set NONE: read then as
    // Windows-1252, so the message keeps every letter it can.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Being stateless, the decoder counts a sequence broken off at the end of buf as an error,
    // instead of waiting for more bytes. That too leads to the Windows-1252 reading.
    QString text = utf8.decode(QByteArrayView(buf, qsizetype(strlen(buf))));
    if (utf8.hasError()) {
        std::string u;
        codePage(QStringLiteral("windows-1252"))->decode(buf, strlen(buf), u);
        text = QString::fromStdString(u);
    }
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

// The status vector is a run of tag and value entries. The code is at e[1] only when the first tag
// is isc_arg_gds; otherwise the result is 0, meaning no code.
long firstGds(IStatus *s)
{
    const intptr_t *e = s->getErrors();
    if (e && e[0] == isc_arg_gds)
        return long(e[1]);
    return 0;
}

// Searches the whole vector, not just its head as firstGds does. For {isc_arg_gds, A, isc_arg_gds,
// B, isc_arg_end} it looks at positions 0 and 2 and stops at 4.
bool hasGds(IStatus *s, long gds)
{
    const intptr_t *e = s->getErrors();
    while (e && *e != isc_arg_end) {
        if (e[0] == isc_arg_gds && long(e[1]) == gds)
            return true;
        // A counted string takes three entries (tag, length, pointer), the other clusters two. A
        // wrong step would read values as tags and could run past isc_arg_end.
        e += e[0] == isc_arg_cstring ? 3 : 2;
    }
    return false;
}

Error toError(const FbException &e)
{
    IStatus *s = e.getStatus();
    // The code kept in err is the first of the vector, while the lock flag set below may come from
    // a later one. Callers must therefore test the flag, not compare the code, to recognise a lock
    // conflict.
    Error err(formatStatus(s), firstGds(s));
    // A row held by another transaction: the wait ran out (lock time-out),
    // the holder changed it and committed (update conflict), or the two
    // waited on each other (deadlock). The server lists these codes in
    // varying order, so the whole status is looked at.
    for (long gds : {long(isc_lock_timeout), long(isc_lock_conflict), long(isc_update_conflict), long(isc_deadlock)})
        if (hasGds(s, gds))
            err.setLockConflict(true);
    return err;
}

// Judges one code, such as the one firstGds gives; codes further down a status are not looked at.
bool isConnectionLost(long gds)
{
    switch (gds) {
    case isc_network_error:
    case isc_net_read_err:
    case isc_net_write_err:
    case isc_lost_db_connection:
    case isc_att_shutdown:
    case isc_shutdown:
    case isc_conn_lost:
        return true;
    default:
        return false;
    }
}

// Expects the type with its nullable bit already cleared. A type not listed becomes Kind::Null,
// which matches readVal and writeVal: both treat such a column as NULL.
static Kind kindOf(unsigned type, int subType)
{
    switch (type) {
    case SQL_SHORT: case SQL_LONG: case SQL_INT64: return Kind::Int;
    case SQL_FLOAT: return Kind::Float;
    case SQL_DOUBLE: case SQL_D_FLOAT: return Kind::Double;
    case SQL_TYPE_DATE: return Kind::Date;
    case SQL_TYPE_TIME: return Kind::Time;
    case SQL_TIMESTAMP: return Kind::Timestamp;
    case SQL_TEXT: case SQL_VARYING: return Kind::Text;
    case SQL_BLOB: return subType == 1 ? Kind::BlobText : Kind::Blob;
    case SQL_BOOLEAN: return Kind::Bool;
    default: return Kind::Null;
    }
}

// Bytes a character of the set takes at most in a message (RDB$CHARACTER_SETS):
// as the server describes text in the set's own bytes, on an attachment of
// character set NONE.
static int bytesPerChar(unsigned charSet)
{
    // The low byte is the character set; the high byte may carry a collation, which has no bearing
    // on the width.
    switch (charSet & 0xFF) {
    case 3: return 3;                                      // UNICODE_FSS
    case 4: case 69: return 4;                             // UTF8, GB18030
    case 5: case 6: case 44: case 56: case 57: case 67: case 68:
        return 2;                                          // SJIS, EUCJ, KSC, BIG_5, GB_2312, GBK, CP943C
    default: return 1;                                     // NONE, OCTETS and the single-byte sets
    }
}

static bool textType(unsigned type) { return type == SQL_TEXT || type == SQL_VARYING; }

// The result follows the order of the message, and its offsets hold only for buffers laid out by
// this same meta. After coerceInput or coerceOutput, describe the metadata they return, not the
// one passed in.
std::vector<Col> describe(IMessageMetadata *meta, bool input, const CodePage *page)
{
    Status st;
    std::vector<Col> cols;
    const unsigned n = meta->getCount(st());
    cols.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
        Col c;
        if (!input) {
            c.name = QString::fromUtf8(meta->getAlias(st(), i));
            c.field = QString::fromUtf8(meta->getField(st(), i));
            c.relation = QString::fromUtf8(meta->getRelation(st(), i));
            // A column without an alias goes by its field name.
            if (c.name.isEmpty())
                c.name = c.field;
        }
        // The lowest bit only says that the column may be NULL. It is cleared so that the switches
        // on c.type here can compare with the plain SQL_ constants.
        c.type = meta->getType(st(), i) & ~1u;
        c.subType = meta->getSubType(st(), i);
        c.scale = meta->getScale(st(), i);
        c.length = meta->getLength(st(), i);
        c.charSet = meta->getCharSet(st(), i);
        c.offset = meta->getOffset(st(), i);
        c.nullOffset = meta->getNullOffset(st(), i);
        c.kind = kindOf(c.type, c.subType);
        // length is in bytes, so it is divided by the widest character of the set: 40 bytes of
        // UTF8 give 10 characters. cutToColumn relies on this count.
        if (c.kind == Kind::Text)
            c.chars = int(c.length) / bytesPerChar(c.charSet);
        // Set 0 is NONE, whose bytes the server does not convert; page says how to read them. Only
        // the pointer is kept, so the page must outlive the columns. With a null page the bytes
        // pass through unchanged.
        if ((c.kind == Kind::Text || c.kind == Kind::BlobText) && (c.charSet & 0xFF) == 0)
            c.codePage = page;
        cols.push_back(std::move(c));
    }
    return cols;
}

// Text of a character set other than NONE and OCTETS as UTF8 of as many
// characters (on an attachment of character set NONE the server describes
// it in its own set's bytes).
static void asUtf8(IMetadataBuilder *b, IMessageMetadata *meta, unsigned i, Status &st)
{
    // NONE and OCTETS have no conversion to ask for, and UTF8 is already the target.
    const unsigned cs = meta->getCharSet(st(), i) & 0xFF;
    if (cs == 0 || cs == 1 || cs == 4)
        return;
    // A GBK column of 20 bytes holds 10 characters at two bytes each and so becomes UTF8 of 40
    // bytes. Keeping the old length would cut values that take more bytes in UTF8.
    const unsigned chars = meta->getLength(st(), i) / unsigned(bytesPerChar(cs));
    b->setCharSet(st(), i, 4);
    b->setLength(st(), i, std::max(1u, chars) * 4);
}

// Starts from a builder filled from meta and overrides only what differs. Changed types and
// lengths move the offsets, so the message buffer must be laid out from the returned metadata.
Handle<IMessageMetadata> coerceInput(IMessageMetadata *meta, bool rawText)
{
    Status st;
    const Handle<IMetadataBuilder> b(meta->getBuilder(st()));
    const unsigned n = meta->getCount(st());
    for (unsigned i = 0; i < n; ++i) {
        unsigned t = meta->getType(st(), i) & ~1u;
        if (t == SQL_TEXT) {
            // CHAR parameters travel as VARCHAR, so a value goes with its own length instead of
            // being padded with blanks. The added 1 is the nullable bit.
            b->setType(st(), i, SQL_VARYING + 1);
        } else {
            b->setType(st(), i, t + 1);   // every parameter may be NULL
        }
        if (rawText && textType(t))
            asUtf8(b.get(), meta, i, st);
    }
    return Handle<IMessageMetadata>(b->getMetadata(st()));
}

// Gives back meta itself unless some text column needs converting, so a builder is made only when
// there is work for it.
Handle<IMessageMetadata> coerceOutput(IMessageMetadata *meta, bool rawText)
{
    Status st;
    if (rawText) {
        const unsigned n = meta->getCount(st());
        for (unsigned i = 0; i < n; ++i) {
            if (!textType(meta->getType(st(), i) & ~1u))
                continue;
            const unsigned cs = meta->getCharSet(st(), i) & 0xFF;
            if (cs == 0 || cs == 1 || cs == 4)
                continue;
            const Handle<IMetadataBuilder> b(meta->getBuilder(st()));
            // Starts at i because the columns before it were just found to need nothing. asUtf8
            // passes over the later ones that need nothing either.
            for (unsigned k = i; k < n; ++k)
                if (textType(meta->getType(st(), k) & ~1u))
                    asUtf8(b.get(), meta, k, st);
            return Handle<IMessageMetadata>(b->getMetadata(st()));
        }
    }
    // The returned handle needs a reference of its own; without this one it would give up the
    // caller's.
    meta->addRef();
    return Handle<IMessageMetadata>(meta);
}

// Exponents from -18 to 18 come from a table built on the first call, at index e + 18: pow10(-2)
// is entry 16. Others are computed each time.
double pow10(int e)
{
    static const auto table = [] {
        std::array<double, 37> t{};
        for (int k = -18; k <= 18; ++k)
            t[size_t(k + 18)] = std::pow(10.0, k);
        return t;
    }();
    return e >= -18 && e <= 18 ? table[size_t(e + 18)] : std::pow(10.0, e);
}

QString quoteIdent(const QString &name)
{
    QString s = name;
    // A quote inside the name is doubled, or it would end the identifier early: a"b becomes
    // "a""b".
    s.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + s + QLatin1Char('"');
}

// Counts the bytes that start a character, that is, all but continuation bytes of the form
// 10xxxxxx. "ação" is 6 bytes and gives 4.
int utf8Chars(const std::string &s)
{
    int n = 0;
    for (unsigned char ch : s)
        if ((ch & 0xC0) != 0x80)
            ++n;
    return n;
}

// Applies the character limit first, then the byte limit; chars of 0 or less and maxBytes of 0
// each mean no limit. Gives true when something was cut. Both cuts fall between characters, so
// valid UTF-8 stays valid.
bool cutUtf8(std::string &s, int chars, unsigned maxBytes)
{
    const size_t before = s.size();
    if (chars > 0) {
        int n = 0;
        size_t i = 0;
        for (; i < s.size(); ++i) {
            if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
                // Stops at the first byte of the character after the last one allowed, so the
                // continuation bytes of that last one are kept.
                if (n == chars)
                    break;
                ++n;
            }
        }
        if (i < s.size())
            s.resize(i);
    }
    if (maxBytes && s.size() > maxBytes) {
        // s[i] is the first byte to go. If it continues a character, the cut moves back to that
        // character's start: "ação" limited to 4 bytes would split the ã, so 3 bytes remain, "aç".
        size_t i = maxBytes;
        while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
            --i;
        s.resize(i);
    }
    return s.size() != before;
}

bool cutToColumn(std::string &s, const Col &c)
{
    // A column of a code page of one byte per character holds as many
    // characters as bytes, whatever their UTF-8 takes.
    return cutUtf8(s, c.chars, c.codePage ? 0u : c.length);
}

static constexpr int64_t kTicksPerDay = 864000000;   // 1/10000 s

// Day 0 of the server's dates is 17 November 1858, Julian day 2400001.
static QDate iscToDate(int64_t d) { return QDate::fromJulianDay(d + 2400001); }
static int64_t dateToIsc(const QDate &d) { return d.toJulianDay() - 2400001; }
// A tick is a tenth of a millisecond, finer than QTime holds, so the last digit is dropped: 12345
// ticks give 1234 ms, and timeToIsc turns that into 12340.
static QTime iscToTime(int64_t t) { return QTime::fromMSecsSinceStartOfDay(int(t / 10)); }
static int64_t timeToIsc(const QTime &t) { return int64_t(t.msecsSinceStartOfDay()) * 10; }

// Rounds down, where plain division rounds towards zero. For a timestamp of -1 tick this gives day
// -1 with 863999999 ticks left; day 0 would leave a negative time of day.
static int64_t floorDiv(int64_t a, int64_t b) { int64_t q = a / b; if ((a % b) != 0 && ((a < 0) != (b < 0))) --q; return q; }

QString valToText(const Col &c, const Val &v)
{
    // NULL gives a null QString, which isEmpty() does not tell from an empty text.
    if (v.null)
        return QString();
    switch (c.kind) {
    case Kind::Int: return scaledToText(v.i, c.scale);
    case Kind::Double: return shortest(v.d);
    // Narrowed back to float so that the digits are the shortest for a float; as a double, 0.1f
    // would show the digits of its rounding error.
    case Kind::Float: return shortest(float(v.d));
    case Kind::Date: return text::fromDate(iscToDate(v.i));
    case Kind::Time: return text::fromTime(iscToTime(v.i));
    case Kind::Timestamp: {
        const int64_t day = floorDiv(v.i, kTicksPerDay);
        const int64_t tm = v.i - day * kTicksPerDay;
        return text::fromDate(iscToDate(day)) + QLatin1Char(' ') + text::fromTime(iscToTime(tm));
    }
    case Kind::Text: case Kind::BlobText: case Kind::Blob:
        return QString::fromUtf8(v.s.data(), qsizetype(v.s.size()));
    case Kind::Bool: return v.i ? QStringLiteral("True") : QStringLiteral("False");
    case Kind::Null: return QString();
    }
    return QString();
}

namespace {

// The text forms of textToVal, one per kind of column: each sets v from the
// trimmed, non-empty text s, or gives false when s is not such a value.

bool textToInt(const Col &c, const QString &s, Val &v, bool *lost)
{
    bool rounded = false;
    // The exact path, with no floating point. At scale -2 and with a point as decimal sign,
    // "12.345" gives 1235 with rounded set.
    if (!textToScaled(s, c.scale, &v.i, &rounded)) {
        // exponent forms and the like
        double d;
        if (!text::toDouble(s, &d) || !std::isfinite(d))
            return false;
        // The scale is negative for decimals, so its negation multiplies: "1.5e3" at scale -2
        // becomes 150000, that is, 1500.00.
        const double scaled = std::round(d * pow10(-c.scale));
        // The bound lies just under the largest int64_t (about 9.22e18), which keeps the cast
        // below defined.
        if (!(std::fabs(scaled) < 9.2e18))
            return false;
        rounded = scaled != d * pow10(-c.scale);
        v.i = int64_t(scaled);
    }
    // lost is only ever raised, so the caller must clear it beforehand. It may also be raised when
    // the range checks below then refuse the value.
    if (rounded && lost)
        *lost = true;
    // The range applies to the scaled integer: a SQL_SHORT of scale -2 ends at 327.67.
    if (c.type == SQL_SHORT && (v.i < -32768 || v.i > 32767))
        return false;
    if (c.type == SQL_LONG && (v.i < std::numeric_limits<int32_t>::min() || v.i > std::numeric_limits<int32_t>::max()))
        return false;
    return true;
}

bool textToFloating(const Col &c, const QString &s, Val &v)
{
    double d;
    if (!text::toDouble(s, &d))
        return false;
    // Rounded to float at once, so v equals what readVal would later bring back from the column.
    v.d = c.kind == Kind::Float ? double(float(d)) : d;
    return true;
}

// A date, or the date of a timestamp.
bool textToDateVal(const QString &s, Val &v)
{
    // The plain date is tried first; a text with a time as well falls to toDateTime, and its time
    // part is dropped.
    QDate d;
    if (!text::toDate(s, &d)) {
        QDateTime dt;
        if (!text::toDateTime(s, &dt))
            return false;
        d = dt.date();
    }
    v.i = dateToIsc(d);
    return true;
}

// A time, or the time of a timestamp.
bool textToTimeVal(const QString &s, Val &v)
{
    // Works as textToDateVal does, keeping the other half. Since toDateTime also takes a date
    // alone, such a text gives midnight here.
    QTime tm;
    if (!text::toTime(s, &tm)) {
        QDateTime dt;
        if (!text::toDateTime(s, &dt))
            return false;
        tm = dt.time();
    }
    v.i = timeToIsc(tm);
    return true;
}

bool textToTimestamp(const QString &s, Val &v)
{
    QDateTime dt;
    if (!text::toDateTime(s, &dt))
        return false;
    // Days and time join in a single count of ticks: one second past midnight on day 1 is
    // 864000000 + 10000 = 864010000.
    v.i = dateToIsc(dt.date()) * kTicksPerDay + timeToIsc(dt.time());
    return true;
}

// True/false in English or Portuguese, a letter or a word, or 1/0.
bool textToBool(const QString &s, Val &v)
{
    // Upper-casing makes the match ignore case, so the "True" and "False" written by valToText
    // read back.
    const QString u = s.toUpper();
    if (u == QLatin1String("TRUE") || u == QLatin1String("T") || u == QLatin1String("1")
        || u == QLatin1String("S") || u == QLatin1String("Y") || u == QLatin1String("SIM"))
        v.i = 1;
    else if (u == QLatin1String("FALSE") || u == QLatin1String("F") || u == QLatin1String("0")
             || u == QLatin1String("N") || u == QLatin1String("NAO") || u == QString::fromUtf8("NÃO"))
        v.i = 0;
    else
        return false;
    return true;
}

bool textToTyped(const Col &c, const QString &s, Val &v, bool *lost)
{
    switch (c.kind) {
    case Kind::Int: return textToInt(c, s, v, lost);
    case Kind::Double: case Kind::Float: return textToFloating(c, s, v);
    case Kind::Date: return textToDateVal(s, v);
    case Kind::Time: return textToTimeVal(s, v);
    case Kind::Timestamp: return textToTimestamp(s, v);
    case Kind::Bool: return textToBool(s, v);
    // Reached only for Kind::Null, as textToVal deals with the text and blob kinds before calling
    // here.
    default: return false;
    }
}

} // namespace

bool textToVal(const Col &c, const QString &t, Val &out, bool *lost)
{
    // Built aside, so out keeps its old value when the text is refused.
    Val v;
    // Text kinds take t untrimmed, and an empty t stays an empty value. For the other kinds a
    // blank text means NULL and counts as success.
    if (c.kind == Kind::Text || c.kind == Kind::BlobText || c.kind == Kind::Blob) {
        v.null = false;
        v.s = t.toStdString();
        // cutToColumn must stand before the test of lost, or the text would go uncut when the
        // caller passes no lost. Blobs have no length to cut to.
        if (c.kind == Kind::Text && cutToColumn(v.s, c) && lost)
            *lost = true;
        out = std::move(v);
        return true;
    }
    const QString s = t.trimmed();
    if (s.isEmpty()) {
        out.setNull();
        return true;
    }
    v.null = false;
    if (!textToTyped(c, s, v, lost))
        return false;
    out = std::move(v);
    return true;
}

// Pairs of kinds with a direct conversion are handled first; the rest go through their regional
// text. The result is false only when that text does not read as the target kind.
bool convertVal(const Col &from, const Val &v, const Col &to, Val &out)
{
    if (v.null) {
        out.setNull();
        return true;
    }
    if (from.kind == to.kind) {
        switch (to.kind) {
        case Kind::Int:
            if (from.scale == to.scale) { out = v; return true; }
            // Differing scales go through text, which rounds: 1250 at scale -2 is "12.5" and
            // becomes 13 at scale 0.
            break;
        case Kind::Text:
            out = v;
            cutToColumn(out.s, to);
            return true;
        default:
            out = v;
            return true;
        }
    }
    if ((to.kind == Kind::Double || to.kind == Kind::Float) && from.kind == Kind::Int) {
        out.null = false;
        // The scale is applied here because a floating value carries none: 1250 at scale -2
        // becomes 12.5.
        out.d = double(v.i) * pow10(from.scale);
        return true;
    }
    if ((to.kind == Kind::Text || to.kind == Kind::BlobText) && from.kind == Kind::BlobText) {
        out = v;
        if (to.kind == Kind::Text)
            cutToColumn(out.s, to);
        return true;
    }
    if (to.kind == Kind::Timestamp && from.kind == Kind::Date) {
        out.null = false; out.i = v.i * kTicksPerDay; return true;
    }
    if (to.kind == Kind::Date && from.kind == Kind::Timestamp) {
        // Rounding down keeps the right day for timestamps before day 0 as well.
        out.null = false; out.i = floorDiv(v.i, kTicksPerDay); return true;
    }
    // An empty text turns into NULL here when the target is not a text or blob kind.
    return textToVal(to, valToText(from, v), out);
}

// ------------------------------------------------------------- message buffers

void readVal(const Col &c, const unsigned char *buf, Val &out, IAttachment *att, ITransaction *tra)
{
    // Any non-zero indicator means NULL, and the value bytes are then not looked at.
    if (*reinterpret_cast<const int16_t *>(buf + c.nullOffset)) {
        out.setNull();
        return;
    }
    const unsigned char *p = buf + c.offset;
    // Only the member that belongs to the column's kind is set below (i, d or s). When out is
    // reused the others keep old contents, so read a Val by its kind.
    out.null = false;
    switch (c.type) {
    // Copied with memcpy, which asks no alignment of the buffer.
    case SQL_SHORT: { int16_t x; memcpy(&x, p, 2); out.i = x; break; }
    case SQL_LONG: { int32_t x; memcpy(&x, p, 4); out.i = x; break; }
    case SQL_INT64: { int64_t x; memcpy(&x, p, 8); out.i = x; break; }
    case SQL_FLOAT: { float x; memcpy(&x, p, 4); out.d = x; break; }
    case SQL_DOUBLE: case SQL_D_FLOAT: { double x; memcpy(&x, p, 8); out.d = x; break; }
    case SQL_TYPE_DATE: { int32_t x; memcpy(&x, p, 4); out.i = x; break; }
    case SQL_TYPE_TIME: { uint32_t x; memcpy(&x, p, 4); out.i = x; break; }
    case SQL_TIMESTAMP: {
        int32_t d; uint32_t t;
        memcpy(&d, p, 4); memcpy(&t, p + 4, 4);
        out.i = int64_t(d) * kTicksPerDay + t;
        break;
    }
    case SQL_BOOLEAN: out.i = *p ? 1 : 0; break;
    case SQL_VARYING: {
        // Two bytes of length come first, counting bytes rather than characters.
        uint16_t len; memcpy(&len, p, 2);
        if (c.codePage)
            c.codePage->decode(reinterpret_cast<const char *>(p + 2), len, out.s);
        else
            out.s.assign(reinterpret_cast<const char *>(p + 2), len);
        break;
    }
    case SQL_TEXT: {
        size_t len = c.length;
        const char *s = reinterpret_cast<const char *>(p);
        // CHAR arrives padded with blanks to its full length. Blanks that ended the original value
        // cannot be told from the padding and go too.
        while (len > 0 && s[len - 1] == ' ')
            --len;
        if (c.codePage)
            c.codePage->decode(s, len, out.s);
        else
            out.s.assign(s, len);
        break;
    }
    case SQL_BLOB: {
        // The message holds only the blob's id; its contents are fetched here, which is what att
        // and tra are for.
        ISC_QUAD id; memcpy(&id, p, sizeof id);
        out.s.clear();
        Status st;
        Handle<IBlob> blob(att->openBlob(st(), tra, &id, 0, nullptr));
        char chunk[32768];
        for (;;) {
            unsigned got = 0;
            int r = blob->getSegment(st(), sizeof chunk, chunk, &got);
            // RESULT_SEGMENT means the segment is longer than chunk and goes on in the next call,
            // so those bytes count as much as a complete segment's.
            if (r == IStatus::RESULT_OK || r == IStatus::RESULT_SEGMENT)
                out.s.append(chunk, got);
            else
                break;
        }
        blob->close(st());
        // A successful close already releases the interface, so the handle must let go of it. If
        // close throws, the handle still owns the blob.
        blob.forget();
        if (c.codePage) {
            // The bytes are moved out first because decode writes into out.s. Decoding waits until
            // all are gathered, so no character is split between two chunks.
            std::string bytes = std::move(out.s);
            c.codePage->decode(bytes.data(), bytes.size(), out.s);
        }
        break;
    }
    default:
        out.setNull();
        break;
    }
}

// Counterpart of readVal. buf must be laid out by the metadata that c was described from; att and
// tra are used only for blobs.
void writeVal(const Col &c, const Val &v, unsigned char *buf, IAttachment *att, ITransaction *tra)
{
    int16_t *nul = reinterpret_cast<int16_t *>(buf + c.nullOffset);
    if (v.null || c.type == SQL_NULL) {
        *nul = -1;
        return;
    }
    *nul = 0;
    unsigned char *p = buf + c.offset;
    // Text of character set NONE is sent in the store's code page.
    thread_local std::string paged;
    // text points at the UTF-8 value or at its encoded copy. That copy is shared by later calls on
    // the same thread, so it must be used up before returning.
    const std::string *text = &v.s;
    if (c.codePage && (c.type == SQL_VARYING || c.type == SQL_TEXT || c.type == SQL_BLOB)) {
        if (!c.codePage->encode(v.s, paged)) {
            *nul = -1;
            throwUntransliterable(*c.codePage);
        }
        text = &paged;
    }
    switch (c.type) {
    // The casts do not check the range: v.i must already fit the column, as textToInt sees to for
    // values read from text.
    case SQL_SHORT: { int16_t x = int16_t(v.i); memcpy(p, &x, 2); break; }
    case SQL_LONG: { int32_t x = int32_t(v.i); memcpy(p, &x, 4); break; }
    case SQL_INT64: memcpy(p, &v.i, 8); break;
    case SQL_FLOAT: { float x = float(v.d); memcpy(p, &x, 4); break; }
    case SQL_DOUBLE: case SQL_D_FLOAT: memcpy(p, &v.d, 8); break;
    case SQL_TYPE_DATE: { int32_t x = int32_t(v.i); memcpy(p, &x, 4); break; }
    case SQL_TYPE_TIME: { uint32_t x = uint32_t(v.i); memcpy(p, &x, 4); break; }
    case SQL_TIMESTAMP: {
        // Rounding down keeps the time part between 0 and 863999999, as its unsigned field needs.
        int64_t day = floorDiv(v.i, kTicksPerDay);
        int32_t d = int32_t(day);
        uint32_t t = uint32_t(v.i - day * kTicksPerDay);
        memcpy(p, &d, 4); memcpy(p + 4, &t, 4);
        break;
    }
    case SQL_BOOLEAN: *p = v.i ? 1 : 0; break;
    case SQL_VARYING: {
        // The limit here is in bytes and guards the buffer; cutting between characters is
        // cutToColumn's work, done earlier.
        size_t len = std::min<size_t>(text->size(), c.length);
        uint16_t l16 = uint16_t(len);
        memcpy(p, &l16, 2);
        memcpy(p + 2, text->data(), len);
        break;
    }
    case SQL_TEXT: {
        size_t len = std::min<size_t>(text->size(), c.length);
        memcpy(p, text->data(), len);
        // CHAR carries no length, so the rest must be filled with blanks, or old buffer bytes
        // would become part of the value.
        memset(p + len, ' ', c.length - len);
        break;
    }
    case SQL_BLOB: {
        ISC_QUAD id;
        Status st;
        // The contents go to the server now, ahead of the message, which takes only the id. The
        // statement must therefore run in the same transaction.
        Handle<IBlob> blob(att->createBlob(st(), tra, &id, 0, nullptr));
        size_t pos = 0;
        // An empty text sends no segment and still yields a blob, distinct from NULL. Longer ones
        // go in pieces because a segment's length is limited.
        while (pos < text->size()) {
            unsigned n = unsigned(std::min<size_t>(text->size() - pos, 32768));
            blob->putSegment(st(), n, text->data() + pos);
            pos += n;
        }
        blob->close(st());
        blob.forget();
        memcpy(p, &id, sizeof id);
        break;
    }
    default:
        *nul = -1;
        break;
    }
}

// ------------------------------------------------------------- compact rows
// Per column: one flag byte (0 NULL, 1 value), then 8 bytes for numbers and
// temporal values, 1 byte for booleans, or a 4-byte length and the UTF-8
// bytes for text.

static bool isBytes(Kind k) { return k == Kind::Text || k == Kind::BlobText || k == Kind::Blob; }

// An integer takes 9 bytes, the text "ab" 1 + 4 + 2 = 7, a NULL just 1. No kind is stored and
// numbers are in the machine's byte order, so unpacking needs the same columns in the same order.
void appendPacked(std::string &row, const Col &c, const Val &v)
{
    if (v.null) {
        row.push_back('\0');
        return;
    }
    row.push_back('\1');
    if (isBytes(c.kind)) {
        uint32_t n = uint32_t(v.s.size());
        row.append(reinterpret_cast<const char *>(&n), 4);
        row.append(v.s);
    } else if (c.kind == Kind::Bool) {
        row.push_back(v.i ? '\1' : '\0');
    } else if (c.kind == Kind::Double || c.kind == Kind::Float) {
        row.append(reinterpret_cast<const char *>(&v.d), 8);
    } else {
        row.append(reinterpret_cast<const char *>(&v.i), 8);
    }
}

// Gives the position of the next column. With a null out it only steps over the value, which
// unpackOne uses. pos must be the start of a column in a row built by appendPacked.
static size_t unpackAt(const Col &c, const std::string &row, size_t pos, Val *out)
{
    if (row[pos] == '\0') {
        if (out)
            out->setNull();
        return pos + 1;
    }
    ++pos;
    if (out)
        out->null = false;
    if (isBytes(c.kind)) {
        uint32_t n;
        memcpy(&n, row.data() + pos, 4);
        pos += 4;
        if (out)
            out->s.assign(row.data() + pos, n);
        return pos + n;
    }
    if (c.kind == Kind::Bool) {
        if (out)
            out->i = row[pos] ? 1 : 0;
        return pos + 1;
    }
    if (out) {
        if (c.kind == Kind::Double || c.kind == Kind::Float)
            memcpy(&out->d, row.data() + pos, 8);
        else
            memcpy(&out->i, row.data() + pos, 8);
    }
    return pos + 8;
}

void unpackRow(const std::vector<Col> &cols, const std::string &row, std::vector<Val> &out)
{
    // Resizing keeps the Vals already there, so reading row after row into the same out can reuse
    // their string memory.
    out.resize(cols.size());
    size_t pos = 0;
    for (size_t i = 0; i < cols.size(); ++i)
        pos = unpackAt(cols[i], row, pos, &out[i]);
}

void unpackOne(const std::vector<Col> &cols, const std::string &row, int index, Val &out)
{
    // Text has no fixed width, so the place of a column is known only by stepping over those
    // before it. index must be from 0 to cols.size() - 1; for several columns of a row, unpackRow
    // walks it just once.
    size_t pos = 0;
    for (int i = 0; i < index; ++i)
        pos = unpackAt(cols[size_t(i)], row, pos, nullptr);
    unpackAt(cols[size_t(index)], row, pos, &out);
}

} // namespace detail
} // namespace db
