// Fields and parameters of the database access layer: values read and
// written as text, integers, numbers and date-times, converted by the
// column's type.
#include "db/db_internal.h"

#include <charconv>
#include <cmath>

using namespace Firebird;
using namespace db::detail;

namespace db {

// ----------------------------------------------------------------------- Field

// The query of a Field, refused once the query was closed or opened again:
// the column the Field stands for may not exist in the new result.
static QueryImpl *live(Query *q, int index, quint64 generation)
{
    // Field methods pass through here before they touch a column or value, because m_index is only
    // meaningful for the result the Field was made from. The message counts fields from 1 and
    // shows at most 80 characters of the SQL.
    QueryImpl *d = Access::impl(*q);
    if (d->generation != generation)
        throw Error(QStringLiteral("O campo número %1 foi usado depois que sua consulta foi fechada ou aberta de novo (%2)")
                        .arg(index + 1)
                        .arg(d->text().simplified().left(80)));
    return d;
}

static const Col &fieldCol(QueryImpl *d, int i) { return d->cols[size_t(i)]; }

// What a conversion error names ("field 'X'", "parameter 'Y'"); the text is
// built only when an error is thrown, not for every value converted.
struct What {
    const char *kind;   // "o campo", "o parâmetro"
    // A reference, so a What must not outlive the column or name list it was made from; it is
    // meant to live for one conversion call.
    const QString &name;
    QString text() const { return QStringLiteral("%1 %2").arg(QString::fromUtf8(kind), name); }
};

// Gives a null value when the current record has no value at this index, for instance when there
// is no record at all. It is static so that the returned reference stays valid.
static const Val &fieldVal(QueryImpl *d, int i)
{
    const auto &v = d->currentVals();
    static const Val nullVal;
    if (size_t(i) >= v.size())
        return nullVal;
    return v[size_t(i)];
}

// Refuses a write outside edit or insert. Otherwise it marks the field as assigned and hands out
// its slot among the pending values, so the setters write there and not into the fetched row.
static Val &writable(QueryImpl *d, int i)
{
    if (d->state != RecordState::Edit && d->state != RecordState::Insert)
        throw Error(QStringLiteral("O registro não está em edição nem em inclusão (campo %1)").arg(d->cols[size_t(i)].name));
    d->assigned[size_t(i)] = 1;
    return d->pending[size_t(i)];
}

QString Field::name() const { return fieldCol(live(m_q, m_index, m_generation), m_index).name; }

bool Field::isNull() const { return fieldVal(live(m_q, m_index, m_generation), m_index).null; }

QString Field::asString() const
{
    QueryImpl *d = live(m_q, m_index, m_generation);
    return valToText(fieldCol(d, m_index), fieldVal(d, m_index));
}

// Null and blank text read as 0, fractions are rounded half away from zero, and text that is no
// number throws.
static qint64 valToInteger(const Col &c, const Val &v, const What &what)
{
    if (v.null)
        return 0;
    switch (c.kind) {
    case Kind::Int: {
        if (c.scale >= 0) {
            // A positive scale means stored units of a power of ten: 5 with scale 2 is 500.
            qint64 r = v.i;
            for (int k = 0; k < c.scale; ++k) r *= 10;
            return r;
        }
        // Rounds in integers, so large values lose nothing to a double. With scale -2 the divisor
        // is 100: 1250 gives 12 remainder 50, and 50 * 2 >= 100 makes it 13; 1249 has remainder 49
        // and stays 12. For -1250 the remainder is negative, hence llabs, and the result is -13.
        const double p = pow10(-c.scale);
        int64_t div = int64_t(p);
        int64_t q = v.i / div, rem = v.i % div;
        if (std::llabs(rem) * 2 >= div)
            q += v.i < 0 ? -1 : 1;
        return q;
    }
    case Kind::Double: case Kind::Float: return qint64(std::llround(v.d));
    case Kind::Bool: return v.i;
    case Kind::Text: case Kind::BlobText: {
        // Text is parsed as if it were written to a 64-bit integer column without decimals, so
        // reading a field and writing one follow the same rules.
        Col ic; ic.kind = Kind::Int; ic.type = SQL_INT64; ic.scale = 0;
        Val r;
        const QString s = QString::fromUtf8(v.s.data(), qsizetype(v.s.size()));
        if (s.trimmed().isEmpty())
            return 0;
        if (!textToVal(ic, s, r))
            throw Error(QStringLiteral("'%1' não é um número inteiro válido para %2").arg(s, what.text()));
        return r.i;
    }
    default:
        throw Error(QStringLiteral("%1 não pode ser lido como número inteiro").arg(what.text()));
    }
}

// The same conventions as valToInteger(): null and blank text are 0, other text must parse as a
// number.
static double valToFloat(const Col &c, const Val &v, const What &what)
{
    if (v.null)
        return 0;
    switch (c.kind) {
    // The scale is the power of ten to apply: 1250 with scale -2 is 1250 * 0.01, that is 12.5.
    case Kind::Int: return double(v.i) * pow10(c.scale);
    case Kind::Double: case Kind::Float: return v.d;
    case Kind::Bool: return double(v.i);
    case Kind::Text: case Kind::BlobText: {
        const QString s = QString::fromUtf8(v.s.data(), qsizetype(v.s.size()));
        if (s.trimmed().isEmpty())
            return 0;
        double d;
        if (!text::toDouble(s, &d))
            throw Error(QStringLiteral("'%1' não é um número válido para %2").arg(s, what.text()));
        return d;
    }
    default:
        throw Error(QStringLiteral("%1 não pode ser lido como número").arg(what.text()));
    }
}

static QDateTime valToDateTime(const Col &c, const Val &v, const What &what)
{
    // Null becomes an invalid QDateTime, which setDateTime() in turn does not store as a date.
    if (v.null)
        return QDateTime();
    // Date, timestamp and text columns share one path: the value's text is parsed back, so a text
    // column is accepted if it holds a readable date.
    const QString s = valToText(c, v);
    if (c.kind == Kind::Time) {
        QTime t;
        text::toTime(s, &t);
        // A time column has no date of its own, so its value is put on a fixed day; only the time
        // part carries information.
        return QDateTime(QDate(1899, 12, 30), t);
    }
    QDateTime dt;
    if (!text::toDateTime(s, &dt))
        throw Error(QStringLiteral("'%1' não é uma data e hora válida para %2").arg(s, what.text()));
    return dt;
}

qint64 Field::asInteger() const
{
    QueryImpl *d = live(m_q, m_index, m_generation);
    const Col &c = fieldCol(d, m_index);
    return valToInteger(c, fieldVal(d, m_index), What{"o campo", c.name});
}

double Field::asFloat() const
{
    QueryImpl *d = live(m_q, m_index, m_generation);
    const Col &c = fieldCol(d, m_index);
    return valToFloat(c, fieldVal(d, m_index), What{"o campo", c.name});
}

QDateTime Field::asDateTime() const
{
    QueryImpl *d = live(m_q, m_index, m_generation);
    const Col &c = fieldCol(d, m_index);
    return valToDateTime(c, fieldVal(d, m_index), What{"o campo", c.name});
}

// Conversions shared by fields and parameters: the value is built apart and
// stored only when it converts, so a failed write leaves the old value.
// True when the value stored lost something of the one given (cut or
// rounded).
static bool setText(const Col &c, const QString &text, Val &dst, const What &what)
{
    if (c.kind == Kind::Text || c.kind == Kind::BlobText || c.kind == Kind::Blob) {
        // cannot fail: write in place (reuses the buffer)
        const QByteArray b = text.toUtf8();
        dst.null = false;
        dst.s.assign(b.constData(), size_t(b.size()));
        // Only a column of limited length can cut the text; for blobs the answer is false.
        return c.kind == Kind::Text && cutToColumn(dst.s, c);
    }
    Val v;
    bool lost = false;
    if (!textToVal(c, text, v, &lost))
        throw Error(QStringLiteral("'%1' não é um valor válido para %2").arg(text, what.text()));
    dst = std::move(v);
    return lost;
}

// Writes an integer into a column of another type, with range checks for scaled and narrow integer
// columns. dst is replaced at the end, so a throw leaves it untouched.
static void setInteger(const Col &c, qint64 x, Val &dst, const What &what)
{
    Val v;
    v.null = false;
    switch (c.kind) {
    case Kind::Int: {
        // A positive scale would need a division with rounding, which the text conversion takes
        // care of.
        if (c.scale > 0) { setText(c, QString::number(x), dst, what); return; }
        int64_t r = x;
        for (int k = 0; k < -c.scale; ++k) {
            // Checked before each multiplication, because signed overflow is undefined and could
            // not be detected afterwards. With scale -2, 7 becomes 70 and then 700.
            if (r > INT64_MAX / 10 || r < INT64_MIN / 10)
                throw Error(QStringLiteral("%1 está fora do intervalo d%2").arg(x).arg(what.text()));
            r *= 10;
        }
        // The range applies to the scaled number: 328 in a SMALLINT with scale -2 would be stored
        // as 32800, above 32767, and is refused, while 327 fits as 32700.
        if ((c.type == SQL_SHORT && (r < -32768 || r > 32767))
            || (c.type == SQL_LONG && (r < INT32_MIN || r > INT32_MAX)))
            throw Error(QStringLiteral("%1 está fora do intervalo d%2").arg(x).arg(what.text()));
        v.i = r;
        break;
    }
    // A single-precision column keeps what a float can hold, so the value in memory is narrowed
    // too: 16777217 becomes 16777216.
    case Kind::Double: case Kind::Float: v.d = c.kind == Kind::Float ? double(float(x)) : double(x); break;
    case Kind::Bool: v.i = x ? 1 : 0; break;
    case Kind::Text: case Kind::BlobText: case Kind::Blob:
        setText(c, QString::number(x), dst, what);
        return;
    default:
        throw Error(QStringLiteral("%1 não aceita um número inteiro").arg(what.text()));
    }
    dst = std::move(v);
}

// The shortest decimal form of x as an integer scaled by 10^fr, rounded half
// away from zero at the first digit beyond fr: the result of the text round
// trip (fromDouble, then the text parse) without building the text. False
// on overflow.
static bool shortestToScaled(double x, int fr, int64_t *out)
{
    // Fixed notation of the largest double takes 309 digits before the point, so the buffer is far
    // longer than for the exponent form; if it did not fit, to_chars would report it and the
    // function returns false.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
    if (r.ec != std::errc())
        return false;
    const char *p = buf;
    const bool neg = p < r.ptr && *p == '-';
    if (neg)
        ++p;
    uint64_t m = 0;
    // Appends one digit to m and refuses when the result might pass 64 bits. The limit leaves room
    // for any digit and also for the single increment of the rounding further down.
    auto push = [&m](char ch) {
        if (m > (UINT64_MAX - 9) / 10)
            return false;
        m = m * 10 + uint64_t(ch - '0');
        return true;
    };
    bool anyDigit = false, roundUp = false;
    // Takes the digits before the point. For an infinity or a NaN to_chars writes letters, which
    // are refused here.
    for (; p < r.ptr && *p != '.'; ++p) {
        if (*p < '0' || *p > '9' || !push(*p))
            return false;
        anyDigit = true;
    }
    int nf = 0;
    if (p < r.ptr) {   // the point
        for (++p; p < r.ptr; ++p) {
            if (*p < '0' || *p > '9')
                return false;
            anyDigit = true;
            // Digits up to fr are kept, the next one decides the rounding and the rest are only
            // checked. Example: 1.005 with fr 2 collects 100, the 5 sets roundUp and the result is
            // 101, whereas 1.005 * 100 in binary falls just below 100.5 and would round to 100.
            if (nf < fr) {
                if (!push(*p))
                    return false;
                ++nf;
            } else if (nf == fr) {
                roundUp = *p >= '5';
                ++nf;
            }
        }
    }
    if (!anyDigit)
        return false;
    // Pads missing decimals: 1.5 with fr 3 has collected 15 and becomes 1500.
    for (; nf < fr; ++nf)
        if (!push('0'))
            return false;
    if (roundUp)
        ++m;
    // The negative side reaches one further than the positive one. The sign is applied in unsigned
    // arithmetic, so that INT64_MIN itself comes out without signed overflow.
    const uint64_t limit = neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    if (m > limit)
        return false;
    *out = neg ? int64_t(uint64_t(0) - m) : int64_t(m);
    return true;
}

// Returns true when decimals beyond the column's scale were dropped or, for text columns, when the
// text was cut.
static bool setFloat(const Col &c, double x, Val &dst, const What &what)
{
    bool rounded = false;
    Val v;
    v.null = false;
    switch (c.kind) {
    case Kind::Int: {
        const double scaled = std::round(x * pow10(-c.scale));
        // Written as a negated comparison so that a NaN, for which each comparison is false, is
        // refused as well. The bound lies just below the limit of int64_t, which keeps later casts
        // defined.
        if (!(std::fabs(scaled) < 9.2e18))
            throw Error(QStringLiteral("%1 está fora do intervalo d%2").arg(x).arg(what.text()));
        // Digits lost to the scale, not the binary noise of a double that
        // stands for a decimal (1.2345 read as 1.2345000000000002).
        {
            const double exact = x * pow10(-c.scale);
            // The tolerance is absolute for small numbers and relative for large ones, where a
            // double's own error grows; the relative part takes over above 1e8. With scale -2,
            // 1.005 differs from its rounded form by about 0.5 and counts as rounded, while 0.1 +
            // 0.2 differs by far less than 1e-6 and does not.
            rounded = std::fabs(exact - scaled) > std::max(1e-6, std::fabs(exact) * 1e-14);
        }
        // exact decimal rounding through the shortest text when the scale needs it
        if (c.scale < 0) {
            // On success v.i already holds the scaled integer and the common store at the end is
            // used. A value outside the column's range falls through to the text path.
            if (shortestToScaled(x, -c.scale, &v.i)
                && !(c.type == SQL_SHORT && (v.i < -32768 || v.i > 32767))
                && !(c.type == SQL_LONG && (v.i < INT32_MIN || v.i > INT32_MAX)))
                break;
            return setText(c, text::fromDouble(x), dst, what) && rounded;   // other forms, and the error
        }
        v.i = int64_t(scaled);
        break;
    }
    case Kind::Double: v.d = x; break;
    case Kind::Float: v.d = double(float(x)); break;
    case Kind::Bool: v.i = x != 0; break;
    case Kind::Text: case Kind::BlobText: case Kind::Blob:
        return setText(c, text::fromDouble(x), dst, what);
    default:
        throw Error(QStringLiteral("%1 não aceita um número").arg(what.text()));
    }
    dst = std::move(v);
    return rounded;
}

static void setDateTime(const Col &c, const QDateTime &x, Val &dst, const What &what)
{
    // An invalid date clears the column to null, except in text columns, where it becomes an empty
    // text that is not null.
    if (!x.isValid()) {
        if (c.kind == Kind::Text || c.kind == Kind::BlobText) { Val v; v.null = false; dst = v; }
        else dst.setNull();
        return;
    }
    // Times count in tenths of a millisecond: 24 * 60 * 60 * 10000 per day. So 10:30 is 37800000
    // ms and gives 378000000.
    constexpr int64_t ticksPerDay = 864000000;
    // Turns Qt's Julian day into a count from 17 November 1858, which is day 0; 1 January 2000,
    // Julian day 2451545, becomes 51544.
    const int64_t day = x.date().toJulianDay() - 2400001;
    const int64_t tm = int64_t(x.time().msecsSinceStartOfDay()) * 10;
    switch (c.kind) {
    case Kind::Date: dst.null = false; dst.i = day; return;
    case Kind::Time: dst.null = false; dst.i = tm; return;
    // Day and time are packed into a single integer, with the time as the remainder of a division
    // by ticksPerDay.
    case Kind::Timestamp: dst.null = false; dst.i = day * ticksPerDay + tm; return;
    default: setText(c, text::fromDateTime(x), dst, what); return;
    }
}

static What fieldWhat(QueryImpl *d, int i) { return What{"o campo", d->cols[size_t(i)].name}; }

bool Field::setAsString(const QString &text)
{
    QueryImpl *d = live(m_q, m_index, m_generation);
    Val &dst = writable(d, m_index);
    // live() and writable() have both passed by now, so an error from here on is about the value
    // itself and names the field.
    const bool lost = setText(d->cols[size_t(m_index)], text, dst, fieldWhat(d, m_index));
    d->curValsRow = -1;
    return lost;
}

void Field::setAsInteger(qint64 v)
{
    QueryImpl *d = live(m_q, m_index, m_generation);
    Val &dst = writable(d, m_index);
    setInteger(d->cols[size_t(m_index)], v, dst, fieldWhat(d, m_index));
}

bool Field::setAsFloat(double v)
{
    QueryImpl *d = live(m_q, m_index, m_generation);
    Val &dst = writable(d, m_index);
    return setFloat(d->cols[size_t(m_index)], v, dst, fieldWhat(d, m_index));
}

void Field::setAsDateTime(const QDateTime &v)
{
    QueryImpl *d = live(m_q, m_index, m_generation);
    Val &dst = writable(d, m_index);
    setDateTime(d->cols[size_t(m_index)], v, dst, fieldWhat(d, m_index));
}

// Setting null is a write like the others and needs the record in edit or insert.
void Field::clear()
{
    QueryImpl *d = live(m_q, m_index, m_generation);
    writable(d, m_index).setNull();
}

// Length in characters, not bytes, and 0 for columns without a fixed limit, text blobs included.
int Field::dataSize() const
{
    const Col &c = fieldCol(live(m_q, m_index, m_generation), m_index);
    return c.kind == Kind::Text ? c.chars : 0;
}

// Scales are stored as negative powers of ten, so scale -2 answers 2. Floating-point columns
// answer 0, as they have no fixed number of decimals.
int Field::decimals() const
{
    const Col &c = fieldCol(live(m_q, m_index, m_generation), m_index);
    return c.kind == Kind::Int && c.scale < 0 ? -c.scale : 0;
}

bool Field::isText() const
{
    const Kind k = fieldCol(live(m_q, m_index, m_generation), m_index).kind;
    return k == Kind::Text || k == Kind::BlobText;
}

// ----------------------------------------------------------------------- Param

static const Col &paramCol(QueryImpl *d, int name) { return d->inCols[size_t(d->nameCol[size_t(name)])]; }

// Parameters have values and types only once the statement is prepared, so this prepares on first
// use. That is why the callers fetch the value before paramCol() and paramWhat(), which index
// lists that preparing may fill. row selects one set of values, name the parameter within it.
static Val &paramVal(QueryImpl *d, int name, int row)
{
    if (!d->stmt)
        d->ensurePrepared();
    return d->pvals[size_t(row)][size_t(name)];
}

static What paramWhat(QueryImpl *d, int name) { return What{"o parâmetro", d->parsed.names.at(name)}; }

bool Param::setAsString(const QString &v)
{
    QueryImpl *d = m_q->d.get();
    Val &dst = paramVal(d, m_index, m_row);   // may prepare: before taking references
    return setText(paramCol(d, m_index), v, dst, paramWhat(d, m_index));
}

void Param::setAsInteger(qint64 v)
{
    QueryImpl *d = m_q->d.get();
    Val &dst = paramVal(d, m_index, m_row);   // may prepare: before taking references
    setInteger(paramCol(d, m_index), v, dst, paramWhat(d, m_index));
}

bool Param::setAsFloat(double v)
{
    QueryImpl *d = m_q->d.get();
    Val &dst = paramVal(d, m_index, m_row);   // may prepare: before taking references
    return setFloat(paramCol(d, m_index), v, dst, paramWhat(d, m_index));
}

void Param::setAsDateTime(const QDateTime &v)
{
    QueryImpl *d = m_q->d.get();
    Val &dst = paramVal(d, m_index, m_row);   // may prepare: before taking references
    setDateTime(paramCol(d, m_index), v, dst, paramWhat(d, m_index));
}

// Strict UTF-8 (what QString::fromUtf8 keeps unchanged): no overlong forms,
// no surrogates, nothing above U+10FFFF.
static bool validUtf8(const std::string &s)
{
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const auto *end = p + s.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) { ++p; continue; }
        int n;
        // Limits for the second byte only. A few lead bytes narrow them: after E0 it must be at
        // least A0 and after F0 at least 90, or the form is overlong; after ED at most 9F, which
        // leaves out the surrogates; after F4 at most 8F, the end of Unicode.
        unsigned char lo = 0x80, hi = 0xBF;
        // C0 and C1 are left out because they could only start overlong forms of ASCII characters.
        if (c >= 0xC2 && c <= 0xDF) n = 1;
        else if (c == 0xE0) { n = 2; lo = 0xA0; }
        else if (c == 0xED) { n = 2; hi = 0x9F; }
        else if (c >= 0xE1 && c <= 0xEF) n = 2;
        else if (c == 0xF0) { n = 3; lo = 0x90; }
        else if (c >= 0xF1 && c <= 0xF3) n = 3;
        else if (c == 0xF4) { n = 3; hi = 0x8F; }
        else return false;
        // The lead byte and its n followers must all be there: E2 82 at the end of the text has
        // two bytes left and n is 2, so it is refused before p[2] would be read.
        if (end - p <= n)
            return false;
        if (p[1] < lo || p[1] > hi)
            return false;
        for (int k = 2; k <= n; ++k)
            if (p[k] < 0x80 || p[k] > 0xBF)
                return false;
        p += n + 1;
    }
    return true;
}

