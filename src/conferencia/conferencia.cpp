#include "conferencia/conferencia.h"

#include "conferencia/fila_pdv.h"
#include "conferencia/interno.h"
#include "conferencia/reparo.h"
#include "core/erro.h"
#include "core/sinais.h"
#include "loads/cargas.h"
#include "queue/fila.h"
#include "registry/registro.h"

#include <algorithm>
#include <QElapsedTimer>
#include <QHash>
#include <optional>
#include <utility>

namespace sinc {
namespace conferencia {

bool Resultado::difere() const
{
    return std::any_of(tabelas.begin(), tabelas.end(), [](const ResultadoDaTabela &t) { return t.difere(); });
}

bool Resultado::temErro() const
{
    return std::any_of(tabelas.begin(), tabelas.end(), [](const ResultadoDaTabela &t) {
        return !t.erro.isEmpty() || !t.correcao.erro.isEmpty() || t.correcao.recusadas > 0;
    });
}

QString Linha::textoDaChave(const Colunas &c) const
{
    QStringList partes;
    for (int k : c.chave)
        partes << (nulos[size_t(k)] ? QStringLiteral("NULL") : valores[size_t(k)]);
    return partes.join(QLatin1Char('|'));
}

namespace {

// The order of two rows' keys.
int comparaChaves(const Linha &a, const Linha &b) { return comparacao::comparaChaves(a.chave, b.chave); }

// Reads a key from the row's values; a NULL in it leaves the row without a
// partner.
void leChave(Linha &l, const Colunas &c)
{
    l.chave.clear();
    for (size_t k = 0; k < c.chave.size(); ++k) {
        const size_t i = size_t(c.chave[k]);
        l.chave.push_back(valorDeChave(c.tipos[i], l.valores[i], l.nulos[i]));
        if (l.nulos[i])
            l.semPar = true;
    }
}

// Text of an error in one line.
QString umaLinha(const std::exception &e)
{
    QString t = textoDoErro(e);
    t.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return t;
}

class ForaDeOrdem : public Erro {
public:
    using Erro::Erro;
};

// One side of the check, read forward in key order. A key lower than the
// one before breaks the merge's ground: the table's check ends with an error
// rather than with a wrong count.
class Lado {
public:
    virtual ~Lado() = default;
    bool tem() const { return m_tem; }
    Linha &atual() { return m_atual; }
    virtual void avanca() = 0;
    qint64 lidas() const { return m_lidas; }

protected:
    void confereOrdem(const QString &lado, const QString &tabela, const Colunas &c)
    {
        if (m_atual.semPar)
            return;
        if (m_temAnterior) {
            const int o = comparaChaves(m_atual, m_anterior);
            if (o < 0)
                throw ForaDeOrdem(QStringLiteral("as linhas de %1 vieram fora da ordem da chave (%2 depois de %3, %4); "
                                                 "a tabela não foi conferida")
                                      .arg(tabela, m_atual.textoDaChave(c), m_anterior.textoDaChave(c), lado));
            if (o == 0)
                m_atual.semPar = true;   // a key repeated: the row before is the one the PDV keeps
        }
        if (!m_atual.semPar) {
            m_anterior.chave = m_atual.chave;
            m_anterior.valores = m_atual.valores;
            m_anterior.nulos = m_atual.nulos;
            m_temAnterior = true;
        }
    }
    Linha m_atual;
    bool m_tem = false;
    qint64 m_lidas = 0;

private:
    Linha m_anterior;
    bool m_temAnterior = false;
};

// The PDV's rows: its table, the load's columns, in key order.
class LadoPdv : public Lado {
public:
    LadoPdv(db::Connection &pdv, const Definicao &d, const Colunas &c) : m_q(pdv), m_def(d), m_c(c)
    {
        QStringList ordem;
        for (const QString &k : d.chave)
            ordem << k;
        m_q.setOwnSnapshot(true);   // read as the check goes, apart from any repair's unit of work
        m_q.setForwardOnly(true);
        m_q.setSql({QStringLiteral("SELECT ") + c.nomes.join(QStringLiteral(", ")) + QStringLiteral(" FROM ")
                    + d.tabela + QStringLiteral(" ORDER BY ") + ordem.join(QStringLiteral(", "))});
        m_q.open();
        for (int i = 0; i < c.nomes.size(); ++i)
            m_campos.push_back(m_q.field(i));
        m_primeira = true;
    }
    ~LadoPdv() override
    {
        try {
            m_q.close();
        } catch (const std::exception &) {
        }
    }
    void avanca() override
    {
        if (!m_primeira)
            m_q.next();
        m_primeira = false;
        m_tem = !m_q.eof();
        if (!m_tem)
            return;
        ++m_lidas;
        m_atual.semPar = false;
        m_atual.valores.resize(m_campos.size());
        m_atual.nulos.resize(m_campos.size());
        for (size_t i = 0; i < m_campos.size(); ++i) {
            m_atual.nulos[i] = m_campos[i].isNull();
            m_atual.valores[i] = m_campos[i].asString();
        }
        leChave(m_atual, m_c);
        confereOrdem(QStringLiteral("no PDV"), m_def.tabela, m_c);
    }

private:
    db::Query m_q;
    const Definicao &m_def;
    const Colunas &m_c;
    std::vector<db::Field> m_campos;
    bool m_primeira = true;
};

// Where each source row stands in the key's order: a key lower than the one
// before ends the table's check (see Lado); 0 for the key of the row before.
class OrdemDaOrigem {
public:
    int confere(const Linha &l, const QString &tabela, const Colunas &c)
    {
        if (l.semPar)
            return 1;
        if (m_tem) {
            const int o = comparaChaves(l, m_anterior);
            if (o < 0)
                throw ForaDeOrdem(QStringLiteral("as linhas de %1 vieram fora da ordem da chave (%2 depois de %3, na "
                                                 "retaguarda); a tabela não foi conferida")
                                      .arg(tabela, l.textoDaChave(c), m_anterior.textoDaChave(c)));
            if (o == 0)
                return 0;
        }
        m_anterior = l;
        m_tem = true;
        return 1;
    }

private:
    Linha m_anterior;
    bool m_tem = false;
};

// Pumps window messages at most once per interval, and shows how far the
// check has come (a busy gauge while reading: the count is not known ahead;
// full once the table is read).
class Andamento {
public:
    Andamento(Operador &op, int intervaloMs) : m_op(op), m_intervalo(intervaloMs) {}
    ~Andamento()
    {
        if (m_relogio.isValid())
            m_op.progresso(QStringLiteral("CONFERIDA %1: %2 LINHAS LIDAS.").arg(m_tabela).arg(m_linhas), 1, 1);
    }
    Andamento(const Andamento &) = delete;
    Andamento &operator=(const Andamento &) = delete;
    void operator()(const QString &tabela, qint64 linhas)
    {
        m_tabela = tabela;
        m_linhas = linhas;
        if (m_relogio.isValid() && m_relogio.elapsed() < m_intervalo)
            return;
        m_op.progresso(QStringLiteral("CONFERINDO %1: %2 LINHAS LIDAS.").arg(tabela).arg(linhas), 0, 0);
        m_op.bombeia();
        m_relogio.start();
    }

private:
    Operador &m_op;
    int m_intervalo;
    QElapsedTimer m_relogio;
    QString m_tabela;
    qint64 m_linhas = 0;
};

// The PDV table's columns that the load writes, with their types there,
// and where the key's columns are; an error naming what the PDV lacks.
Colunas colunasDaTabela(db::Connection &pdv, const Definicao &d)
{
    const QHash<QString, Tipo> campos = comparacao::tiposDasColunas(pdv, d.tabela);
    if (campos.isEmpty())
        throw Erro(QStringLiteral("a tabela %1 não existe no PDV").arg(d.tabela));
    if (d.chave.isEmpty())
        throw Erro(QStringLiteral("a carga %1 não diz a chave de %2").arg(d.comando, d.tabela));
    Colunas c;
    QStringList faltam;
    for (const QString &n : d.colunas) {
        const QString nome = n.toUpper();
        const auto it = campos.constFind(nome);
        if (it == campos.constEnd()) {
            faltam << nome;
            continue;
        }
        c.nomes << nome;
        c.tipos.push_back(*it);
    }
    if (!faltam.isEmpty())
        throw Erro(QStringLiteral("a tabela %1 do PDV não tem %2 %3, que a carga %4 grava; a tabela não foi conferida")
                       .arg(d.tabela, faltam.size() == 1 ? QStringLiteral("a coluna") : QStringLiteral("as colunas"),
                            faltam.join(QStringLiteral(", ")), d.comando));
    for (const QString &k : d.chave) {
        const qsizetype i = c.nomes.indexOf(k.toUpper());
        if (i < 0)
            throw Erro(QStringLiteral("a carga %1 não grava a coluna %2 da chave de %3").arg(d.comando, k, d.tabela));
        c.chave.push_back(int(i));
    }
    return c;
}

// One table's merge: the load's rows as they come, in key order, against the
// PDV's rows read alongside. Of the load's rows of one key the PDV keeps the
// first (the others are refused) or, for a load that writes over, the last.
class Comparacao {
public:
    Comparacao(ResultadoDaTabela &r, const Definicao &d, const Colunas &c, const ChavesNaFila::DaTabela &fila,
               Reparo *reparo, LadoPdv &pdv, Andamento &andamento)
        : m_r(r), m_d(d), m_c(c), m_fila(fila), m_reparo(reparo), m_pdv(pdv), m_andamento(andamento)
    {
        m_pdv.avanca();
    }

