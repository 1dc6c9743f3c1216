/*
 * Turns the file names in a queue folder into sets of key values, one set per key column, against
 * which rows are tested. le fills the entries, paraTabela picks those of one table, and cobre
 * answers from that result alone. File-name text and row text both pass through formaDeChave with
 * the column's type, so they compare in one form.
 */
#include "conferencia/fila_pdv.h"

#include "queue/arquivo.h"
#include "queue/filelist.h"

#include <algorithm>
#include <QFileInfo>

namespace sinc {
namespace conferencia {

void ChavesNaFila::le(const QString &pasta)
{
    // Cleared before the folder test, so a missing folder leaves no entries from an earlier read.
    m_entradas.clear();
    if (!QFileInfo(pasta).isDir())
        return;
    FileList lista;
    lista.setDirectory(pasta);
    for (const QString &nome : lista.items()) {
        const fila::NomeArquivo n = fila::leNome(nome);
        if (n.tabela.isEmpty() || n.campo.isEmpty())
            continue;   // a stray file names no row: it explains nothing
        m_entradas.push_back({n.tabela.toUpper(), n.campo.toUpper(), n.codigo});
    }
}

ChavesNaFila::DaTabela ChavesNaFila::paraTabela(const QString &tabela, const QStringList &colunas,
                                                const std::vector<Tipo> &tipos) const
{
    DaTabela t;
    const QString nome = tabela.toUpper();
    for (const Entrada &e : m_entradas) {
        if (e.tabela != nome)
            continue;
        // The match is case-sensitive and campo is upper-cased, so colunas must hold upper-case
        // names.
        const int indice = int(colunas.indexOf(e.campo, 0));
        if (indice < 0)
            continue;   // a key column the check does not read
        auto it = std::find_if(t.m_porColuna.begin(), t.m_porColuna.end(),
                               [&](const DaTabela::Coluna &c) { return c.indice == indice; });
        if (it == t.m_porColuna.end()) {
            t.m_porColuna.push_back({indice, tipos[size_t(indice)], {}});
            // push_back may move the elements, so the iterator is taken again.
            it = t.m_porColuna.end() - 1;
        }
        it->formas.insert(formaDeChave(it->tipo, e.codigo));
    }
    return t;
}

bool ChavesNaFila::DaTabela::cobre(const std::vector<QString> &valores, const std::vector<char> &nulos) const
{
    // One matching column is enough; a NULL matches no entry.
    for (const Coluna &c : m_porColuna)
        if (!nulos[size_t(c.indice)] && c.formas.contains(formaDeChave(c.tipo, valores[size_t(c.indice)])))
            return true;
    return false;
}

} // namespace conferencia
} // namespace sinc