// The value of `from` moved into column `to` as its text would be read
// there, for the pairs where that needs no text: false for the others.
static bool sameAsText(const Col &from, const Val &v, const Col &to, Val &out, bool &lost)
{
    // Powers of ten up to 1e22 are exact in a double, which the single division further down
    // relies on; hence the limit of 22 decimals there.
    static const double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const bool textFrom = from.kind == Kind::Text || from.kind == Kind::BlobText;
    const bool textTo = to.kind == Kind::Text || to.kind == Kind::BlobText || to.kind == Kind::Blob;
    if (textFrom && textTo) {
        // Malformed bytes would be changed by the trip through QString, so a plain copy would not
        // match it; such text is left to the text path.
        if (!validUtf8(v.s))
            return false;
        out.null = false;
        out.s = v.s;
        lost = to.kind == Kind::Text && cutToColumn(out.s, to);
        return true;
    }
    // INT64_MIN is left to the text path because its magnitude does not fit in an int64_t, and the
    // code below works on the magnitude and puts the sign back at the end.
    if (from.kind == Kind::Int && from.scale <= 0 && v.i != INT64_MIN) {
        const int fs = -from.scale;
        if (to.kind == Kind::Int && to.scale <= 0) {
            // the decimal text, cut to the column's scale half away from zero
            const int fd = -to.scale;
            uint64_t m = v.i < 0 ? uint64_t(0) - uint64_t(v.i) : uint64_t(v.i);
            // More decimals in the target: 125 with scale -2 going to scale -4 becomes 12500. A
            // value that would overflow is handed to the text path.
            for (int k = fs; k < fd; ++k) {
                if (m > uint64_t(INT64_MAX) / 10)
                    return false;
                m *= 10;
            }
            // Fewer decimals in the target. Take 12345 with scale -4 going to scale -2: p is 10,
            // the first dropped digit is 1234 % 10 = 4, the dropped part 45 is not zero so lost is
            // true, and the result is 123. With 12350 the digit is 5 and the result 124.
            if (fs > fd) {
                uint64_t p = 1;
                for (int k = 1; k < fs - fd; ++k)
                    p *= 10;
                const uint64_t firstDropped = (m / p) % 10;
                lost = m % (p * 10) != 0;
                m = m / p / 10 + (firstDropped >= 5 ? 1 : 0);
            }
            const int64_t r = v.i < 0 ? -int64_t(m) : int64_t(m);
            if ((to.type == SQL_SHORT && (r < -32768 || r > 32767))
                || (to.type == SQL_LONG && (r < INT32_MIN || r > INT32_MAX)))
                return false;   // the text path gives the error
            out.null = false;
            out.i = r;
            return true;
        }
        // Integers below 2^53 in magnitude are exact in a double. With the power of ten exact too,
        // the division rounds only once and gives the double nearest to the decimal value.
        if ((to.kind == Kind::Double || to.kind == Kind::Float) && fs <= 22
            && v.i > -(int64_t(1) << 53) && v.i < (int64_t(1) << 53)) {
            // exact operands: one correctly rounded division, as the text parse
            const double d = double(v.i) / kPow10[fs];
            out.null = false;
            out.d = to.kind == Kind::Float ? double(float(d)) : d;
            return true;
        }
        return false;
    }
    if ((from.kind == Kind::Double && to.kind == Kind::Double) || (from.kind == Kind::Float && to.kind == Kind::Float)) {
        // Infinities and NaN are not copied over; they go to the text path, which decides whether
        // they are accepted.
        if (!std::isfinite(v.d))
            return false;
        out.null = false;
        out.d = v.d;   // the shortest text reads back to the same number
        return true;
    }
    return false;
}

