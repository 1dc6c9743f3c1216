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

namespace sinc::conferencia {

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
int comparaChaves(const Linha &a, const Linha &b)
{
    for (size_t k = 0; k < a.chave.size(); ++k)
        if (const int c = comparaChave(a.chave[k], b.chave[k]))
            return c;
    return 0;
}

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
        m_atual.recusa.clear();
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

// The rows the load would write, each put into the parameters of a
// statement on the PDV table (never run) as the load puts it, and read back
// from there: the value the PDV would store, cut and rounded as it would be.
// Rows of one key: for a load whose PDV keeps the last, only the last one.
class LadoOrigem : public Lado {
public:
    LadoOrigem(Cargas &cargas, db::Connection &pdv, const Definicao &d, const Colunas &c)
        : m_linhas(abreLinhas(cargas, d)), m_ins(pdv), m_def(d), m_c(c)
    {
        QStringList params;
        for (const QString &n : c.nomes)
            params << QLatin1Char(':') + n;
        m_ins.setSql({QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                          .arg(d.tabela, c.nomes.join(QStringLiteral(", ")), params.join(QStringLiteral(", ")))});
        for (const QString &n : c.nomes)
            m_params.push_back(m_ins.paramIndex(n));
    }
    void avanca() override
    {
        if (!m_proxima && !le(m_proxima))
            m_proxima.reset();
        m_tem = m_proxima.has_value();
        if (!m_tem)
            return;
        m_atual = std::move(*m_proxima);
        m_proxima.reset();
        if (!m_atual.semPar && m_def.ultimaVence) {
            // The PDV keeps the last row of a key: the ones before it are
            // written over.
            for (Linha l; le(l);) {
                if (l.semPar || comparaChaves(l, m_atual) != 0) {
                    m_proxima = std::move(l);
                    break;
                }
                m_atual = std::move(l);
                l = Linha();
            }
        }
        confereOrdem(QStringLiteral("na retaguarda"), m_def.tabela, m_c);
    }

private:
    bool le(std::optional<Linha> &destino)
    {
        Linha l;
        if (!le(l))
            return false;
        destino = std::move(l);
        return true;
    }
    bool le(Linha &l)
    {
        if (!m_linhas->proxima())
            return false;
        ++m_lidas;
        const size_t n = m_params.size();
        l.valores.assign(n, QString());
        l.nulos.assign(n, 1);
        l.recusa.clear();
        l.semPar = false;
        for (size_t i = 0; i < n; ++i) {
            db::Param p = m_ins.paramAt(m_params[i], 0);
            try {
                m_linhas->preenche(int(i), p);
            } catch (const db::Error &) {
                // The PDV would refuse this value: the row cannot be there as
                // the load would write it.
                if (l.recusa.isEmpty())
                    l.recusa = m_c.nomes[qsizetype(i)];
                continue;
            }
            l.nulos[i] = p.isNull();
            if (!l.nulos[i])
                l.valores[i] = p.asString();
        }
        leChave(l, m_c);
        for (int k : m_c.chave)
            if (m_c.nomes[k] == l.recusa)
                l.semPar = true;
        return true;
    }