    void daOrigem(const LinhaDeCarga &lc)
    {
        ++m_lidas;
        Linha l;
        l.valores.assign(lc.valores.cbegin(), lc.valores.cend());
        l.nulos.assign(lc.nulas.cbegin(), lc.nulas.cend());
        leChave(l, m_c);
        if (m_ordem.confere(l, m_d.tabela, m_c) == 0) {
            if (m_d.ultimaVence && m_pendente && !m_pendente->semPar && comparaChaves(*m_pendente, l) == 0) {
                m_pendente = std::move(l);
                return;
            }
            l.semPar = true;
        }
        if (m_pendente)
            casa(*m_pendente);
        m_pendente = std::move(l);
    }

    void termina()
    {
        if (m_pendente)
            casa(*m_pendente);
        m_pendente.reset();
        while (m_pdv.tem())
            sobra();
    }

private:
    // A difference, unless the queue holds the row's key: counted, an
    // example kept, true when it is to be repaired.
    bool anota(const QString &tipo, qint64 &conta, const Linha &l, const Linha *outra, const QStringList &colunas)
    {
        if (m_fila.cobre(l.valores, l.nulos) || (outra && m_fila.cobre(outra->valores, outra->nulos))) {
            ++m_r.naFila;
            return false;
        }
        if (conta++ < kExemplos)
            m_r.exemplos << Exemplo{l.textoDaChave(m_c), tipo, colunas};
        return m_reparo != nullptr;
    }

