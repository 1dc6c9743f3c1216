// The rows a load writes, made from its source rows, for the load itself and
// for anyone who compares them with what a PDV holds.
#include "loads/apoio.h"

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
            perdas->conta(m_destino, m_params[c], [this] { return exemplo(); });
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

void linhasDaCarga(const Carga &carga, db::Connection &retaguarda, db::Connection &pdv, bool porChave,
                   const std::function<bool(const LinhaDeCarga &)> &linha)
{
    db::Query origem(retaguarda);
    origem.setOwnSnapshot(true);
    QStringList sql = cargas::linhasDe(carga.origem);
    if (porChave) {
        QStringList chave;
        for (const char *k : carga.chave)
            for (const ColunaDeCarga &c : carga.colunas)
                if (c.origem && qstrcmp(c.pdv, k) == 0)
                    chave << QString::fromLatin1(c.origem);
        // Rows of one key in the order the load reads them (a table's own
        // order), so that the last of them is the one the PDV keeps.
        chave << QStringLiteral("RDB$DB_KEY");
        sql << QStringLiteral("ORDER BY ") + chave.join(QStringLiteral(", "));
    }
    origem.setSql(sql);
    db::Query destino(pdv);
    destino.setSql(cargas::gravacaoDe(carga));
    origem.open();
    cargas::Producao producao(carga, origem, destino);
    LinhaDeCarga l;
    for (; !origem.eof(); origem.next()) {
        producao.resolve();
        if (producao.pula())
            continue;
        producao.preenche(0, nullptr);
        l.valores.clear();
        l.nulas.clear();
        for (size_t c = 0; c < carga.colunas.size(); ++c) {
            const db::Param p = destino.paramAt(producao.parametro(c), 0);
            l.valores << p.asString();
            l.nulas.push_back(p.isNull());
        }
        if (!linha(l))
            break;
    }
    origem.close();
}

} // namespace sinc
