// What the drift check needs of a load: which PDV table it fills, by which
// key, with which columns, and the rows it would write now, read forward in
// the order of that key and put into a statement's parameters the way the
// load puts them (same source, filters, column map, conversions and cuts).
#pragma once

#include "db/db.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace sinc {

class Cargas;

namespace conferencia {

// One load as the check sees it.
struct Definicao {
    QString comando;          // its command's name ("clientes", "precos")
    QString tabela;           // the PDV table it fills
    QStringList chave;        // the PDV table's key columns
    QStringList colunas;      // PDV columns the load writes, in its order
    bool toleraRecusa = false;   // rows the PDV refuses are left out, the load goes on (stock)
    bool ultimaVence = false;    // rows of one key: the PDV keeps the last one (update or insert)
};

// The rows a load would write now, in the order of the PDV table's key
// (rows of one key in the order the load meets them), forward only.
class LinhasDaCarga {
public:
    virtual ~LinhasDaCarga() = default;
    // Moves to the next row: false when there is none. The first call moves
    // to the first row.
    virtual bool proxima() = 0;
    // Puts column `coluna` (of Definicao::colunas) of the current row into a
    // parameter of that PDV column's type, as the load does; db::Error when
    // the PDV column would refuse the value.
    virtual void preenche(int coluna, db::Param destino) = 0;
};

// The loads of the command `comando` that copy rows (none for one that
// does not: the company load queues its rows instead).
std::vector<Definicao> definicoesDoComando(const QString &comando);
// Every load that copies rows, in the order of the load table.
std::vector<Definicao> todasAsDefinicoes();
// Opens the rows of a load on the back office (a read-only snapshot of their
// own, read as they are asked for). db::Error when the source cannot be read.
std::unique_ptr<LinhasDaCarga> abreLinhas(Cargas &cargas, const Definicao &definicao);

} // namespace conferencia
} // namespace sinc
