// Values of a PDV column as the drift check compares them: both sides in the
// text form the database layer gives for that column's type, keys ordered as
// the server orders them.
#pragma once

#include <QString>

namespace sinc::conferencia {

// A PDV column's type, for comparing and ordering its values.
enum class Tipo { Texto, Inteiro, Numero, Data, Hora, DataHora, Outro };

// From the system tables: RDB$FIELD_TYPE, RDB$FIELD_SCALE, RDB$FIELD_SUB_TYPE.
Tipo tipoDoCampo(int tipoRdb, int escala, int subTipo);

// Text compared as the server compares it: the shorter one is taken as
// padded with blanks, so blanks at the end make no difference.
int comparaTexto(const QString &a, const QString &b);

// Two values of one column, in the layer's text form: equal when the PDV
// stores the same thing (NULL only equals NULL; text ignores blanks at the
// end, as the server does).
bool mesmoValor(Tipo tipo, const QString &a, bool nuloA, const QString &b, bool nuloB);

// A key value read once for ordering.
struct ValorDeChave {
    bool nulo = true;
    bool numerico = false;   // i (Inteiro, dates and times) or d (Numero) hold it
    qint64 i = 0;
    double d = 0;
    QString s;               // text, or a value that did not read as its type
};
ValorDeChave valorDeChave(Tipo tipo, const QString &texto, bool nulo);
// Order of two key values of one column (NULL first).
int comparaChave(const ValorDeChave &a, const ValorDeChave &b);

// The form in which a key value of a change file's name and the text of a
// column of that type meet, as the server compares the key with the column:
// a number column by value (the key with "." or "," before its decimals,
// zeros in front allowed), anything else as text without blanks at the end.
QString formaDeChave(Tipo tipo, const QString &texto);

} // namespace sinc::conferencia
