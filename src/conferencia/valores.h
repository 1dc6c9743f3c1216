// Values of a PDV column as the drift check compares them: both sides in the
// text form the database layer gives for that column's type, keys ordered as
// the server orders them.
#pragma once

#include "loads/comparacao.h"

#include <QString>

namespace sinc::conferencia {

// The comparison of values and keys, shared with the full loads.
using comparacao::Tipo;
using comparacao::tipoDoCampo;
using comparacao::comparaTexto;
using comparacao::mesmoValor;
using comparacao::ValorDeChave;
using comparacao::valorDeChave;
using comparacao::comparaChave;

// The form in which a key value of a change file's name and the text of a
// column of that type meet, as the server compares the key with the column:
// a number column by value (the key with "." or "," before its decimals,
// zeros in front allowed), anything else as text without blanks at the end.
QString formaDeChave(Tipo tipo, const QString &texto);

} // namespace sinc::conferencia
