// How a load writes its rows: it makes the PDV table equal, by key, to the
// rows it would write, instead of emptying it. The PDV's table is the point-
// of-sale program's own: its sales reference customers and products, and it
// keeps columns of its own in them. So a row missing on the PDV is inserted,
// a row whose load columns differ is updated in place (its other columns keep
// their values), a row the back office no longer sends is deleted unless
// another PDV row references it, and an equal row is not touched (nor locked:
// a sale held open on it does not hold the load).
//
// Both sides are read in the order of the table's key, the back office
// through the load's own source query and the PDV in a snapshot of its own,
// and compared as they stream, with the comparison the drift check uses. A
// PDV table with no row takes every row through the load's own statement, as
// fast as a plain copy.
#include "loads/apoio.h"
#include "loads/comparacao.h"

#include "db/references.h"

#include <optional>

namespace sinc {

namespace {

using comparacao::Tipo;
using comparacao::ValorDeChave;

// Rows checked for references and deleted per round trip.
constexpr int kSobrasPorLote = 100;

// One row of either side, in the order of the load's columns.
struct Linha {
    std::vector<QString> valores;
    std::vector<char> nulos;
    std::vector<ValorDeChave> chave;
    bool nulaNaChave = false;   // a NULL in the key: meets no row of the other side
    int recNo = 0;              // source rows: the row of the source query
};

// The key of a row as the lines name it: "CODIGO = 15", "EMPRESA = 1, ...".
QString nomeDaChave(const QStringList &colunas, const std::vector<int> &chave, const Linha &l)
{
    QStringList partes;
    for (int k : chave)
        partes << colunas[k] + QStringLiteral(" = ")
                      + (l.nulos[size_t(k)] ? QStringLiteral("NULL") : l.valores[size_t(k)]);
    return partes.join(QStringLiteral(", "));
}

// The columns of the merge: the load's PDV columns, their types there, and
// where the key's columns are among them.
struct Colunas {
    QStringList nomes;
    std::vector<Tipo> tipos;
    std::vector<int> chave;
    std::vector<char> ehChave;
};

Colunas colunasDaMescla(db::Connection &pdv, const Carga &c)
{
    const QString tabela = QLatin1String(c.tabela);
    const QHash<QString, Tipo> tipos = comparacao::tiposDasColunas(pdv, tabela);
    Colunas r;
    QStringList faltam;
    for (const ColunaDeCarga &col : c.colunas) {
        const QString nome = QString::fromLatin1(col.pdv).toUpper();
        r.nomes << nome;
        r.tipos.push_back(tipos.value(nome, Tipo::Outro));
        if (!tipos.contains(nome))
            faltam << nome;
    }
    if (!faltam.isEmpty()) {
        db::Error e(tipos.isEmpty() ? QStringLiteral("a tabela %1 não existe no PDV").arg(tabela)
                                    : QStringLiteral("a tabela %1 do PDV não tem %2 %3, que a carga grava")
                                          .arg(tabela,
                                               faltam.size() == 1 ? QStringLiteral("a coluna")
                                                                  : QStringLiteral("as colunas"),
                                               faltam.join(QStringLiteral(", "))));
        e.setBanco(pdv.database());
        throw e;
    }
    r.ehChave.assign(size_t(r.nomes.size()), 0);
    for (const char *k : c.chave) {
        const qsizetype i = r.nomes.indexOf(QString::fromLatin1(k).toUpper());
        if (i >= 0) {
            r.chave.push_back(int(i));
            r.ehChave[size_t(i)] = 1;
        }
    }
    return r;
}

void leChave(Linha &l, const Colunas &c)
{
    l.chave.clear();
    l.nulaNaChave = false;
    for (int k : c.chave) {
        l.chave.push_back(comparacao::valorDeChave(c.tipos[size_t(k)], l.valores[size_t(k)], l.nulos[size_t(k)]));
        if (l.nulos[size_t(k)])
            l.nulaNaChave = true;
    }
}

bool iguais(const Colunas &c, const Linha &a, const Linha &b)
{
    for (size_t i = 0; i < a.valores.size(); ++i)
        if (!comparacao::mesmoValor(c.tipos[i], a.valores[i], a.nulos[i], b.valores[i], b.nulos[i]))
            return false;
    return true;
}

// Keys that come out of order (two servers that order a text key
// differently) end the load rather than make it delete and insert wrongly.
db::Error foraDeOrdem(const QString &tabela, const QString &atual, const QString &anterior, const QString &banco)
{
    db::Error e(QStringLiteral("as linhas de %1 vieram fora da ordem da chave (%2 depois de %3); a tabela não foi "
                               "alterada")
                    .arg(tabela, atual, anterior));
    e.setBanco(banco);
    return e;
}

// The PDV's rows of the load's columns, in key order, read in a snapshot of
// their own (reading locks nothing), forward only.
class LadoDoPdv {
public:
    LadoDoPdv(db::Connection &pdv, const QString &tabela, const Colunas &c) : m_q(pdv), m_tabela(tabela), m_c(c)
    {
        QStringList ordem;
        for (int k : c.chave)
            ordem << c.nomes[k];
        m_q.setOwnSnapshot(true);
        m_q.setForwardOnly(true);
        m_q.setSql({QStringLiteral("SELECT ") + c.nomes.join(QStringLiteral(", ")) + QStringLiteral(" FROM ") + tabela
                    + QStringLiteral(" ORDER BY ") + ordem.join(QStringLiteral(", "))});
        m_q.open();
        for (int i = 0; i < c.nomes.size(); ++i)
            m_campos.push_back(m_q.field(i));
        le();
    }
    ~LadoDoPdv()
    {
        try {
            m_q.close();
        } catch (const std::exception &) {
        }
    }
    bool tem() const { return m_tem; }
    const Linha &atual() const { return m_atual; }
    void avanca()
    {
        m_q.next();
        le();
    }

private:
    void le()
    {
        m_tem = !m_q.eof();
        if (!m_tem)
            return;
        const size_t n = m_campos.size();
        m_atual.valores.resize(n);
        m_atual.nulos.resize(n);
        for (size_t i = 0; i < n; ++i) {
            m_atual.nulos[i] = m_campos[i].isNull();
            m_atual.valores[i] = m_campos[i].asString();
        }
        leChave(m_atual, m_c);
        // The keys are named only when they come out of order.
        if (m_temAnterior && comparacao::comparaChaves(m_atual.chave, m_anterior.chave) < 0)
            throw foraDeOrdem(m_tabela, nomeDaChave(m_c.nomes, m_c.chave, m_atual),
                              nomeDaChave(m_c.nomes, m_c.chave, m_anterior), m_q.connection().database());
        m_anterior = m_atual;
        m_temAnterior = true;
    }

