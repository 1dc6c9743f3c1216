// The check's result for the operator: one line per table (and what the
// repair did), or JSON for monitoring tools.
#pragma once

#include "conferencia/conferencia.h"

#include <QJsonObject>
#include <QStringList>

namespace sinc::conferencia {

// First the PDV, then one line per table; with a repair, its lines under
// the table's.
QStringList linhasDoResultado(const Resultado &r);
// {"pdv": {"codigo", "nome"}, "tabelas": [{"tabela", "carga", "faltando",
// "sobrando", "diferentes", "na_fila", "exemplos": [{"chave", "tipo",
// "colunas"}], "erro"}]}, each table with "correcao" after a repair.
QJsonObject jsonDoResultado(const Resultado &r);

} // namespace sinc::conferencia