    void sobra()
    {
        if (anota(QStringLiteral("sobrando"), m_r.sobrando, m_pdv.atual(), nullptr, {}))
            m_reparo->sobrando(m_pdv.atual());
        m_pdv.avanca();
    }

    // One row of the load against the PDV's rows: those before its key are
    // extra, one of its key is compared, none is a row missing.
    void casa(const Linha &o)
    {
        m_andamento(m_d.tabela, m_lidas + m_pdv.lidas());
        if (!o.semPar) {
            while (m_pdv.tem() && (m_pdv.atual().semPar || comparaChaves(m_pdv.atual(), o) < 0))
                sobra();
            if (m_pdv.tem() && comparaChaves(m_pdv.atual(), o) == 0) {
                compara(o, m_pdv.atual());
                m_pdv.avanca();
                return;
            }
        }
        // A key repeated in the source (the PDV keeps one row of it) has no
        // row to write; a NULL in the key is tried as the load tries it.
        const bool repetida =
            o.semPar && std::none_of(o.chave.begin(), o.chave.end(), [](const ValorDeChave &v) { return v.nulo; });
        if (anota(QStringLiteral("faltando"), m_r.faltando, o, nullptr, {})) {
            if (repetida)
                m_reparo->deixada();
            else
                m_reparo->faltando(o);
        }
    }

    void compara(const Linha &o, const Linha &p)
    {
        QStringList diferem;
        for (size_t i = 0; i < o.valores.size(); ++i)
            if (!mesmoValor(m_c.tipos[i], o.valores[i], o.nulos[i], p.valores[i], p.nulos[i]))
                diferem << m_c.nomes[qsizetype(i)];
        if (!diferem.isEmpty() && anota(QStringLiteral("diferentes"), m_r.diferentes, o, &p, diferem))
            m_reparo->diferente(o);
    }