    db::Query m_q;
    const QString m_tabela;
    const Colunas &m_c;
    std::vector<db::Field> m_campos;
    Linha m_atual;
    bool m_tem = false;
    Linha m_anterior;
    bool m_temAnterior = false;
};

// A source row waiting in the current block of a load that stops at refused
// rows or writes a line after each row: its row in the source and the line
// to write once it is stored.
struct Pendente {
    int origem = 0;   // recNo of the source
    QString linhaDepois;
};

// One statement's rows of the merge: filled from the source row by the
// load's production, sent in blocks in the background (the direct path) or
// under a savepoint, row by row when the PDV refuses a block.
struct Escritor {
    explicit Escritor(db::Query &q, const Carga &c, db::Query &origem) : stmt(q), producao(c, origem, q) {}
    db::Query &stmt;
    cargas::Producao producao;
    std::optional<cargas::Lotes> lotes;
    std::vector<Pendente> pendentes;
    std::vector<Linha> antigos;   // the PDV rows that the pending rows change, when matched by their values
};

class Mescla {
public:
    Mescla(cargas::Ambiente &a, const Carga &c, const cargas::OpcoesDaMescla &o, cargas::Perdas *perdas)
        : m_a(a), m_c(c), m_o(o), m_perdas(perdas), m_pdv(a.registro.pdvDaOperacao()),
          m_tabela(QLatin1String(c.tabela)), m_ins(*o.insercao, c, a.origem), m_bombeia(a.op, a.intervaloBombeioMs),
          m_progresso(a.op, QString::fromUtf8(c.progresso)), m_lote(std::max(1, a.linhasPorLote)),
          m_updQ(a.registro.basePDV()), m_delQ(a.registro.basePDV()), m_verQ(a.registro.basePDV())
    {
        m_ultimaVence = c.gravacao && QString::fromLatin1(c.gravacao).contains(QLatin1String("MATCHING"),
                                                                               Qt::CaseInsensitive);
    }

    void executa()
    {
        cargas::Ambiente &a = m_a;
        db::Connection &pdv = a.registro.basePDV();
        const bool vazia = tabelaVazia(pdv);
        cargas::abreOrigem(a, m_c, !vazia);
        if (!m_o.localiza)
            a.iniciaEscrita(m_c, a.registro.tabelaPDV());
        if (m_o.direto)
            m_ins.lotes.emplace(m_ins.stmt, m_lote);
        else
            m_ins.stmt.setArraySize(m_lote);
        // Every row of the source counts from the first one on; the rows
        // themselves are read as the loop goes, while the PDV writes.
        m_r.total = a.origem.snapshotRowCount();
        if (vazia)
            copiaTudo();
        else
            mesclaComPdv(pdv);
        termina(m_ins);
        if (m_upd)
            termina(*m_upd);
    }

