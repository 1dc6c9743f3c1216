/*
 * Serves a grid from one of two places: the query's own buffered rows, or the load's source rows
 * reached through the load's row list and column map. dados asks espelha once and hands the answer
 * to colunas, linhas and texto, so titles, count and cells are asked of the same side. Passing
 * true is valid only after espelha returned true, as the load's pointers are followed without a
 * null check.
 */
#include "loads/grade.h"

#include <algorithm>

namespace sinc {

bool LeituraDeGrade::espelha() const
{
    return m_escrita && m_origem && m_escrita->valeCom(m_q, *m_origem)
           && (!m_q.active() || m_q.recordCount() == 0);
}

QStringList LeituraDeGrade::colunas(bool espelho) const
{
    if (espelho)
        return m_escrita->colunas;
    QStringList r;
    if (m_q.active())
        for (int c = 0; c < m_q.fieldCount(); ++c)
            r << m_q.fieldName(c);
    return r;
}

int LeituraDeGrade::linhas(bool espelho) const
{
    if (espelho)
        return int(std::min<qsizetype>(m_escrita->linhas.size(), m_origem->bufferedRowCount()));
    // Read forward only, the query holds the latest rows alone.
    return m_q.active() ? m_q.bufferedRowCount() : 0;
}

QString LeituraDeGrade::texto(bool espelho, int linha, int coluna) const
{
    if (espelho) {
        // What was true when the grid counted its rows may not be now.
        if (!m_escrita->valeCom(m_q, *m_origem) || linha < 0 || linha >= m_escrita->linhas.size() || coluna < 0
            || coluna >= m_escrita->origem.size())
            return {};
        // Two lookups lead to the cell: with linhas {0, 2}, grid row 1 reads source row 2. A
        // negative index from either one gives empty text.
        const int l = m_escrita->linhas.at(linha);
        const int c = m_escrita->origem.at(coluna);
        if (c < 0 || l < 0 || l >= m_origem->bufferedRowCount() || c >= m_origem->fieldCount())
            return {};
        return m_origem->displayText(l, c);
    }
    if (!m_q.active() || linha < 0 || linha >= m_q.bufferedRowCount() || coluna < 0 || coluna >= m_q.fieldCount())
        return {};
    return m_q.displayText(linha, coluna);
}

DadosDaGrade LeituraDeGrade::dados(int maximo) const
{
    const bool espelho = espelha();
    DadosDaGrade d;
    d.colunas = colunas(espelho);
    const int n = linhas(espelho);
    // With 250 rows and maximo 100 this starts at row 150; a negative maximo counts as 0 and gives
    // no rows.
    const int inicio = std::max(0, n - std::max(0, maximo));
    d.linhas.reserve(n - inicio);
    for (int l = inicio; l < n; ++l) {
        QStringList linha;
        linha.reserve(d.colunas.size());
        for (int c = 0; c < d.colunas.size(); ++c)
            linha << texto(espelho, l, c);
        d.linhas << linha;
    }
    return d;
}

} // namespace sinc
