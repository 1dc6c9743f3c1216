// Shared by the check's own files (src/conferencia only).
#pragma once

#include "conferencia/conferencia.h"
#include "conferencia/valores.h"

#include <QString>
#include <vector>

namespace sinc::conferencia {

// The columns of one table's check: the load's PDV columns, their types on
// the PDV, and where the key's columns are among them.
struct Colunas {
    QStringList nomes;
    std::vector<Tipo> tipos;
    std::vector<int> chave;   // indexes into nomes, in the key's order
};

// One row of either side, in the order of Colunas::nomes.
struct Linha {
    std::vector<QString> valores;   // the layer's text form
    std::vector<char> nulos;
    std::vector<ValorDeChave> chave;
    bool semPar = false; // meets no row of the other side: a NULL (or refused)
                         // key, or a key repeated after the row the PDV keeps
    // The key's values joined by "|" (NULL as "NULL").
    QString textoDaChave(const Colunas &c) const;
};

} // namespace sinc::conferencia