    cargas::ResultadoDaMescla resultado() const { return m_r; }

private:
    bool tabelaVazia(db::Connection &pdv)
    {
        db::Query q(pdv);
        q.setSql({QStringLiteral("SELECT FIRST 1 1 FROM ") + m_tabela});
        q.open();
        const bool vazia = q.eof();
        q.close();
        return vazia;
    }

    void resolveExtras()
    {
        if (!m_extra.empty() || m_c.linha == LinhaPorRegistro::Nenhuma)
            return;
        db::Query &origem = m_a.origem;
        if (m_c.linha == LinhaPorRegistro::Cliente)
            m_extra = {origem.field(QStringLiteral("NOME"))};
        else if (m_c.linha == LinhaPorRegistro::Promocao)
            m_extra = {origem.field(QStringLiteral("NOME")), origem.field(QStringLiteral("DATAFINAL"))};
        else if (m_c.linha == LinhaPorRegistro::Item)
            m_extra = {origem.field(QStringLiteral("DESC_ITEM")), origem.field(QStringLiteral("PRECO"))};
    }

    // What every source row gets before it is looked at: its line (the
    // customer load), the gauge, the window's messages.
    void antesDaLinha()
    {
        cargas::Ambiente &a = m_a;
        resolveExtras();
        if (m_c.linha == LinhaPorRegistro::Cliente && !m_o.localiza)
            a.diario.evento(QString::fromUtf8(m_c.inicio) + m_pdv.ip + QStringLiteral(" | ") + m_extra[0].asString());
        const auto progresso = [&] { m_progresso(m_r.total, a.origem.recNo()); };
        if (m_c.bombeiaDepois) {
            progresso();
            m_bombeia();
        } else {
            m_bombeia();
            progresso();
        }
    }

    // The line written after the current source row is stored.
    QString linhaDepois()
    {
        if (m_o.localiza)
            return QString();
        if (m_c.linha == LinhaPorRegistro::Promocao)
            return QStringLiteral("ENVIEI PROMOCAO: ") + m_extra[0].asString() + QStringLiteral(" | VALIDA ATE: ")
                   + m_extra[1].asString();
        if (m_c.linha == LinhaPorRegistro::Item)
            return m_pdv.nome + QStringLiteral(" - ENVIEI PRODUTO: ") + m_extra[0].asString() + QStringLiteral(" - ")
                   + m_extra[1].asString();
        return QString();
    }

    void escreveLinhaDepois(const QString &linha)
    {
        if (!linha.isNull())
            m_a.diario.eventoTopo(linha);
    }

    // The rows handed to the PDV, for the view: those the source still
    // holds, counted from its first row held.
    void naEscrita(int recNo)
    {
        if (!m_o.localiza)
            m_a.escrita.linhas << recNo - 1 - m_inicio;
    }

    // The source on its next row; the rows it let go of leave the view.
    void avanca(const std::vector<Linha> *grupo)
    {
        segura(grupo);
        m_a.origem.next();
        const int inicio = m_a.origem.recordCount() - m_a.origem.bufferedRowCount();
        if (inicio == m_inicio)
            return;
        const int k = inicio - m_inicio;
        m_inicio = inicio;
        if (m_o.localiza)
            return;
        QList<int> &linhas = m_a.escrita.linhas;
        linhas.removeIf([k](int l) { return l < k; });
        for (int &l : linhas)
            l -= k;
    }

    // An empty PDV table: every row through the load's own statement.
    void copiaTudo()
    {
        cargas::Ambiente &a = m_a;
        while (!a.origem.eof()) {
            antesDaLinha();
            m_ins.producao.resolve();
            if (!m_ins.producao.pula()) {
                naEscrita(a.origem.recNo());
                preenche(m_ins, m_perdas);
                fecha(m_ins, a.origem.recNo(), linhaDepois());
            }
            avanca(nullptr);
        }
    }

    // The source is read forward only: it keeps the rows the merge may come
    // back to, those of the key being gathered and those of the blocks not
    // yet sent (sent again row by row when the PDV refuses one). Each list
    // is in source order.
    void segura(const std::vector<Linha> *grupo)
    {
        int de = 0;
        const auto desde = [&](int recNo) {
            if (recNo > 0 && (de == 0 || recNo < de))
                de = recNo;
        };
        if (grupo && !grupo->empty())
            desde(grupo->front().recNo);
        if (!m_ins.pendentes.empty())
            desde(m_ins.pendentes.front().origem);
        if (m_upd && !m_upd->pendentes.empty())
            desde(m_upd->pendentes.front().origem);
        m_a.origem.holdFrom(de);
    }

