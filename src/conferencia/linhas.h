// The loads the drift check compares, as their rows of the load table give
// them: the PDV table, its key, the columns the load writes, and how the PDV
// keeps rows of one key. The rows themselves come from linhasDaCarga
// (loads/cargas.h), by the path the loads use.
#pragma once

#include "loads/tabela.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace sinc::conferencia {

struct Definicao {
    const Carga *carga = nullptr;
    QString comando;          // its command's name ("clientes", "precos")
    QString tabela;           // the PDV table it fills
    QStringList chave;        // the PDV table's key columns
    QStringList colunas;      // PDV columns the load writes, in its order
    bool toleraRecusa = false;   // rows the PDV refuses are left out, the load goes on (stock)
    bool ultimaVence = false;    // rows of one key: the PDV keeps the last one (update or insert)
};

// The loads of the command `comando` that copy rows (none for one that
// does not: the company load queues its rows instead).
std::vector<Definicao> definicoesDoComando(const QString &comando);
// Every load that copies rows, in the order of the load table.
std::vector<Definicao> todasAsDefinicoes();

} // namespace sinc::conferencia
