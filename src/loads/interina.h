// INTERIM, until the load table carries each load's source, column map and
// key and streams the rows a load would write: the drift check
// (src/conferencia) reads the settings the loads keep today through these
// few functions, defined in cargas.cpp and produtos.cpp next to them.
#pragma once

#include "db/db.h"
#include "loads/tabela.h"

#include <QString>
#include <QStringList>

namespace sinc::cargas::interina {

// A load that follows the full-load procedure: its PDV table, source query,
// column map (PDV column <- source column) and the source column whose
// empty text skips a row. False for the product and company loads.
struct Procedimento {
    QString tabela;
    QStringList origem;
    QStringList colunasPdv, colunasOrigem;
    bool toleraRecusa = false;
    QString pulaSemValor;
};
bool procedimento(Carga carga, Procedimento &saida);

// The product load: its source query, its statement's columns in order, and
// the value it puts into column `coluna` from the current source row.
QStringList origemDeProdutos();
QStringList colunasDeProdutos();
void preencheProduto(int coluna, db::Query &origem, db::Param destino);

} // namespace sinc::cargas::interina