    // The current source row into the statement's next row; a value the
    // column cannot take ends the load naming the row and the column.
    void preenche(Escritor &e, cargas::Perdas *perdas)
    {
        const int linha = e.lotes ? e.lotes->linha() : int(e.pendentes.size());
        try {
            e.producao.resolve();
            e.producao.preenche(linha, perdas);
        } catch (const db::Error &) {
            m_r.recusa = cargas::descreveRecusa(e.producao.exemplo(), e.producao.colunaRecusada());
            throw;
        }
    }

    void fecha(Escritor &e, int recNo, const QString &depois)
    {
        if (e.lotes) {
            e.lotes->fecha();
            m_r.enviou = true;
            escreveLinhaDepois(depois);
            return;
        }
        e.pendentes.push_back({recNo, depois});
        if (int(e.pendentes.size()) >= m_lote)
            envia(e);
    }

    void termina(Escritor &e)
    {
        if (e.lotes)
            e.lotes->termina();
        else
            envia(e);
    }

    // ---- the merge ------------------------------------------------------

    void mesclaComPdv(db::Connection &pdv)
    {
        cargas::Ambiente &a = m_a;
        m_col = colunasDaMescla(pdv, m_c);
        QStringList chave;
        for (int k : m_col.chave)
            chave << m_col.nomes[k];
        m_unica = cargas::chaveUnica(pdv, m_tabela, chave);
        LadoDoPdv lado(pdv, m_tabela, m_col);
        m_lado = &lado;
        cargas::LeituraDaCarga leitura(m_c, a.origem, pdv);
        LinhaDeCarga lc;
        std::vector<Linha> grupo;
        Linha anterior;   // the last row with its whole key
        bool temAnterior = false;
        while (!a.origem.eof()) {
            antesDaLinha();
            bool le = false;
            try {
                le = leitura.le(lc, m_perdas);
            } catch (const db::Error &) {
                m_r.recusa = cargas::descreveRecusa(leitura.producao().exemplo(), leitura.producao().colunaRecusada());
                throw;
            }
            if (le) {
                const int recNo = a.origem.recNo();
                naEscrita(recNo);
                Linha l;
                l.valores.assign(lc.valores.cbegin(), lc.valores.cend());
                l.nulos.assign(lc.nulas.cbegin(), lc.nulas.cend());
                l.recNo = recNo;
                leChave(l, m_col);
                int ordem = 1;
                if (temAnterior && !l.nulaNaChave) {
                    ordem = comparacao::comparaChaves(l.chave, anterior.chave);
                    if (ordem < 0)
                        throw foraDeOrdem(m_tabela, nomeDaChave(m_col.nomes, m_col.chave, l),
                                          nomeDaChave(m_col.nomes, m_col.chave, anterior),
                                          a.retaguarda.server() + QLatin1Char(':') + a.retaguarda.database());
                }
                if (!l.nulaNaChave) {
                    anterior = l;
                    temAnterior = true;
                }
                const QString depois = linhaDepois();
                if (ordem == 0 && !grupo.empty() && !grupo.front().nulaNaChave) {
                    grupo.push_back(std::move(l));
                    m_depois.push_back(depois);
                } else {
                    m_movida = false;
                    processaGrupo(grupo);
                    if (m_movida)
                        a.origem.moveTo(recNo);   // the rows go on from this one
                    grupo.clear();
                    m_depois.clear();
                    grupo.push_back(std::move(l));
                    m_depois.push_back(depois);
                }
            }
            avanca(&grupo);
        }
        processaGrupo(grupo);
        vaiAoFim();
        while (lado.tem()) {
            sobra(lado.atual());
            lado.avanca();
        }
        apagaSobras();
        m_lado = nullptr;
    }

