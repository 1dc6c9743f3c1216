// Values of the database access layer: metadata, regional text forms,
// message buffers and the compact row encoding.
#include "db/db_internal.h"

#include <QLocale>
#include <QRegularExpression>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

using namespace Firebird;

namespace db {

Error::Error(const QString &message)
    : std::runtime_error(message.toStdString()), m_message(message) {}
Error::Error(const QString &message, long gds)
    : std::runtime_error(message.toStdString()), m_message(message), m_gds(gds) {}

namespace detail {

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
    buf[0] = 0;
    util()->formatStatus(buf, sizeof buf, s);
    QString text = QString::fromUtf8(buf);
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

long firstGds(IStatus *s)
{
    const intptr_t *e = s->getErrors();
    if (e && e[0] == isc_arg_gds)
        return long(e[1]);
    return 0;
}

Error toError(const FbException &e)
{
    return Error(formatStatus(e.getStatus()), firstGds(e.getStatus()));
}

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

static Kind kindOf(unsigned type, int subType, int scale)
{
    switch (type) {
    case SQL_SHORT: case SQL_LONG: case SQL_INT64: return Kind::Int;
    case SQL_FLOAT: return Kind::Float;
    case SQL_DOUBLE: case SQL_D_FLOAT: return scale < 0 ? Kind::Double : Kind::Double;
    case SQL_TYPE_DATE: return Kind::Date;
    case SQL_TYPE_TIME: return Kind::Time;
    case SQL_TIMESTAMP: return Kind::Timestamp;
    case SQL_TEXT: case SQL_VARYING: return Kind::Text;
    case SQL_BLOB: return subType == 1 ? Kind::BlobText : Kind::Blob;
    case SQL_BOOLEAN: return Kind::Bool;
    default: return Kind::Null;
    }
}

static int bytesPerChar(unsigned charSet)
{
    switch (charSet & 0xFF) {
    case 0: case 1: return 1;   // NONE, OCTETS
    case 3: return 3;           // UNICODE_FSS
    case 4: return 4;           // UTF8
    default: return 4;          // the connection speaks UTF8
    }
}

std::vector<Col> describe(IMessageMetadata *meta, bool input)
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
            if (c.name.isEmpty())
                c.name = c.field;
        }
        c.type = meta->getType(st(), i) & ~1u;
        c.subType = meta->getSubType(st(), i);
        c.scale = meta->getScale(st(), i);
        c.length = meta->getLength(st(), i);
        c.charSet = meta->getCharSet(st(), i);
        c.offset = meta->getOffset(st(), i);
        c.nullOffset = meta->getNullOffset(st(), i);
        c.kind = kindOf(c.type, c.subType, c.scale);
        if (c.kind == Kind::Text)
            c.chars = int(c.length) / bytesPerChar(c.charSet);
        cols.push_back(std::move(c));
    }
    return cols;
}

IMessageMetadata *coerceInput(IMessageMetadata *meta)
{
    Status st;
    IMetadataBuilder *b = meta->getBuilder(st());
    const unsigned n = meta->getCount(st());
    for (unsigned i = 0; i < n; ++i) {
        unsigned t = meta->getType(st(), i) & ~1u;
        if (t == SQL_TEXT) {
            b->setType(st(), i, SQL_VARYING + 1);
        } else {
            b->setType(st(), i, t + 1);   // every parameter may be NULL
        }
    }
    IMessageMetadata *out = b->getMetadata(st());
    b->release();
    return out;
}

QString quoteIdent(const QString &name)
{
    QString s = name;
    s.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + s + QLatin1Char('"');
}

int utf8Chars(const std::string &s)
{
    int n = 0;
    for (unsigned char ch : s)
        if ((ch & 0xC0) != 0x80)
            ++n;
    return n;
}

void cutUtf8(std::string &s, int chars, unsigned maxBytes)
{
    if (chars > 0) {
        int n = 0;
        size_t i = 0;
        for (; i < s.size(); ++i) {
            if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
                if (n == chars)
                    break;
                ++n;
            }
        }
        if (i < s.size())
            s.resize(i);
    }
    if (maxBytes && s.size() > maxBytes) {
        size_t i = maxBytes;
        while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
            --i;
        s.resize(i);
    }
}