    ResultadoDaTabela &m_r;
    const Definicao &m_d;
    const Colunas &m_c;
    const ChavesNaFila::DaTabela &m_fila;
    Reparo *m_reparo;
    LadoPdv &m_pdv;
    Andamento &m_andamento;
    OrdemDaOrigem m_ordem;
    std::optional<Linha> m_pendente;
    qint64 m_lidas = 0;
};

} // namespace

Conferencia::Conferencia(Operador &op, const Config &config, Diario &diario, db::Connection &retaguarda,
                         Registro &registro, Fila &fila)
    : m_op(op), m_config(config), m_diario(diario), m_retaguarda(retaguarda), m_registro(registro), m_fila(fila)
{
}

Resultado Conferencia::confere(const QStringList &comandos, bool corrige)
{
    Resultado r;
    r.pdv = m_registro.pdvDaOperacao();
    r.corrige = corrige;

    std::vector<Definicao> definicoes;
    if (comandos.isEmpty()) {
        definicoes = todasAsDefinicoes();
    } else {
        for (const QString &c : comandos)
            for (Definicao &d : definicoesDoComando(c))
                definicoes.push_back(std::move(d));
    }

    // The PDV's queue: the keys waiting there, and whether files can go in.
    QString pasta, impedida;
    if (!Fila::nomePastaValido(r.pdv.nome)) {
        impedida = Fila::avisoNomePasta(r.pdv.nome);
    } else {
        pasta = m_fila.pastaFila(r.pdv.nome);
        if (corrige) {
            // Rows whose names share this folder: the send cycle holds its
            // files until the register is mended.
            db::Query q(m_retaguarda);
            q.setSql({QStringLiteral("SELECT CODIGO, NOME FROM CAD_PDV")});
            q.open();
            QList<LinhaDoCadastro> cadastro;
            for (; !q.eof(); q.next())
                cadastro.append({q.field(0).asString(), q.field(1).asString()});
            q.close();
            for (const GrupoEmConflito &g : conflitosDePasta(cadastro))
                for (const LinhaDoCadastro &l : g)
                    if (l.codigo == r.pdv.codigo)
                        impedida = avisoConflito(g);
        }
    }
    ChavesNaFila naFila;
    if (!pasta.isEmpty())
        naFila.le(pasta);

    for (const Definicao &d : definicoes)
        r.tabelas << confereTabela(d, corrige, naFila, pasta, impedida);
    return r;
}

ResultadoDaTabela Conferencia::confereTabela(const Definicao &d, bool corrige, ChavesNaFila &naFila,
                                              const QString &pastaDaFila, const QString &filaImpedida)
{
    ResultadoDaTabela r;
    r.tabela = d.tabela;
    r.carga = d.comando;
    db::Connection &pdv = m_registro.basePDV();
    const Pdv alvo = m_registro.pdvDaOperacao();
    std::optional<Reparo> reparo;
    try {
        const Colunas c = colunasDaTabela(pdv, d);
        if (corrige)
            reparo.emplace(m_config, pdv, d, c, pastaDaFila, filaImpedida, descreveBancoDoPdv(alvo.nome, pdv.database()),
                           kLinhasPorLote);
        const ChavesNaFila::DaTabela fila = naFila.paraTabela(d.tabela, c.nomes, c.tipos);
        Andamento andamento(m_op, kIntervaloBombeioMs);
        LadoPdv ladoPdv(pdv, d, c);
        Comparacao comparacao(r, d, c, fila, reparo ? &*reparo : nullptr, ladoPdv, andamento);
        // The rows the load would write, by the path the load uses, in the
        // order of the key.
        linhasDaCarga(*d.carga, m_retaguarda, pdv, true, [&](const LinhaDeCarga &l) {
            comparacao.daOrigem(l);
            return true;
        });
        comparacao.termina();
        if (reparo)
            reparo->termina();
    } catch (const sinais::Interrompido &) {
        if (reparo)
            reparo->desfaz(QStringLiteral("interrompida"));
        throw;
    } catch (const std::exception &e) {
        // This table could not be checked; the others go on. What was
        // counted before the error holds no answer.
        const auto *de = dynamic_cast<const db::Error *>(&e);
        const QString onde = de && !de->banco().isEmpty() && de->banco() != pdv.database()
                                 ? descreveRetaguarda(de->banco())
                                 : descreveBancoDoPdv(alvo.nome, pdv.database());
        const QString texto = QStringLiteral("ERRO NA CONFERÊNCIA DE %1 NO PDV %2: %3: %4")
                                  .arg(d.tabela, alvo.nome, onde, umaLinha(e));
        m_diario.erro(QStringLiteral(" - ") + texto);
        ResultadoDaTabela falha;
        falha.tabela = d.tabela;
        falha.carga = d.comando;
        falha.erro = texto;
        if (reparo) {
            reparo->desfaz(texto);
            falha.correcao = reparo->correcao();
        }
        return falha;
    }
    if (reparo)
        r.correcao = reparo->correcao();
    relataCorrecao(r, alvo);
    return r;
}

void Conferencia::relataCorrecao(const ResultadoDaTabela &r, const Pdv &alvo)
{
    if (!r.correcao.erro.isEmpty())
        m_diario.erro(QStringLiteral(" - A DIFERENÇA DE %1 NO PDV %2 NÃO FOI CORRIGIDA: %3")
                          .arg(r.tabela, alvo.nome, r.correcao.erro));
    if (r.correcao.recusadas > 0)
        m_diario.erro(QStringLiteral(" - CORREÇÃO DE %1 NO PDV %2: %3 LINHA(S) RECUSADA(S) PELO PDV. PRIMEIRA: %4")
                          .arg(r.tabela, alvo.nome)
                          .arg(r.correcao.recusadas)
                          .arg(r.correcao.primeiraRecusa));
}

} // namespace conferencia
} // namespace sinc
