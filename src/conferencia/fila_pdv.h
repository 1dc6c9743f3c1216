// The entries waiting in a PDV's queue, as keys of the rows they will
// replace or delete: a difference on such a row is explained by the queue,
// not drift.
#pragma once

#include "conferencia/valores.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <vector>

namespace sinc::conferencia {

class ChavesNaFila {
public:
    // Reads the entries of a queue folder (none when it does not exist).
    void le(const QString &pasta);
    int entradas() const { return int(m_entradas.size()); }

    // The keys waiting for one table whose rows have these columns of these
    // types: a file names a key column and a value, and covers every row
    // whose column holds that value (the applier deletes by it).
    class DaTabela {
    public:
        // Does a waiting entry cover the row with these values (one per
        // column, in the order given to paraTabela)?
        bool cobre(const std::vector<QString> &valores, const std::vector<char> &nulos) const;
        bool vazia() const { return m_porColuna.empty(); }
    private:
        friend class ChavesNaFila;
        struct Coluna {
            int indice;
            Tipo tipo;
            QSet<QString> formas;
        };
        std::vector<Coluna> m_porColuna;
    };
    DaTabela paraTabela(const QString &tabela, const QStringList &colunas, const std::vector<Tipo> &tipos) const;

private:
    struct Entrada {
        QString tabela, campo, codigo;   // table and key column upper-cased
    };
    std::vector<Entrada> m_entradas;
};

} // namespace sinc::conferencia