    // The source rows of one key against the PDV's rows of that key: rows
    // of the PDV before it are extra.
    void processaGrupo(const std::vector<Linha> &g)
    {
        if (g.empty())
            return;
        LadoDoPdv &lado = *m_lado;
        const Linha &o = g.front();
        if (o.nulaNaChave) {   // a NULL in the key is tried as the load always tried it
            insere(o, 0);
            return;
        }
        while (lado.tem() && (lado.atual().nulaNaChave || comparacao::comparaChaves(lado.atual().chave, o.chave) < 0)) {
            sobra(lado.atual());
            lado.avanca();
        }
        std::vector<Linha> p;
        while (lado.tem() && !lado.atual().nulaNaChave && comparacao::comparaChaves(lado.atual().chave, o.chave) == 0) {
            p.push_back(lado.atual());
            lado.avanca();
        }

        if (m_ultimaVence) {
            // An update or insert matched on the key: the last row of the key
            // is what every PDV row of it gets.
            const size_t u = g.size() - 1;
            for (size_t i = 0; i < u; ++i)
                escreveLinhaDepois(m_depois[i]);
            if (p.empty())
                insere(g[u], u);
            bool igual = true;
            for (const Linha &r : p)
                if (!iguais(m_col, g[u], r)) {
                    atualiza(g[u], u, m_unica ? nullptr : &r);
                    igual = false;
                }
            if (!p.empty() && igual)
                escreveLinhaDepois(m_depois[u]);
            return;
        }
        if (m_unica) {
            // The PDV holds one row of a key: the first source row's; any
            // other one is tried as an insert, which the PDV refuses as it
            // always did.
            if (p.empty())
                insere(g[0], 0);
            else if (!iguais(m_col, g[0], p[0]))
                atualiza(g[0], 0, nullptr);
            else
                escreveLinhaDepois(m_depois[0]);
            for (size_t i = 1; i < g.size(); ++i)
                insere(g[i], i);
            for (size_t i = 1; i < p.size(); ++i)
                sobra(p[i]);
            return;
        }
        // A key the PDV does not hold unique: the rows of the key are made
        // equal as a group. Equal rows meet; the others are changed in pairs,
        // each PDV row found by its values; what is left is inserted or extra.
        std::vector<char> usada(p.size(), 0);
        std::vector<size_t> restoS;
        for (size_t i = 0; i < g.size(); ++i) {
            size_t j = 0;
            while (j < p.size() && (usada[j] || !iguais(m_col, g[i], p[j])))
                ++j;
            if (j < p.size()) {
                usada[j] = 1;
                escreveLinhaDepois(m_depois[i]);
            } else {
                restoS.push_back(i);
            }
        }
        std::vector<const Linha *> restoP;
        for (size_t j = 0; j < p.size(); ++j)
            if (!usada[j])
                restoP.push_back(&p[j]);
        size_t k = 0;
        for (; k < restoS.size() && k < restoP.size(); ++k)
            atualiza(g[restoS[k]], restoS[k], restoP[k]);
        for (size_t i = k; i < restoS.size(); ++i)
            insere(g[restoS[i]], restoS[i]);
        for (size_t j = k; j < restoP.size(); ++j)
            sobra(*restoP[j]);
    }

    // The source query past its last row again, after rows were read back.
    void vaiAoFim()
    {
        db::Query &origem = m_a.origem;
        if (origem.recordCount() > 0 && !origem.eof()) {
            origem.moveTo(origem.recordCount());
            avanca(nullptr);
        }
    }

    // The source query on a row of the group being written.
    void vaiPara(int recNo)
    {
        if (m_a.origem.recNo() != recNo || m_a.origem.eof()) {
            m_a.origem.moveTo(recNo);
            m_movida = true;
        }
    }

    void insere(const Linha &s, size_t i)
    {
        vaiPara(s.recNo);
        preenche(m_ins, nullptr);
        fecha(m_ins, s.recNo, m_depois.empty() ? QString() : m_depois[i]);
    }

    // The UPDATE of the load's columns but the key's, by key or, where
    // several PDV rows may hold the key, by the old values of one of them.
    void preparaAtualizacao()
    {
        if (m_upd)
            return;
        QStringList sets, onde;
        for (int i = 0; i < m_col.nomes.size(); ++i)
            if (!m_col.ehChave[size_t(i)])
                sets << m_col.nomes[i] + QStringLiteral(" = :") + m_col.nomes[i];
        for (int k : m_col.chave)
            onde << m_col.nomes[k] + QStringLiteral(" IS NOT DISTINCT FROM :") + m_col.nomes[k];
        if (!m_unica)
            for (int i = 0; i < m_col.nomes.size(); ++i)
                if (!m_col.ehChave[size_t(i)])
                    onde << m_col.nomes[i] + QStringLiteral(" IS NOT DISTINCT FROM :SINC_V%1").arg(i);
        m_updQ.setSql({QStringLiteral("UPDATE ") + m_tabela + QStringLiteral(" SET ") + sets.join(QStringLiteral(", ")),
                       QStringLiteral("WHERE ") + onde.join(QStringLiteral(" AND ")) + (m_unica ? QString() : QStringLiteral(" ROWS 1"))});
        m_upd.emplace(m_updQ, m_c, m_a.origem);
        if (m_o.direto)
            m_upd->lotes.emplace(m_updQ, m_lote);
        else
            m_updQ.setArraySize(m_lote);
        if (!m_unica)
            for (int i = 0; i < m_col.nomes.size(); ++i)
                m_antigo.push_back(m_col.ehChave[size_t(i)] ? -1 : m_updQ.paramIndex(QStringLiteral("SINC_V%1").arg(i)));
    }