    std::unique_ptr<LinhasDaCarga> m_linhas;
    db::Query m_ins;
    const Definicao &m_def;
    const Colunas &m_c;
    std::vector<int> m_params;
    std::optional<Linha> m_proxima;
};

// Columns of a PDV table with their types, from the system tables; empty
// when the table does not exist.
struct CampoDoPdv {
    int tipo = 0, escala = 0, subTipo = 0;
};
QHash<QString, CampoDoPdv> camposDoPdv(db::Connection &pdv, const QString &tabela)
{
    db::Query q(pdv);
    q.setSql({QStringLiteral("SELECT TRIM(RF.RDB$FIELD_NAME), F.RDB$FIELD_TYPE, F.RDB$FIELD_SCALE, F.RDB$FIELD_SUB_TYPE"),
              QStringLiteral("FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE"),
              QStringLiteral("WHERE RF.RDB$RELATION_NAME = :TABELA")});
    q.param(QStringLiteral("TABELA")).setAsString(tabela.toUpper());
    q.open();
    QHash<QString, CampoDoPdv> campos;
    for (; !q.eof(); q.next())
        campos.insert(q.field(0).asString(),
                      {int(q.field(1).asInteger()), int(q.field(2).asInteger()), int(q.field(3).asInteger())});
    q.close();
    return campos;
}

// The primary key's columns of a PDV table, in order.
QStringList chavePrimaria(db::Connection &pdv, const QString &tabela)
{
    db::Query q(pdv);
    q.setSql({QStringLiteral("SELECT TRIM(S.RDB$FIELD_NAME) FROM RDB$RELATION_CONSTRAINTS RC"),
              QStringLiteral("JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = RC.RDB$INDEX_NAME"),
              QStringLiteral("WHERE RC.RDB$RELATION_NAME = :TABELA AND RC.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY'"),
              QStringLiteral("ORDER BY S.RDB$FIELD_POSITION")});
    q.param(QStringLiteral("TABELA")).setAsString(tabela.toUpper());
    q.open();
    QStringList chave;
    for (; !q.eof(); q.next())
        chave << q.field(0).asString();
    q.close();
    return chave;
}

// Pumps window messages at most once per interval, and shows how far the
// check has come.
class Andamento {
public:
    Andamento(Operador &op, int intervaloMs) : m_op(op), m_intervalo(intervaloMs) {}
    void operator()(const QString &tabela, qint64 linhas)
    {
        if (m_relogio.isValid() && m_relogio.elapsed() < m_intervalo)
            return;
        m_op.rotulo(Rotulo::Label1, QStringLiteral("CONFERINDO %1: %2 LINHAS LIDAS.").arg(tabela).arg(linhas), Marinho);
        m_op.bombeia();
        m_relogio.start();
    }

private:
    Operador &m_op;
    int m_intervalo;
    QElapsedTimer m_relogio;
};

} // namespace

Conferencia::Conferencia(Operador &op, const Config &config, Diario &diario, db::Connection &retaguarda,
                         Registro &registro, Fila &fila, Cargas &cargas)
    : m_op(op), m_config(config), m_diario(diario), m_retaguarda(retaguarda), m_registro(registro), m_fila(fila),
      m_cargas(cargas)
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

