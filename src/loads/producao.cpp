// The rows a load writes, made from its source rows, for the load itself and
// for anyone who compares them with what a PDV holds.
#include "loads/apoio.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <limits>

namespace sinc {

namespace {

// An integer from the column's text, 0 when the text is not one. A number
// column reads the same without going through its text (its text is a whole
// number exactly when its value is).
qint64 inteiroDoTexto(const db::Field &f)
{
    bool ok = false;
    const int i = f.asString().toInt(&ok);
    return ok ? i : 0;
}

qint64 inteiroDe(const db::Field &f)
{
    if (f.isText())
        return inteiroDoTexto(f);
    if (f.isNull())
        return 0;
    double d = 0;
    try {
        d = f.asFloat();
    } catch (const db::Error &) {
        return inteiroDoTexto(f);   // a date or time: its text is no integer
    }
    if (d != std::floor(d) || d < double(std::numeric_limits<int>::min()) || d > double(std::numeric_limits<int>::max()))
        return 0;
    return qint64(d);
}

// A number from the column's text under the regional settings, 0 when the
// text is not a number. A number column gives the same value directly.
double decimalDoTexto(const db::Field &f)
{
    double d = 0;
    return db::text::toDouble(f.asString(), &d) ? d : 0;
}

double decimalDe(const db::Field &f)
{
    if (f.isText())
        return decimalDoTexto(f);
    if (f.isNull())
        return 0;
    try {
        return f.asFloat();
    } catch (const db::Error &) {
        return decimalDoTexto(f);   // a date or time
    }
}

} // namespace

namespace cargas {

// Does a unique index of the table hold these columns (all of them or some)?
bool chaveUnica(db::Connection &banco, const QString &tabela, const QStringList &colunas)
{
    db::Query q(banco);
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
    // An index on part of the columns holds them too.
    return std::any_of(indices.cbegin(), indices.cend(),
                       [&](const QSet<QString> &i) { return !i.isEmpty() && procurada.contains(i); });
}

Producao::Producao(const Carga &carga, db::Query &origem, db::Query &destino)
    : m_carga(carga), m_origem(origem), m_destino(destino)
{
}

void Producao::resolve()
{
    if (m_resolvida)
        return;
    const std::vector<ColunaDeCarga> &colunas = m_carga.colunas;
    m_campos.reserve(colunas.size());
    for (const ColunaDeCarga &col : colunas) {
        if (col.origem) {
            m_campoDe.push_back(int(m_campos.size()));
            m_campos.push_back(m_origem.field(QLatin1String(col.origem)));   // Error naming a missing column
        } else {
            m_campoDe.push_back(-1);
        }
        m_params.push_back(m_destino.paramIndex(QLatin1String(col.pdv)));
    }
    // The column that names a row in the lines of values cut, rounded or refused.
    for (const char *chave : {"CODIGO", "COD_BARRAS", "ID"}) {
        const auto it = std::find_if(colunas.begin(), colunas.end(),
                                     [&](const ColunaDeCarga &c) { return c.origem && qstrcmp(c.origem, chave) == 0; });
        if (it != colunas.end()) {
            m_exemplo = size_t(it - colunas.begin());
            break;
        }
    }
    if (m_carga.pulaSemValor)
        m_chave = {m_origem.field(QLatin1String(m_carga.pulaSemValor))};
    m_resolvida = true;
}

bool Producao::pula() const { return !m_chave.empty() && m_chave[0].asString().isEmpty(); }

void Producao::preenche(int linha, Perdas *perdas)
{
    const std::vector<ColunaDeCarga> &colunas = m_carga.colunas;
    for (size_t c = 0; c < colunas.size(); ++c) {
        m_coluna = c;
        db::Param par = m_destino.paramAt(m_params[c], linha);
        const int k = m_campoDe[c];
        bool perdeu = false;
        switch (colunas[c].conversao) {
        case Conversao::Copia: perdeu = par.setFromField(m_campos[size_t(k)]); break;
        case Conversao::Numero: perdeu = par.setAsFloat(m_campos[size_t(k)].asFloat()); break;
        case Conversao::Inteiro: par.setAsInteger(inteiroDe(m_campos[size_t(k)])); break;
        case Conversao::Decimal: perdeu = par.setAsFloat(decimalDe(m_campos[size_t(k)])); break;
        case Conversao::Um: par.setAsInteger(1); break;
        case Conversao::Zero: par.setAsString(QStringLiteral("0")); break;
        }
        if (perdeu && perdas)
            perdas->conta(m_destino, m_params[c], c, [this] { return exemplo(); });
    }
}

QString Producao::colunaRecusada() const { return QString::fromLatin1(m_carga.colunas[m_coluna].pdv); }

QString Producao::exemplo() const
{
    const int k = m_campoDe[m_exemplo];
    return QString::fromLatin1(m_carga.colunas[m_exemplo].origem) + QLatin1Char(' ')
           + (k >= 0 ? m_campos[size_t(k)].asString() : QString());
}

bool Producao::vazia(size_t coluna) const
{
    const int k = m_campoDe[coluna];
    return k >= 0 && m_campos[size_t(k)].asString().isEmpty();
}

} // namespace cargas

namespace cargas {

QStringList sqlDaOrigem(const Carga &carga, db::Connection &retaguarda, bool porChave)
{
    QStringList sql = linhasDe(carga.origem);
    if (!porChave)
        return sql;
    QStringList chave;
    for (const char *k : carga.chave)
        for (const ColunaDeCarga &c : carga.colunas)
            if (c.origem && qstrcmp(c.pdv, k) == 0)
                chave << QString::fromLatin1(c.origem);
    // Rows of one key come in the order the load meets them (their place
    // in the table); a key a unique index holds has no such rows, and is
    // read in that index's order rather than sorted.
    sql << QStringLiteral("ORDER BY ") + chave.join(QStringLiteral(", "))
               + (chaveUnica(retaguarda, QLatin1String(carga.tabela), chave) ? QString() : QStringLiteral(", RDB$DB_KEY"));
    return sql;
}

LeituraDaCarga::LeituraDaCarga(const Carga &carga, db::Query &origem, db::Connection &pdv)
    : m_valores(pdv), m_producao(carga, origem, m_valores)
{
    m_valores.setSql(gravacaoDe(carga));
}

bool LeituraDaCarga::le(LinhaDeCarga &l, Perdas *perdas)
{
    m_producao.resolve();
    if (m_producao.pula())
        return false;
    m_producao.preenche(0, perdas);
    const size_t n = m_producao.carga().colunas.size();
    l.valores.resize(qsizetype(n));
    l.nulas.resize(n);
    for (size_t c = 0; c < n; ++c) {
        const db::Param p = m_valores.paramAt(m_producao.parametro(c), 0);
        l.nulas[c] = p.isNull();
        l.valores[qsizetype(c)] = l.nulas[c] ? QString() : p.asString();
    }
    return true;
}

} // namespace cargas

void linhasDaCarga(const Carga &carga, db::Connection &retaguarda, db::Connection &pdv, bool porChave,
                   const std::function<bool(const LinhaDeCarga &)> &linha)
{
    db::Query origem(retaguarda);
    origem.setOwnSnapshot(true);
    origem.setSql(cargas::sqlDaOrigem(carga, retaguarda, porChave));
    origem.setForwardOnly(true);   // never the whole table in memory
    cargas::LeituraDaCarga leitura(carga, origem, pdv);
    origem.open();
    LinhaDeCarga l;
    for (; !origem.eof(); origem.next()) {
        if (!leitura.le(l, nullptr))
            continue;
        if (!linha(l))
            break;
    }
    origem.close();
}

} // namespace sinc
