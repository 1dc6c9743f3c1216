/*
 * Orders and matches values that arrive as text, according to the type of their column.
 * tiposDasColunas reads a table's columns from the system tables and gives each a Tipo through
 * tipoDoCampo. From there two paths part: mesmoValor tests equality on the text itself, while
 * valorDeChave parses a key value once so that comparaChave and comparaChaves can order it
 * repeatedly. Both sides of a comparison must be read with the same Tipo.
 */
#include "loads/comparacao.h"

#include <algorithm>

namespace sinc {
namespace comparacao {

Tipo tipoDoCampo(int tipoRdb, int escala, int subTipo)
{
    switch (tipoRdb) {
    case 7: case 8: case 16:                  // SMALLINT, INTEGER, BIGINT (NUMERIC with a scale)
        // The scale is 0 for whole numbers; a NUMERIC(10,2) has scale -2 and so becomes Numero.
        return escala == 0 ? Tipo::Inteiro : Tipo::Numero;
    case 10: case 11: case 27:                // FLOAT, D_FLOAT, DOUBLE PRECISION
        return Tipo::Numero;
    case 12: return Tipo::Data;
    case 13: return Tipo::Hora;
    case 35: return Tipo::DataHora;
    case 14: case 37: case 40:                // CHAR, VARCHAR, CSTRING
        return Tipo::Texto;
    case 261:                                 // BLOB: text, or bytes shown as text
        return subTipo == 1 ? Tipo::Texto : Tipo::Outro;
    default:
        return Tipo::Outro;
    }
}

int comparaTexto(const QString &a, const QString &b)
{
    const qsizetype n = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        // The order is by UTF-16 code unit, with no locale. "AB" equals "AB  " but sorts after
        // "AB" plus a tab, because the blank taken for the missing place (32) is above the tab
        // (9).
        const char16_t x = i < a.size() ? a.at(i).unicode() : u' ';
        const char16_t y = i < b.size() ? b.at(i).unicode() : u' ';
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

bool mesmoValor(Tipo tipo, const QString &a, bool nuloA, const QString &b, bool nuloB)
{
    if (nuloA || nuloB)
        return nuloA == nuloB;
    if (tipo == Tipo::Texto)
        return comparaTexto(a, b) == 0;
    // Exact text from here on, so both sides must write a value alike: "1.5" and "1.50" would
    // differ.
    return a == b;
}

namespace {

// Milliseconds of a date and time counted without a time zone.
qint64 instante(const QDate &d, const QTime &t)
{
    return d.toJulianDay() * 86400000 + t.msecsSinceStartOfDay();
}

} // namespace

ValorDeChave valorDeChave(Tipo tipo, const QString &texto, bool nulo)
{
    ValorDeChave v;
    v.nulo = nulo;
    if (nulo)
        return v;
    switch (tipo) {
    case Tipo::Inteiro: {
        bool ok = false;
        v.i = texto.toLongLong(&ok);
        v.numerico = ok;
        break;
    }
    case Tipo::Numero:
        v.numerico = db::text::toDouble(texto, &v.d);
        // i stays 0 so that comparaChave finds it equal on both sides and goes on to d.
        v.i = 0;
        break;
    case Tipo::Data: {
        QDate d;
        if ((v.numerico = db::text::toDate(texto, &d)))
            v.i = d.toJulianDay();
        break;
    }
    case Tipo::Hora: {
        QTime t;
        if ((v.numerico = db::text::toTime(texto, &t)))
            v.i = t.msecsSinceStartOfDay();
        break;
    }
    case Tipo::DataHora: {
        QDateTime dt;
        if ((v.numerico = db::text::toDateTime(texto, &dt)))
            v.i = instante(dt.date(), dt.time());
        break;
    }
    case Tipo::Texto:
    case Tipo::Outro:
        break;
    }
    if (!v.numerico)
        v.s = texto;
    return v;
}

int comparaChave(const ValorDeChave &a, const ValorDeChave &b)
{
    if (a.nulo || b.nulo)
        return a.nulo == b.nulo ? 0 : a.nulo ? -1 : 1;
    if (a.numerico && b.numerico) {
        if (a.i != b.i)
            return a.i < b.i ? -1 : 1;
        if (a.d != b.d)
            return a.d < b.d ? -1 : 1;
        return 0;
    }
    if (a.numerico != b.numerico)   // a value that did not read as its type: after the others
        return a.numerico ? -1 : 1;
    return comparaTexto(a.s, b.s);
}

int comparaChaves(const std::vector<ValorDeChave> &a, const std::vector<ValorDeChave> &b)
{
    // The first column that differs decides: (1, 5) comes before (1, 7). Columns past the shorter
    // key are not looked at, so a key and its own prefix tie.
    for (size_t k = 0; k < a.size() && k < b.size(); ++k)
        if (const int c = comparaChave(a[k], b[k]))
            return c;
    return 0;
}

QHash<QString, Tipo> tiposDasColunas(db::Connection &pdv, const QString &tabela)
{
    db::Query q(pdv);
    // RDB$FIELD_NAME is padded with blanks; without TRIM a lookup by the plain column name would
    // find nothing.
    q.setSql({QStringLiteral("SELECT TRIM(RF.RDB$FIELD_NAME), F.RDB$FIELD_TYPE, F.RDB$FIELD_SCALE, F.RDB$FIELD_SUB_TYPE"),
              QStringLiteral("FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE"),
              QStringLiteral("WHERE RF.RDB$RELATION_NAME = :TABELA")});
    q.param(QStringLiteral("TABELA")).setAsString(tabela.toUpper());
    q.open();
    QHash<QString, Tipo> tipos;
    for (; !q.eof(); q.next())
        tipos.insert(q.field(0).asString(),
                     tipoDoCampo(int(q.field(1).asInteger()), int(q.field(2).asInteger()), int(q.field(3).asInteger())));
    q.close();
    return tipos;
}

} // namespace comparacao
} // namespace sinc