    void atualiza(const Linha &s, size_t i, const Linha *antigo)
    {
        if (m_col.chave.size() >= size_t(m_col.nomes.size()))
            return;   // every column is the key's: rows of one key are equal
        preparaAtualizacao();
        vaiPara(s.recNo);
        Escritor &e = *m_upd;
        const int linha = e.lotes ? e.lotes->linha() : int(e.pendentes.size());
        preenche(e, nullptr);
        if (antigo)
            fixaAntigo(linha, *antigo);
        if (!e.lotes && antigo) {
            if (e.antigos.size() <= size_t(linha))
                e.antigos.resize(size_t(linha) + 1);
            e.antigos[size_t(linha)] = *antigo;
        }
        fecha(e, s.recNo, m_depois.empty() ? QString() : m_depois[i]);
    }

    void fixaAntigo(int linha, const Linha &antigo)
    {
        for (size_t c = 0; c < m_antigo.size(); ++c) {
            if (m_antigo[c] < 0)
                continue;
            db::Param p = m_updQ.paramAt(m_antigo[c], linha);
            if (antigo.nulos[c])
                p.clear();
            else
                p.setAsString(antigo.valores[c]);
        }
    }

    // ---- rows the back office no longer sends ----------------------------

    void sobra(const Linha &p)
    {
        if (!m_o.apagaSobras)
            return;
        m_sobras.push_back(p);
        if (int(m_sobras.size()) >= kSobrasPorLote)
            apagaSobras();
    }

    // The extra rows: those another PDV row references stay (each said in
    // both logs), the others are deleted; the delete itself keeps any row
    // that became referenced meanwhile.
    void apagaSobras()
    {
        if (m_sobras.empty())
            return;
        db::Connection &pdv = m_a.registro.basePDV();
        if (!m_refs) {
            m_refs.emplace(pdv);   // the PDV's foreign keys, read once per load
            m_chavesEstrangeiras = m_refs->referencing(m_tabela);
        }
        std::vector<QString> referenciadora(m_sobras.size());
        if (!m_chavesEstrangeiras.empty())
            procuraReferencias(referenciadora);

        std::vector<size_t> apagar;
        for (size_t i = 0; i < m_sobras.size(); ++i) {
            if (referenciadora[i].isEmpty()) {
                apagar.push_back(i);
                continue;
            }
            ++m_r.mantidas;
            if (!m_r.referenciadoras.contains(referenciadora[i]))
                m_r.referenciadoras << referenciadora[i];
            if (!m_o.localiza) {
                const QString texto =
                    QStringLiteral(" - O REGISTRO %1 DA TABELA %2 FOI MANTIDO NO %3: A TABELA %4 DO PDV TEM REGISTROS "
                                   "QUE O REFERENCIAM, E A CARGA NÃO EXCLUI UM REGISTRO REFERENCIADO.")
                        .arg(nomeDaChave(m_col.nomes, m_col.chave, m_sobras[i]), m_tabela,
                             descreveBancoDoPdv(m_pdv.nome, pdv.database()), referenciadora[i]);
                m_a.diario.evento(texto);
                m_a.diario.erro(texto);
            }
        }
        if (!apagar.empty()) {
            if (m_delQ.sqlCount() == 0) {
                QStringList onde;
                for (int k : m_col.chave)
                    onde << QStringLiteral("A.") + m_col.nomes[k] + QStringLiteral(" IS NOT DISTINCT FROM :") + m_col.nomes[k];
                if (!m_unica)
                    for (int i = 0; i < m_col.nomes.size(); ++i)
                        if (!m_col.ehChave[size_t(i)])
                            onde << QStringLiteral("A.") + m_col.nomes[i]
                                        + QStringLiteral(" IS NOT DISTINCT FROM :") + m_col.nomes[i];
                const QString guarda = m_refs->referencedCondition(m_tabela, QStringLiteral("A"));
                if (!guarda.isEmpty())
                    onde << QStringLiteral("NOT (") + guarda + QLatin1Char(')');
                m_delQ.setSql({QStringLiteral("DELETE FROM ") + m_tabela + QStringLiteral(" A WHERE ")
                               + onde.join(QStringLiteral(" AND ")) + (m_unica ? QString() : QStringLiteral(" ROWS 1"))});
                for (int i = 0; i < m_col.nomes.size(); ++i)
                    m_delParam.push_back(m_unica && !m_col.ehChave[size_t(i)] ? -1 : m_delQ.paramIndex(m_col.nomes[i]));
            }
            m_delQ.setArraySize(int(apagar.size()));
            for (size_t r = 0; r < apagar.size(); ++r) {
                const Linha &l = m_sobras[apagar[r]];
                for (size_t c = 0; c < m_delParam.size(); ++c) {
                    if (m_delParam[c] < 0)
                        continue;
                    db::Param p = m_delQ.paramAt(m_delParam[c], int(r));
                    if (l.nulos[c])
                        p.clear();
                    else
                        p.setAsString(l.valores[c]);
                }
            }
            m_delQ.execute(int(apagar.size()));
        }
        m_sobras.clear();
    }