// ---------------------------------------------------------------- text forms

// Regional settings, read once (Qt reads the system locale once as well).
struct Regional {
    QLocale l = QLocale::system();
    QString dp = l.decimalPoint();
    QString gs = l.groupSeparator();
    QString neg = l.negativeSign();
    QString pos = l.positiveSign();
};
static const Regional &reg()
{
    static const Regional r;
    return r;
}
const QLocale &locSys() { return reg().l; }


static QString scaledToText(int64_t v, int scale)
{
    const Regional &l = reg();
    const bool neg = v < 0;
    // magnitude as unsigned to cover INT64_MIN
    uint64_t m = neg ? uint64_t(0) - uint64_t(v) : uint64_t(v);
    std::string digits = std::to_string(m);
    const int fr = scale < 0 ? -scale : 0;
    std::string intPart, frac;
    if (fr > 0) {
        if (int(digits.size()) <= fr)
            digits.insert(0, size_t(fr + 1 - digits.size()), '0');
        intPart = digits.substr(0, digits.size() - size_t(fr));
        frac = digits.substr(digits.size() - size_t(fr));
        while (!frac.empty() && frac.back() == '0')
            frac.pop_back();
    } else {
        intPart = digits;
        if (scale > 0)
            intPart.append(size_t(scale), '0');
    }
    QString out;
    if (neg && (m != 0))
        out += l.neg;
    out += QString::fromLatin1(intPart.data(), int(intPart.size()));
    if (!frac.empty()) {
        out += l.dp;
        out += QString::fromLatin1(frac.data(), int(frac.size()));
    }
    return out;
}

// Exact parse of a decimal text into an integer scaled by `scale`
// (digits beyond the scale rounded half away from zero).
static bool textToScaled(const QString &text, int scale, int64_t *out)
{
    const Regional &r = reg();
    QStringView s = QStringView(text).trimmed();
    if (s.isEmpty())
        return false;
    bool neg = false;
    if (s.startsWith(r.neg)) {
        neg = true;
        s = s.mid(r.neg.size());
    } else if (s.startsWith(QLatin1Char('-'))) {
        neg = true;
        s = s.mid(1);
    } else if (s.startsWith(r.pos)) {
        s = s.mid(r.pos.size());
    } else if (s.startsWith(QLatin1Char('+'))) {
        s = s.mid(1);
    }
    char ip[40], fp[40];
    int ni = 0, nf = 0;
    bool seenPoint = false, roundUp = false, roundSeen = false, anyDigit = false;
    const int fr = scale < 0 ? -scale : 0;
    for (qsizetype i = 0; i < s.size();) {
        if (!seenPoint && s.mid(i, r.dp.size()) == QStringView(r.dp)) {
            seenPoint = true;
            i += r.dp.size();
            continue;
        }
        const char16_t ch = s.at(i).unicode();
        if (ch >= u'0' && ch <= u'9') {
            anyDigit = true;
            if (seenPoint) {
                if (nf < fr) {
                    fp[nf++] = char(ch);
                } else if (!roundSeen) {
                    roundSeen = true;
                    roundUp = ch >= u'5';
                }
            } else {
                if (ni == 0 && ch == u'0') { ++i; continue; }   // leading zeros
                if (ni >= 39)
                    return false;
                ip[ni++] = char(ch);
            }
            ++i;
            continue;
        }
        if (!seenPoint && !r.gs.isEmpty() && s.mid(i, r.gs.size()) == QStringView(r.gs) && i > 0) {
            // a group separator must be followed by exactly three digits
            qsizetype j = i + r.gs.size(), k = 0;
            while (j + k < s.size() && s.at(j + k).isDigit())
                ++k;
            if (k != 3)
                return false;
            i = j;
            continue;
        }
        return false;
    }
    if (!anyDigit)
        return false;
    uint64_t m = 0;
    auto push = [&m](char c) {
        const uint64_t nm = m * 10 + uint64_t(c - '0');
        if (m > (UINT64_MAX - 9) / 10)
            return false;
        m = nm;
        return true;
    };
    int keepInt = ni;
    if (scale > 0) {
        // positive scale: the value is stored divided by 10^scale
        keepInt = ni - scale;
        if (keepInt < 0)
            keepInt = 0;
        roundUp = ni - scale >= 0 && ni > keepInt && ip[keepInt] >= '5';
    }
    for (int k = 0; k < keepInt; ++k)
        if (!push(ip[k]))
            return false;
    for (int k = 0; k < fr; ++k)
        if (!push(k < nf ? fp[k] : '0'))
            return false;
    if (roundUp)
        ++m;
    const uint64_t limit = neg ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                               : uint64_t(std::numeric_limits<int64_t>::max());
    if (m > limit)
        return false;
    *out = neg ? int64_t(uint64_t(0) - m) : int64_t(m);
    return true;
}