// Copies a field's value without text where the result would be the same, and through text
// otherwise. Returns true if something was cut or rounded.
bool Param::setFromField(const Field &field)
{
    QueryImpl *d = m_q->d.get();
    Val &dst = paramVal(d, m_index, m_row);   // may prepare: before taking references
    QueryImpl *sd = live(field.m_q, field.m_index, field.m_generation);
    const Col &from = fieldCol(sd, field.m_index);
    const Val &v = fieldVal(sd, field.m_index);
    const Col &to = paramCol(d, m_index);
    bool lost = false;
    // sameAsText() writes dst only when it returns true, so after a refusal the old value is still
    // in place, and the text path can fail without harming it. lost is ignored in that case, as
    // setText() works it out anew.
    if (!v.null && sameAsText(from, v, to, dst, lost))
        return lost;
    return setText(to, valToText(from, v), dst, paramWhat(d, m_index));
}

// Looks at Kind::Text alone: unlike Field::isText(), a text blob answers false.
bool Param::isText() const
{
    QueryImpl *d = m_q->d.get();
    if (!d->stmt)
        d->ensurePrepared();
    return paramCol(d, m_index).kind == Kind::Text;
}

// The limit comes from the prepared statement's own description of the parameter, so asking for it
// may prepare the statement first.
int Param::dataSize() const
{
    QueryImpl *d = m_q->d.get();
    if (!d->stmt)
        d->ensurePrepared();
    const Col &c = paramCol(d, m_index);
    return c.kind == Kind::Text ? c.chars : 0;
}

int Param::decimals() const
{
    QueryImpl *d = m_q->d.get();
    if (!d->stmt)
        d->ensurePrepared();
    const Col &c = paramCol(d, m_index);
    return c.kind == Kind::Int && c.scale < 0 ? -c.scale : 0;
}

void Param::clear()
{
    QueryImpl *d = m_q->d.get();
    paramVal(d, m_index, m_row).setNull();
}

QString Param::asString() const
{
    QueryImpl *d = m_q->d.get();
    const Val &v = paramVal(d, m_index, m_row);   // may prepare: before taking references
    return valToText(paramCol(d, m_index), v);
}

// Even this reading may prepare the statement, and so can throw when the SQL is not valid.
bool Param::isNull() const { return paramVal(m_q->d.get(), m_index, m_row).null; }

} // namespace db