    // Which extra rows another PDV row references, and by which table: one
    // query for the block, the rows found by key.
    void procuraReferencias(std::vector<QString> &referenciadora)
    {
        QStringList casos, chaves, ou;
        for (const db::ForeignKey &k : m_chavesEstrangeiras)
            casos << QStringLiteral("WHEN ") + db::References::referencedCondition(k, QStringLiteral("A"))
                         + QStringLiteral(" THEN '") + QString(k.table).replace(QLatin1Char('\''), QStringLiteral("''"))
                         + QLatin1Char('\'');
        for (int k : m_col.chave)
            chaves << QStringLiteral("A.") + m_col.nomes[k];
        for (size_t r = 0; r < m_sobras.size(); ++r) {
            QStringList e;
            for (size_t k = 0; k < m_col.chave.size(); ++k)
                e << QStringLiteral("A.%1 IS NOT DISTINCT FROM :SINC_K%2_%3").arg(m_col.nomes[m_col.chave[k]]).arg(r).arg(k);
            ou << QLatin1Char('(') + e.join(QStringLiteral(" AND ")) + QLatin1Char(')');
        }
        m_verQ.close();
        m_verQ.setSql({QStringLiteral("SELECT ") + chaves.join(QStringLiteral(", ")) + QStringLiteral(", CASE ")
                           + casos.join(QLatin1Char(' ')) + QStringLiteral(" END FROM ") + m_tabela + QStringLiteral(" A"),
                       QStringLiteral("WHERE ") + ou.join(QStringLiteral(" OR "))});
        for (size_t r = 0; r < m_sobras.size(); ++r)
            for (size_t k = 0; k < m_col.chave.size(); ++k) {
                const size_t c = size_t(m_col.chave[k]);
                db::Param p = m_verQ.param(QStringLiteral("SINC_K%1_%2").arg(r).arg(k));
                if (m_sobras[r].nulos[c])
                    p.clear();
                else
                    p.setAsString(m_sobras[r].valores[c]);
            }
        m_verQ.open();
        const int n = int(m_col.chave.size());
        for (; !m_verQ.eof(); m_verQ.next()) {
            const QString tabela = m_verQ.field(n).asString();
            if (tabela.isEmpty())
                continue;
            std::vector<ValorDeChave> chave;
            for (int k = 0; k < n; ++k) {
                const db::Field f = m_verQ.field(k);
                chave.push_back(comparacao::valorDeChave(m_col.tipos[size_t(m_col.chave[size_t(k)])], f.asString(),
                                                         f.isNull()));
            }
            for (size_t r = 0; r < m_sobras.size(); ++r)
                if (referenciadora[r].isEmpty() && comparacao::comparaChaves(m_sobras[r].chave, chave) == 0)
                    referenciadora[r] = tabela;
        }
        m_verQ.close();
    }

    // ---- blocks under a savepoint ----------------------------------------

    // Sends the pending block of a load that skips refused rows or writes a
    // line after each row (the others go through their Lotes and end with
    // the first error of any block; the unit of work is rolled back anyway).
    // The block runs under a savepoint: when the PDV refuses it, the block is
    // undone and sent again row by row, each row read again from the source,
    // so the stock load leaves out just the refused rows and the promotion
    // loads write the lines of the rows stored before the refused one.
    void envia(Escritor &e)
    {
        if (e.pendentes.empty())
            return;
        static const QString kLote = QStringLiteral("SINC_LOTE");
        if (cargas::executaSalvo(e.stmt, int(e.pendentes.size()), kLote)) {
            for (const Pendente &r : e.pendentes)
                escreveLinhaDepois(r.linhaDepois);
            e.pendentes.clear();
            e.antigos.clear();
            return;
        }
        db::Query &origem = m_a.origem;
        const bool noFim = origem.eof();
        const int atual = origem.recNo();
        std::vector<Linha> antigos = std::move(e.antigos);
        m_movida = true;
        for (size_t i = 0; i < e.pendentes.size(); ++i) {
            const Pendente &r = e.pendentes[i];
            origem.moveTo(r.origem);
            e.producao.preenche(0, nullptr);
            if (i < antigos.size() && !antigos[i].valores.empty())
                fixaAntigo(0, antigos[i]);
            enviaSo(e, r);
            escreveLinhaDepois(r.linhaDepois);
        }
        // The rows go on from where they were.
        if (noFim)
            vaiAoFim();
        else if (atual > 0)
            origem.moveTo(atual);
        e.pendentes.clear();
        e.antigos.clear();
    }

