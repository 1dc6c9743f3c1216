// Regional text forms of the database access layer: numbers, dates and
// times under the system's regional settings.
#include "db/db_internal.h"

#include <QLocale>
#include <QRegularExpression>
#include <charconv>
#include <cmath>
#include <limits>

namespace db {
namespace detail {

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


QString scaledToText(int64_t v, int scale)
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

namespace {

// Takes a leading sign (the locale's or ASCII) off s; true for a minus.
bool takeSign(QStringView &s, const Regional &r)
{
    if (s.startsWith(r.neg)) {
        s = s.mid(r.neg.size());
        return true;
    }
    if (s.startsWith(QLatin1Char('-'))) {
        s = s.mid(1);
        return true;
    }
    if (s.startsWith(r.pos))
        s = s.mid(r.pos.size());
    else if (s.startsWith(QLatin1Char('+')))
        s = s.mid(1);
    return false;
}

// The digits of a decimal text: the integer part without leading zeros, the
// fraction up to the scale, and how the digits past the scale round.
struct Digits {
    char ip[40], fp[40];
    int ni = 0, nf = 0;
    bool seenPoint = false, roundUp = false, roundSeen = false, anyDigit = false;
};

// One digit into d; false when the integer part is too long.
bool takeDigit(Digits &d, char16_t ch, int fr, bool *rounded)
{
    d.anyDigit = true;
    if (!d.seenPoint) {
        if (d.ni == 0 && ch == u'0')
            return true;   // leading zeros
        if (d.ni >= 39)
            return false;
        d.ip[d.ni++] = char(ch);
        return true;
    }
    if (d.nf < fr) {
        d.fp[d.nf++] = char(ch);
        return true;
    }
    if (!d.roundSeen) {
        d.roundSeen = true;
        d.roundUp = ch >= u'5';
    }
    if (ch != u'0' && rounded)
        *rounded = true;
    return true;
}

// A group separator at i, before the decimal point and not first, must be
// followed by exactly three digits: the position after it, or -1 when this
// is no group separator or one not followed so.
qsizetype skipGroup(QStringView s, qsizetype i, const Digits &d, const Regional &r)
{
    if (d.seenPoint || r.gs.isEmpty() || i == 0 || s.mid(i, r.gs.size()) != QStringView(r.gs))
        return -1;
    const qsizetype j = i + r.gs.size();
    qsizetype k = 0;
    while (j + k < s.size() && s.at(j + k).isDigit())
        ++k;
    return k == 3 ? j : -1;
}

// Reads the unsigned decimal text s into d; false for anything else in it.
bool scanDigits(QStringView s, int fr, const Regional &r, Digits &d, bool *rounded)
{
    for (qsizetype i = 0; i < s.size();) {
        if (!d.seenPoint && s.mid(i, r.dp.size()) == QStringView(r.dp)) {
            d.seenPoint = true;
            i += r.dp.size();
            continue;
        }
        const char16_t ch = s.at(i).unicode();
        if (ch >= u'0' && ch <= u'9') {
            if (!takeDigit(d, ch, fr, rounded))
                return false;
            ++i;
            continue;
        }
        const qsizetype next = skipGroup(s, i, d, r);
        if (next < 0)
            return false;
        i = next;
    }
    return d.anyDigit;
}

// The scaled magnitude of the digits, rounded half away from zero; false
// when it does not fit in 64 bits.
bool scaledMagnitude(Digits &d, int scale, int fr, bool *rounded, uint64_t *out)
{
    uint64_t m = 0;
    auto push = [&m](char c) {
        const uint64_t nm = m * 10 + uint64_t(c - '0');
        if (m > (UINT64_MAX - 9) / 10)
            return false;
        m = nm;
        return true;
    };
    int keepInt = d.ni;
    if (scale > 0) {
        // positive scale: the value is stored divided by 10^scale
        keepInt = d.ni - scale;
        if (keepInt < 0)
            keepInt = 0;
        d.roundUp = d.ni - scale >= 0 && d.ni > keepInt && d.ip[keepInt] >= '5';
        for (int k = keepInt; k < d.ni && rounded; ++k)
            if (d.ip[k] != '0')
                *rounded = true;
    }
    for (int k = 0; k < keepInt; ++k)
        if (!push(d.ip[k]))
            return false;
    for (int k = 0; k < fr; ++k)
        if (!push(k < d.nf ? d.fp[k] : '0'))
            return false;
    if (d.roundUp)
        ++m;
    *out = m;
    return true;
}

} // namespace

// Exact parse of a decimal text into an integer scaled by `scale`
// (digits beyond the scale rounded half away from zero).
bool textToScaled(const QString &text, int scale, int64_t *out, bool *rounded)
{
    const Regional &r = reg();
    QStringView s = QStringView(text).trimmed();
    if (s.isEmpty())
        return false;
    const bool neg = takeSign(s, r);
    const int fr = scale < 0 ? -scale : 0;
    Digits d;
    if (!scanDigits(s, fr, r, d, rounded))
        return false;
    uint64_t m = 0;
    if (!scaledMagnitude(d, scale, fr, rounded, &m))
        return false;
    const uint64_t limit = neg ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                               : uint64_t(std::numeric_limits<int64_t>::max());
    if (m > limit)
        return false;
    *out = neg ? int64_t(uint64_t(0) - m) : int64_t(m);
    return true;
}

template <typename T>
static QString shortestOf(T v)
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

QString shortest(double v) { return shortestOf(v); }
QString shortest(float v) { return shortestOf(v); }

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

} // namespace db
