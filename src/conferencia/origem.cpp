// The rows a load would write, read from the back office in the order of the
// PDV table's key.
//
// INTERIM: the loads' settings come through loads/interina.h until the load
// table carries each load's source, column map and key.
#include "conferencia/linhas.h"

#include "loads/cargas.h"
#include "loads/interina.h"
#include "loads/tabela.h"

#include <QHash>
#include <QSet>
#include <functional>
#include <optional>
#include <utility>

namespace sinc::conferencia {

namespace {

// A load's source query, ordered by the source columns of the PDV key (see
// ordenada), read forward in a snapshot of its own. Rows whose skip column is empty are not written by
// the load and are passed over.
class LinhasDeConsulta : public LinhasDaCarga {
public:
    using Preenche = std::function<void(int coluna, db::Param destino)>;

    LinhasDeConsulta(db::Connection &retaguarda, QStringList sql, QString pula)
        : m_q(retaguarda), m_pula(std::move(pula))
    {
        m_q.setOwnSnapshot(true);
        m_q.setForwardOnly(true);
        m_q.setSql(sql);
    }
    ~LinhasDeConsulta() override
    {
        try {
            m_q.close();
        } catch (const std::exception &) {
        }
    }
    db::Query &consulta() { return m_q; }
    // Runs once the query is open (the columns exist from then on).
    std::function<void()> aoAbrir;
    Preenche preencheColuna;