template <typename T>
static QString shortest(T v)
{
    if (std::isnan(v))
        return QStringLiteral("NaN");
    if (std::isinf(v))
        return v < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    // Plain digits, never an exponent: integral values as all their digits,
    // others with as many fractional digits as the value needs to read back
    // (a bar code of 100000 kept as text must stay "100000", not "1e+05").
    char buf[400];   // the largest double has 309 integral digits
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string s(buf, r.ptr);
    const Regional &l = reg();
    QString out;
    for (char c : s) {
        if (c == '.')
            out += l.dp;
        else if (c == '-')
            out += l.neg;
        else
            out += QLatin1Char(c);
    }
    return out;
}

} // namespace detail

namespace text {

QString fromDouble(double v) { return detail::shortest(v); }

bool toDouble(const QString &s, double *out)
{
    bool ok = false;
    const QString t = s.trimmed();
    double v = detail::locSys().toDouble(t, &ok);
    if (!ok)
        return false;
    *out = v;
    return true;
}

static QString makeShortDateFormat()
{
    QString f = detail::locSys().dateFormat(QLocale::ShortFormat);
    static const QRegularExpression years(QStringLiteral("y+"));
    f.replace(years, QStringLiteral("yyyy"));
    return f;
}

static QString makeLongTimeFormat()
{
    const QString f = detail::locSys().timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (int i = 0; i < f.size(); ++i) {
        const QChar c = f.at(i);
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
            out += c;
            continue;
        }
        if (!quoted && c == QLatin1Char('t'))
            continue;   // time zone
        out += c;
    }
    return out.trimmed();
}

QString shortDateFormat()
{
    static const QString f = makeShortDateFormat();
    return f;
}

QString longTimeFormat()
{
    static const QString f = makeLongTimeFormat();
    return f;
}

QString fromDate(const QDate &d)
{
    return detail::locSys().toString(d, shortDateFormat());
}

static QString timeFormatWithMs()
{
    QString f = longTimeFormat();
    const int i = f.indexOf(QLatin1String("ss"));
    if (i >= 0)
        f.insert(i + 2, detail::locSys().decimalPoint() + QLatin1String("zzz"));
    return f;
}

QString fromTime(const QTime &t)
{
    if (t.msec() != 0) {
        QString s = detail::locSys().toString(t, timeFormatWithMs());
        // drop trailing zeros of the fraction ("03,500" -> "03,5")
        const QString dp = detail::locSys().decimalPoint();
        const int at = s.indexOf(dp);
        if (at >= 0) {
            int end = at + dp.size();
            while (end < s.size() && s.at(end).isDigit())
                ++end;
            int cut = end;
            while (cut > at + dp.size() + 1 && s.at(cut - 1) == QLatin1Char('0'))
                --cut;
            s.remove(cut, end - cut);
        }
        return s;
    }
    return detail::locSys().toString(t, longTimeFormat());
}

QString fromDateTime(const QDateTime &dt)
{
    return fromDate(dt.date()) + QLatin1Char(' ') + fromTime(dt.time());
}

