// What a data grid reads, without widgets: a query's rows held in memory,
// or, for the PDV table's query while a load's rows stand for it
// (Cargas::Escrita::valeCom), those rows read from the load's source under
// the PDV's column names. Used on the thread that owns the queries only.
#pragma once

#include "core/operador.h"
#include "db/db.h"
#include "loads/cargas.h"

namespace sinc {

class LeituraDeGrade {
public:
    explicit LeituraDeGrade(const db::Query &q) : m_q(q) {}
    LeituraDeGrade(const db::Query &tabelaPDV, const Cargas &cargas)
        : m_q(tabelaPDV), m_origem(&cargas.origem()), m_escrita(&cargas.escrita())
    {
    }

    const db::Query &query() const { return m_q; }
    // The load's source, when this is the view of the PDV table's query.
    const db::Query *origem() const { return m_origem; }

    // The load's rows stand for the query now: they are the load's, and the
    // query holds no rows of its own.
    bool espelha() const;
    // Column titles, row count and texts, of the load's rows (espelho) or
    // of the query's own. A row or column that is no longer there (a new
    // load, the query closed) reads as empty text.
    QStringList colunas(bool espelho) const;
    int linhas(bool espelho) const;
    QString texto(bool espelho, int linha, int coluna) const;

    // What the grid shows now, as values: the columns and at most `maximo`
    // rows, the latest ones.
    DadosDaGrade dados(int maximo = DadosDaCarga::kLinhas) const;

private:
    const db::Query &m_q;
    const db::Query *m_origem = nullptr;
    const Cargas::Escrita *m_escrita = nullptr;
};

} // namespace sinc