    // The pending row `r`, filled in row 0, alone. A row refused by a load
    // that goes on without it is left out, the first one named; by another,
    // it ends the load, naming the row.
    void enviaSo(Escritor &e, const Pendente &r)
    {
        db::Connection &pdv = m_a.registro.basePDV();
        static const QString kLinha = QStringLiteral("SINC_LINHA");
        pdv.savepoint(kLinha);
        try {
            e.stmt.execute(1);
        } catch (const db::Error &erro) {
            pdv.rollbackToSavepoint(kLinha);
            pdv.releaseSavepoint(kLinha);
            if (!m_c.toleraRecusa || erro.isLockConflict()) {
                if (!erro.isLockConflict())
                    m_r.recusa = cargas::descreveRecusa(e.producao.exemplo(), cargas::colunaQueRecusa(e.producao));
                throw;
            }
            if (!m_o.localiza) {
                const qsizetype k = m_a.escrita.linhas.lastIndexOf(r.origem - 1 - m_inicio);
                if (k >= 0)
                    m_a.escrita.linhas.remove(k);   // left out of the PDV table
            }
            if (m_r.recusadas++ == 0) {
                QString motivo = erro.message();
                motivo.replace(QLatin1Char('\n'), QLatin1Char(' '));
                m_r.primeiraRecusada = cargas::descreveRecusa(e.producao.exemplo(), cargas::colunaQueRecusa(e.producao))
                                       + QStringLiteral(": ") + motivo;
            }
            return;
        }
        pdv.releaseSavepoint(kLinha);
    }

    cargas::Ambiente &m_a;
    const Carga &m_c;
    const cargas::OpcoesDaMescla m_o;
    cargas::Perdas *m_perdas;
    const Pdv m_pdv;   // the PDV the load writes to, fixed at its start
    const QString m_tabela;
    Escritor m_ins;
    cargas::Bombeador m_bombeia;
    cargas::Progresso m_progresso;
    int m_lote;
    bool m_ultimaVence = false;
    bool m_unica = true;
    Colunas m_col;
    LadoDoPdv *m_lado = nullptr;
    bool m_movida = false;            // the source query was moved back to a row written
    int m_inicio = 0;                 // rows the source let go of (read forward only)
    std::vector<db::Field> m_extra;   // source columns of the per-row lines
    std::vector<QString> m_depois;    // the lines after the rows of the current group
    db::Query m_updQ, m_delQ, m_verQ;
    std::optional<Escritor> m_upd;
    std::vector<int> m_antigo;        // the update's parameter of each column's old value (-1: none)
    std::vector<int> m_delParam;      // the delete's parameter of each column (-1: none)
    std::vector<Linha> m_sobras;
    std::optional<db::References> m_refs;
    std::vector<db::ForeignKey> m_chavesEstrangeiras;
    cargas::ResultadoDaMescla m_r;
};

} // namespace

namespace cargas {

void mescla(Ambiente &a, const Carga &carga, const OpcoesDaMescla &opcoes, Perdas *perdas, ResultadoDaMescla &r)
{
    Mescla m(a, carga, opcoes, perdas);
    try {
        m.executa();
    } catch (...) {
        r = m.resultado();   // what was learnt before the error (the refused row)
        throw;
    }
    r = m.resultado();
}

QString localizaRecusa(Ambiente &a, const Carga &carga, db::Query &destino, bool apagaSobras)
{
    db::UnitOfWork unidade(a.registro.basePDV());
    ResultadoDaMescla r;
    try {
        OpcoesDaMescla o;
        o.insercao = &destino;
        o.apagaSobras = apagaSobras;
        o.direto = false;
        o.localiza = true;
        mescla(a, carga, o, nullptr, r);
    } catch (const db::Error &) {
    }
    try {
        a.origem.close();
    } catch (const std::exception &) {
    }
    unidade.rollback();
    return r.recusa;
}

} // namespace cargas

} // namespace sinc
