// How a load's rows and a PDV's rows meet: values compared as the PDV stores
// them, keys ordered as the server orders them. The full loads (which write
// only the rows that differ) and the drift check (which counts them) read
// both sides in key order and compare them with these.
#pragma once

#include "db/db.h"

#include <QHash>
#include <QString>
#include <vector>

namespace sinc::comparacao {

// A PDV column's type, for comparing and ordering its values.
enum class Tipo { Texto, Inteiro, Numero, Data, Hora, DataHora, Outro };

// From the system tables: RDB$FIELD_TYPE, RDB$FIELD_SCALE, RDB$FIELD_SUB_TYPE.
Tipo tipoDoCampo(int tipoRdb, int escala, int subTipo);

// The columns of a PDV table with their types, from its system tables
// (names in upper case); empty when the table does not exist.
QHash<QString, Tipo> tiposDasColunas(db::Connection &pdv, const QString &tabela);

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
// Order of two keys of several columns.
int comparaChaves(const std::vector<ValorDeChave> &a, const std::vector<ValorDeChave> &b);

} // namespace sinc::comparacao