static QString relaxed(QString f)
{
    f.replace(QLatin1String("dd"), QLatin1String("d"));
    f.replace(QLatin1String("MM"), QLatin1String("M"));
    f.replace(QLatin1String("HH"), QLatin1String("H"));
    f.replace(QLatin1String("hh"), QLatin1String("h"));
    f.replace(QLatin1String("mm"), QLatin1String("m"));
    f.replace(QLatin1String("ss"), QLatin1String("s"));
    return f;
}

bool toDate(const QString &s0, QDate *out)
{
    const QString s = s0.trimmed();
    if (s.isEmpty())
        return false;
    const QLocale l = detail::locSys();
    const QString fmts[] = {shortDateFormat(), relaxed(shortDateFormat()),
                            l.dateFormat(QLocale::ShortFormat), QStringLiteral("yyyy-MM-dd"),
                            QStringLiteral("yyyy-M-d")};
    for (const QString &f : fmts) {
        QDate d = l.toDate(s, f);
        if (d.isValid()) {
            *out = d;
            return true;
        }
    }
    return false;
}

bool toTime(const QString &s0, QTime *out)
{
    const QString s = s0.trimmed();
    if (s.isEmpty())
        return false;
    const QLocale l = detail::locSys();
    QString withMs = longTimeFormat();
    const int i = withMs.indexOf(QLatin1String("ss"));
    if (i >= 0)
        withMs.insert(i + 2, l.decimalPoint() + QLatin1String("z"));
    const QString fmts[] = {longTimeFormat(), withMs, relaxed(longTimeFormat()), relaxed(withMs),
                            l.timeFormat(QLocale::ShortFormat), relaxed(l.timeFormat(QLocale::ShortFormat)),
                            QStringLiteral("H:m:s.z"), QStringLiteral("H:m:s"), QStringLiteral("H:m")};
    for (const QString &f : fmts) {
        QTime t = l.toTime(s, f);
        if (t.isValid()) {
            *out = t;
            return true;
        }
    }
    return false;
}

bool toDateTime(const QString &s0, QDateTime *out)
{
    const QString s = s0.trimmed();
    if (s.isEmpty())
        return false;
    // The date part ends at the first blank after which the rest reads as a
    // time: the date itself may hold blanks ("3 Feb 2021 04:05:06" under C).
    QDate d;
    QTime t(0, 0);
    bool achou = false;
    for (int sp = s.indexOf(QLatin1Char(' ')); !achou && sp >= 0; sp = s.indexOf(QLatin1Char(' '), sp + 1))
        achou = toDate(s.left(sp), &d) && toTime(s.mid(sp + 1).trimmed(), &t);
    if (!achou) {
        t = QTime(0, 0);
        achou = toDate(s, &d);   // a date alone is midnight
    }
    if (!achou) {
        // ISO form "yyyy-MM-ddTHH:mm:ss"
        QDateTime iso = QDateTime::fromString(s, Qt::ISODateWithMs);
        if (iso.isValid()) {
            *out = iso;
            return true;
        }
        return false;
    }
    *out = QDateTime(d, t);
    return true;
}

} // namespace text