    bool proxima() override
    {
        if (!m_aberta) {
            m_q.open();
            m_aberta = true;
            if (!m_pula.isEmpty())
                m_campoPula.emplace(m_q.field(m_pula));
            if (aoAbrir)
                aoAbrir();
        } else {
            m_q.next();
        }
        while (!m_q.eof() && m_campoPula && m_campoPula->asString().isEmpty())
            m_q.next();
        return !m_q.eof();
    }
    void preenche(int coluna, db::Param destino) override { preencheColuna(coluna, destino); }

private:
    db::Query m_q;
    QString m_pula;
    std::optional<db::Field> m_campoPula;
    bool m_aberta = false;
};

// Does a unique index of the back-office table hold exactly these columns?
// Then no two rows share a key, and the order needs no more than the key.
bool chaveUnica(db::Connection &retaguarda, const QString &tabela, const QStringList &colunas)
{
    db::Query q(retaguarda);
    q.setSql({QStringLiteral("SELECT TRIM(I.RDB$INDEX_NAME), TRIM(S.RDB$FIELD_NAME) FROM RDB$INDICES I"),
              QStringLiteral("JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = I.RDB$INDEX_NAME"),
              QStringLiteral("WHERE I.RDB$RELATION_NAME = :TABELA AND I.RDB$UNIQUE_FLAG = 1"),
              QStringLiteral("AND COALESCE(I.RDB$INDEX_INACTIVE, 0) = 0")});
    q.param(QStringLiteral("TABELA")).setAsString(tabela.toUpper());
    q.open();
    QHash<QString, QSet<QString>> indices;
    for (; !q.eof(); q.next())
        indices[q.field(0).asString()].insert(q.field(1).asString());
    q.close();
    QSet<QString> procurada;
    for (const QString &c : colunas)
        procurada.insert(c.toUpper());
    for (const QSet<QString> &i : std::as_const(indices))
        if (i == procurada)
            return true;
    return false;
}

// The source ordered by the key. Rows of one key come in the order in which
// the load, reading the table as it lies, meets them (their place in the
// table); a key that a unique index holds has no such rows, and its order
// can follow that index instead of a sort of the whole table.
QStringList ordenada(db::Connection &retaguarda, const QString &tabela, QStringList sql,
                     const QStringList &colunasDaChave)
{
    sql << QStringLiteral("ORDER BY ") + colunasDaChave.join(QStringLiteral(", "))
               + (chaveUnica(retaguarda, tabela, colunasDaChave) ? QString() : QStringLiteral(", RDB$DB_KEY"));
    return sql;
}

// The source columns of the PDV key's columns.
QStringList chaveNaOrigem(const Definicao &d, const QStringList &colunasPdv, const QStringList &colunasOrigem)
{
    QStringList r;
    for (const QString &k : d.chave) {
        const qsizetype i = colunasPdv.indexOf(k);
        if (i < 0)
            throw db::Error(QStringLiteral("A carga %1 não grava a coluna %2 da chave de %3").arg(d.comando, k, d.tabela));
        r << colunasOrigem[i];
    }
    return r;
}

void acrescenta(std::vector<Definicao> &saida, const ComandoDeCarga &comando)
{
    for (Carga c : comando.cargas) {
        Definicao d;
        d.comando = comando.nome;
        cargas::interina::Procedimento p;
        if (cargas::interina::procedimento(c, p)) {
            d.tabela = p.tabela;
            d.colunas = p.colunasPdv;
            d.toleraRecusa = p.toleraRecusa;
        } else if (c == Carga::Produtos) {
            d.tabela = QStringLiteral("CAD_PRODUTOS");
            d.colunas = cargas::interina::colunasDeProdutos();
            d.ultimaVence = true;   // update or insert, matched on the bar code
        } else {
            continue;   // the company load queues its rows, it copies none
        }
        saida.push_back(std::move(d));
    }
}

} // namespace

std::vector<Definicao> definicoesDoComando(const QString &comando)
{
    std::vector<Definicao> r;
    if (const ComandoDeCarga *c = comandoDeCarga(comando))
        acrescenta(r, *c);
    return r;
}

std::vector<Definicao> todasAsDefinicoes()
{
    std::vector<Definicao> r;
    for (const ComandoDeCarga &c : comandosDeCarga())
        acrescenta(r, c);
    return r;
}

std::unique_ptr<LinhasDaCarga> abreLinhas(Cargas &cargas, const Definicao &d)
{
    for (const ComandoDeCarga &comando : comandosDeCarga()) {
        if (comando.nome != d.comando)
            continue;
        for (Carga c : comando.cargas) {
            cargas::interina::Procedimento p;
            if (cargas::interina::procedimento(c, p) && p.tabela == d.tabela) {
                auto l = std::make_unique<LinhasDeConsulta>(
                    cargas.retaguarda,
                    ordenada(cargas.retaguarda, p.tabela, p.origem, chaveNaOrigem(d, p.colunasPdv, p.colunasOrigem)),
                    p.pulaSemValor);
                // Each value as the load copies it: the source column's
                // value, converted by the PDV column's type.
                auto campos = std::make_shared<std::vector<db::Field>>();
                LinhasDeConsulta *q = l.get();
                l->aoAbrir = [q, campos, origem = p.colunasOrigem] {
                    for (const QString &n : origem)
                        campos->push_back(q->consulta().field(n));
                };
                l->preencheColuna = [campos](int coluna, db::Param destino) {
                    destino.setFromField((*campos)[size_t(coluna)]);
                };
                return l;
            }
            if (c == Carga::Produtos && d.tabela == QLatin1String("CAD_PRODUTOS")) {
                const QStringList colunas = cargas::interina::colunasDeProdutos();
                auto l = std::make_unique<LinhasDeConsulta>(
                    cargas.retaguarda,
                    ordenada(cargas.retaguarda, d.tabela, cargas::interina::origemDeProdutos(),
                             chaveNaOrigem(d, colunas, colunas)),
                    QString());
                LinhasDeConsulta *q = l.get();
                l->preencheColuna = [q](int coluna, db::Param destino) {
                    cargas::interina::preencheProduto(coluna, q->consulta(), destino);
                };
                return l;
            }
        }
    }
    throw db::Error(QStringLiteral("Nenhuma carga grava a tabela %1 no comando %2").arg(d.tabela, d.comando));
}

} // namespace sinc::conferencia