ResultadoDaTabela Conferencia::confereTabela(const Definicao &definicao, bool corrige, ChavesNaFila &naFila,
                                              const QString &pastaDaFila, const QString &filaImpedida)
{
    Definicao d = definicao;
    ResultadoDaTabela r;
    r.tabela = d.tabela;
    r.carga = d.comando;
    db::Connection &pdv = m_registro.basePDV();
    const Pdv alvo = m_registro.pdvDaOperacao();
    std::optional<Reparo> reparo;
    Andamento andamento(m_op, intervaloBombeioMs);
    try {
        // The PDV table must have every column the load writes.
        const QHash<QString, CampoDoPdv> campos = camposDoPdv(pdv, d.tabela);
        if (campos.isEmpty())
            throw Erro(QStringLiteral("a tabela %1 não existe no PDV").arg(d.tabela));
        if (d.chave.isEmpty())
            d.chave = chavePrimaria(pdv, d.tabela);
        if (d.chave.isEmpty())
            throw Erro(QStringLiteral("a tabela %1 do PDV não tem chave primária pela qual conferir suas linhas").arg(d.tabela));
        Colunas c;
        QStringList faltam;
        for (const QString &n : d.colunas) {
            const QString nome = n.toUpper();
            if (!campos.contains(nome)) {
                faltam << nome;
                continue;
            }
            const CampoDoPdv &f = campos[nome];
            c.nomes << nome;
            c.tipos.push_back(tipoDoCampo(f.tipo, f.escala, f.subTipo));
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
        const ChavesNaFila::DaTabela fila = naFila.paraTabela(d.tabela, c.nomes, c.tipos);

        if (corrige)
            reparo.emplace(m_config, pdv, d, c, pastaDaFila, filaImpedida, linhasPorLote);

        auto anota = [&](const QString &tipo, qint64 &conta, const Linha &l, const Linha *outra, const QStringList &cols) {
            if (fila.cobre(l.valores, l.nulos) || (outra && fila.cobre(outra->valores, outra->nulos))) {
                ++r.naFila;
                return false;
            }
            if (conta++ < kExemplos)
                r.exemplos << Exemplo{l.textoDaChave(c), tipo, cols};
            return true;
        };

        LadoPdv ladoPdv(pdv, d, c);
        LadoOrigem origem(m_cargas, pdv, d, c);
        origem.avanca();
        ladoPdv.avanca();
        while (origem.tem() || ladoPdv.tem()) {
            andamento(d.tabela, origem.lidas() + ladoPdv.lidas());
            Linha *o = origem.tem() ? &origem.atual() : nullptr;
            Linha *p = ladoPdv.tem() ? &ladoPdv.atual() : nullptr;
            int ordem;
            if (o && o->semPar)
                ordem = -1;
            else if (p && p->semPar)
                ordem = 1;
            else
                ordem = !o ? 1 : !p ? -1 : comparaChaves(*o, *p);
            if (ordem < 0) {
                // A key repeated in the source (the PDV keeps the row before
                // it) or a value the PDV would refuse: no row to write.
                const bool repetida = o->semPar && std::none_of(o->chave.begin(), o->chave.end(),
                                                                [](const ValorDeChave &v) { return v.nulo; });
                if (anota(QStringLiteral("faltando"), r.faltando, *o, nullptr, {}) && reparo) {
                    if (repetida || !o->recusa.isEmpty())
                        reparo->deixada();
                    else
                        reparo->faltando(*o);
                }
                origem.avanca();
            } else if (ordem > 0) {
                if (anota(QStringLiteral("sobrando"), r.sobrando, *p, nullptr, {}) && reparo)
                    reparo->sobrando(*p);
                ladoPdv.avanca();
            } else {
                QStringList diferem;
                for (size_t i = 0; i < o->valores.size(); ++i)
                    if (c.nomes[qsizetype(i)] == o->recusa
                        || !mesmoValor(c.tipos[i], o->valores[i], o->nulos[i], p->valores[i], p->nulos[i]))
                        diferem << c.nomes[qsizetype(i)];
                if (!diferem.isEmpty() && anota(QStringLiteral("diferentes"), r.diferentes, *o, p, diferem) && reparo) {
                    if (o->recusa.isEmpty())
                        reparo->diferente(*o);
                    else
                        reparo->deixada();
                }
                origem.avanca();
                ladoPdv.avanca();
            }
        }
        if (reparo)
            reparo->termina();
    } catch (const sinais::Interrompido &) {
        if (reparo)
            reparo->desfaz(QStringLiteral("interrompida"));
        throw;
    } catch (const std::exception &e) {
        // This table could not be checked (or repaired); the others go on.
        const auto *de = dynamic_cast<const db::Error *>(&e);
        QString onde;
        if (de && !de->banco().isEmpty() && de->banco() != pdv.database())
            onde = descreveRetaguarda(de->banco());
        else
            onde = descreveBancoDoPdv(alvo.nome, pdv.database());
        const QString texto = QStringLiteral("ERRO NA CONFERÊNCIA DE %1 NO PDV %2: %3: %4")
                                  .arg(d.tabela, alvo.nome, onde, umaLinha(e));
        m_diario.erro(QStringLiteral(" - ") + texto);
        if (reparo) {
            reparo->desfaz(texto);
            r.correcao = reparo->correcao();
            reparo.reset();
        }
        r.erro = texto;
        // What was counted before the error holds no answer.
        r.faltando = r.sobrando = r.diferentes = r.naFila = 0;
        r.exemplos.clear();
        return r;
    }
    if (reparo)
        r.correcao = reparo->correcao();
    if (!r.correcao.erro.isEmpty())
        m_diario.erro(QStringLiteral(" - A DIFERENÇA DE %1 NO PDV %2 NÃO FOI CORRIGIDA: %3")
                          .arg(d.tabela, alvo.nome, r.correcao.erro));
    if (r.correcao.recusadas > 0)
        m_diario.erro(QStringLiteral(" - CORREÇÃO DE %1 NO PDV %2: %3 LINHA(S) RECUSADA(S) PELO PDV. PRIMEIRA: %4")
                          .arg(d.tabela, alvo.nome)
                          .arg(r.correcao.recusadas)
                          .arg(r.correcao.primeiraRecusa));
    return r;
}

} // namespace sinc::conferencia