namespace detail {

static constexpr int64_t kTicksPerDay = 864000000;   // 1/10000 s

static QDate iscToDate(int64_t d) { return QDate::fromJulianDay(d + 2400001); }
static int64_t dateToIsc(const QDate &d) { return d.toJulianDay() - 2400001; }
static QTime iscToTime(int64_t t) { return QTime::fromMSecsSinceStartOfDay(int(t / 10)); }
static int64_t timeToIsc(const QTime &t) { return int64_t(t.msecsSinceStartOfDay()) * 10; }

static int64_t floorDiv(int64_t a, int64_t b) { int64_t q = a / b; if ((a % b) != 0 && ((a < 0) != (b < 0))) --q; return q; }

QString valToText(const Col &c, const Val &v)
{
    if (v.null)
        return QString();
    switch (c.kind) {
    case Kind::Int: return scaledToText(v.i, c.scale);
    case Kind::Double: return shortest(v.d);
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

bool textToVal(const Col &c, const QString &t, Val &out)
{
    Val v;
    if (c.kind == Kind::Text || c.kind == Kind::BlobText || c.kind == Kind::Blob) {
        v.null = false;
        v.s = t.toStdString();
        if (c.kind == Kind::Text)
            cutUtf8(v.s, c.chars, c.length);
        out = std::move(v);
        return true;
    }
    const QString s = t.trimmed();
    if (s.isEmpty()) {
        out.setNull();
        return true;
    }
    v.null = false;
    switch (c.kind) {
    case Kind::Int: {
        if (!textToScaled(s, c.scale, &v.i)) {
            // exponent forms and the like
            double d;
            if (!text::toDouble(s, &d) || !std::isfinite(d))
                return false;
            const double scaled = std::round(d * std::pow(10.0, -c.scale));
            if (!(std::fabs(scaled) < 9.2e18))
                return false;
            v.i = int64_t(scaled);
        }
        if (c.type == SQL_SHORT && (v.i < -32768 || v.i > 32767))
            return false;
        if (c.type == SQL_LONG && (v.i < std::numeric_limits<int32_t>::min() || v.i > std::numeric_limits<int32_t>::max()))
            return false;
        break;
    }
    case Kind::Double: case Kind::Float: {
        double d;
        if (!text::toDouble(s, &d))
            return false;
        v.d = c.kind == Kind::Float ? double(float(d)) : d;
        break;
    }
    case Kind::Date: {
        QDate d;
        if (!text::toDate(s, &d)) {
            QDateTime dt;
            if (!text::toDateTime(s, &dt))
                return false;
            d = dt.date();
        }
        v.i = dateToIsc(d);
        break;
    }
    case Kind::Time: {
        QTime tm;
        if (!text::toTime(s, &tm)) {
            QDateTime dt;
            if (!text::toDateTime(s, &dt))
                return false;
            tm = dt.time();
        }
        v.i = timeToIsc(tm);
        break;
    }
    case Kind::Timestamp: {
        QDateTime dt;
        if (!text::toDateTime(s, &dt))
            return false;
        v.i = dateToIsc(dt.date()) * kTicksPerDay + timeToIsc(dt.time());
        break;
    }
    case Kind::Bool: {
        const QString u = s.toUpper();
        if (u == QLatin1String("TRUE") || u == QLatin1String("T") || u == QLatin1String("1")
            || u == QLatin1String("S") || u == QLatin1String("Y") || u == QLatin1String("SIM"))
            v.i = 1;
        else if (u == QLatin1String("FALSE") || u == QLatin1String("F") || u == QLatin1String("0")
                 || u == QLatin1String("N") || u == QLatin1String("NAO") || u == QString::fromUtf8("NÃO"))
            v.i = 0;
        else
            return false;
        break;
    }
    default:
        return false;
    }
    out = std::move(v);
    return true;
}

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
            break;
        case Kind::Text:
            out = v;
            cutUtf8(out.s, to.chars, to.length);
            return true;
        default:
            out = v;
            return true;
        }
    }
    if ((to.kind == Kind::Double || to.kind == Kind::Float) && from.kind == Kind::Int) {
        out.null = false;
        out.d = double(v.i) * std::pow(10.0, from.scale);
        return true;
    }
    if ((to.kind == Kind::Text || to.kind == Kind::BlobText) && from.kind == Kind::BlobText) {
        out = v;
        if (to.kind == Kind::Text)
            cutUtf8(out.s, to.chars, to.length);
        return true;
    }
    if (to.kind == Kind::Timestamp && from.kind == Kind::Date) {
        out.null = false; out.i = v.i * kTicksPerDay; return true;
    }
    if (to.kind == Kind::Date && from.kind == Kind::Timestamp) {
        out.null = false; out.i = floorDiv(v.i, kTicksPerDay); return true;
    }
    return textToVal(to, valToText(from, v), out);
}

// ------------------------------------------------------------- message buffers

void readVal(const Col &c, const unsigned char *buf, Val &out, IAttachment *att, ITransaction *tra)
{
    if (*reinterpret_cast<const int16_t *>(buf + c.nullOffset)) {
        out.setNull();
        return;
    }
    const unsigned char *p = buf + c.offset;
    out.null = false;
    switch (c.type) {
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
        uint16_t len; memcpy(&len, p, 2);
        out.s.assign(reinterpret_cast<const char *>(p + 2), len);
        break;
    }
    case SQL_TEXT: {
        size_t len = c.length;
        const char *s = reinterpret_cast<const char *>(p);
        while (len > 0 && s[len - 1] == ' ')
            --len;
        out.s.assign(s, len);
        break;
    }
    case SQL_BLOB: {
        ISC_QUAD id; memcpy(&id, p, sizeof id);
        out.s.clear();
        Status st;
        IBlob *blob = att->openBlob(st(), tra, &id, 0, nullptr);
        try {
            char chunk[32768];
            for (;;) {
                unsigned got = 0;
                int r = blob->getSegment(st(), sizeof chunk, chunk, &got);
                if (r == IStatus::RESULT_OK || r == IStatus::RESULT_SEGMENT)
                    out.s.append(chunk, got);
                else
                    break;
            }
            blob->close(st());
        } catch (...) {
            blob->release();
            throw;
        }
        break;
    }
    default:
        out.setNull();
        break;
    }
}

void writeVal(const Col &c, const Val &v, unsigned char *buf, IAttachment *att, ITransaction *tra)
{
    int16_t *nul = reinterpret_cast<int16_t *>(buf + c.nullOffset);
    if (v.null || c.type == SQL_NULL) {
        *nul = -1;
        return;
    }
    *nul = 0;
    unsigned char *p = buf + c.offset;
    switch (c.type) {
    case SQL_SHORT: { int16_t x = int16_t(v.i); memcpy(p, &x, 2); break; }
    case SQL_LONG: { int32_t x = int32_t(v.i); memcpy(p, &x, 4); break; }
    case SQL_INT64: memcpy(p, &v.i, 8); break;
    case SQL_FLOAT: { float x = float(v.d); memcpy(p, &x, 4); break; }
    case SQL_DOUBLE: case SQL_D_FLOAT: memcpy(p, &v.d, 8); break;
    case SQL_TYPE_DATE: { int32_t x = int32_t(v.i); memcpy(p, &x, 4); break; }
    case SQL_TYPE_TIME: { uint32_t x = uint32_t(v.i); memcpy(p, &x, 4); break; }
    case SQL_TIMESTAMP: {
        int64_t day = floorDiv(v.i, kTicksPerDay);
        int32_t d = int32_t(day);
        uint32_t t = uint32_t(v.i - day * kTicksPerDay);
        memcpy(p, &d, 4); memcpy(p + 4, &t, 4);
        break;
    }
    case SQL_BOOLEAN: *p = v.i ? 1 : 0; break;
    case SQL_VARYING: {
        size_t len = std::min<size_t>(v.s.size(), c.length);
        uint16_t l16 = uint16_t(len);
        memcpy(p, &l16, 2);
        memcpy(p + 2, v.s.data(), len);
        break;
    }
    case SQL_TEXT: {
        size_t len = std::min<size_t>(v.s.size(), c.length);
        memcpy(p, v.s.data(), len);
        memset(p + len, ' ', c.length - len);
        break;
    }
    case SQL_BLOB: {
        ISC_QUAD id;
        Status st;
        IBlob *blob = att->createBlob(st(), tra, &id, 0, nullptr);
        try {
            size_t pos = 0;
            while (pos < v.s.size()) {
                unsigned n = unsigned(std::min<size_t>(v.s.size() - pos, 32768));
                blob->putSegment(st(), n, v.s.data() + pos);
                pos += n;
            }
            blob->close(st());
        } catch (...) {
            blob->release();
            throw;
        }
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
    out.resize(cols.size());
    size_t pos = 0;
    for (size_t i = 0; i < cols.size(); ++i)
        pos = unpackAt(cols[i], row, pos, &out[i]);
}

void unpackOne(const std::vector<Col> &cols, const std::string &row, int index, Val &out)
{
    size_t pos = 0;
    for (int i = 0; i < index; ++i)
        pos = unpackAt(cols[size_t(i)], row, pos, nullptr);
    unpackAt(cols[size_t(index)], row, pos, &out);
}

} // namespace detail
} // namespace db
