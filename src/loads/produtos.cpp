// Product load: the products not blocked in the back office, sent with one
// UPDATE OR INSERT ... MATCHING (cod_barras) statement through the array
// execution of registro.tabelaPDV(), as one unit of work on the PDV connection.
#include "loads/apoio.h"
#include "loads/interina.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace sinc {

namespace {

const char *const kLinhasProdutos[] = {
    "update or insert into cad_produtos(empresa, cod_barras, CODIGO_EAN, MERCADORIA, APELIDO, MERCADORIA_2, "
    "MERCADORIA_3, TRIBUTACAO, UM, UM2, UM3, MARCA, CATEGORIA, CODIGO_CEST, SERVICO, BALANCA, ",
    "PRECOCOMPRA, CUSTOEENCARGOS, VALOR1, PRECO_DESCONTO, QTD, QTD2, QTD3, QTDX, QTDX2, QTDX3, PERTENCE_X, CST, "
    "CSOSN, CSTPIS, CSTCOFINS, CSTIPI, ALIQICMS, ",
    "ALIQIPI, ALIQPIS, ALIQCOFINS, RED_BC_ICMS, RED_BC_IPI, RED_BC_PIS, RED_BC_COFINS, CFOP_ENT_DE, CFOP_ENT_FE, "
    "CFOP_SAI_DE, CFOP_SAI_FE, BLOQUEADO, NCM, ",
    "PRODUTO_COMPOSTO)",
    " VALUES(:empresa, :cod_barras, :CODIGO_EAN, :MERCADORIA, :APELIDO, :MERCADORIA_2, :MERCADORIA_3, "
    ":TRIBUTACAO, :UM, :UM2, :UM3, :MARCA, :CATEGORIA, :CODIGO_CEST, ",
    ":SERVICO, :BALANCA, :PRECOCOMPRA, :CUSTOEENCARGOS, :VALOR1, :PRECO_DESCONTO, :QTD, :QTD2, :QTD3, :QTDX, "
    ":QTDX2, :QTDX3, :PERTENCE_X, :CST, :CSOSN, ",
    ":CSTPIS, :CSTCOFINS, :CSTIPI, :ALIQICMS, :ALIQIPI, :ALIQPIS, :ALIQCOFINS, :RED_BC_ICMS, :RED_BC_IPI, "
    ":RED_BC_PIS, :RED_BC_COFINS, :CFOP_ENT_DE, ",
    ":CFOP_ENT_FE, :CFOP_SAI_DE, :CFOP_SAI_FE, :BLOQUEADO, :NCM, :PRODUTO_COMPOSTO)",
    "matching (cod_barras)",
};

enum class Tipo {
    Texto,      // the source column as text
    Inteiro,    // the text as an integer, 0 when it is not one
    Decimal,    // the text as a number under the regional settings, 0 when it is not one
    Duplo,      // the source column read as a number
    Um,         // the constant 1 (integer)
    Zero,       // the text "0"
};

struct Parametro {
    const char *nome;
    Tipo tipo;
};

// In the order in which the values are filled.
const Parametro kParametros[] = {
    {"EMPRESA", Tipo::Um},           {"COD_BARRAS", Tipo::Duplo},      {"CODIGO_EAN", Tipo::Texto},
    {"MERCADORIA", Tipo::Texto},     {"APELIDO", Tipo::Texto},         {"MERCADORIA_2", Tipo::Texto},
    {"MERCADORIA_3", Tipo::Texto},   {"TRIBUTACAO", Tipo::Texto},      {"UM", Tipo::Texto},
    {"UM2", Tipo::Texto},            {"UM3", Tipo::Texto},             {"SERVICO", Tipo::Inteiro},
    {"BALANCA", Tipo::Inteiro},      {"MARCA", Tipo::Inteiro},         {"CATEGORIA", Tipo::Inteiro},
    {"CODIGO_CEST", Tipo::Texto},    {"PRECOCOMPRA", Tipo::Decimal},   {"CUSTOEENCARGOS", Tipo::Decimal},
    {"VALOR1", Tipo::Decimal},       {"PRECO_DESCONTO", Tipo::Decimal}, {"QTD", Tipo::Decimal},
    {"QTD2", Tipo::Decimal},         {"QTD3", Tipo::Decimal},          {"QTDX", Tipo::Decimal},
    {"QTDX2", Tipo::Decimal},        {"QTDX3", Tipo::Decimal},         {"PERTENCE_X", Tipo::Inteiro},
    {"CST", Tipo::Texto},            {"CSOSN", Tipo::Texto},           {"CSTPIS", Tipo::Texto},
    {"CSTCOFINS", Tipo::Texto},      {"CSTIPI", Tipo::Texto},          {"ALIQICMS", Tipo::Decimal},
    {"ALIQIPI", Tipo::Decimal},      {"ALIQPIS", Tipo::Decimal},       {"ALIQCOFINS", Tipo::Decimal},
    {"RED_BC_ICMS", Tipo::Decimal},  {"RED_BC_IPI", Tipo::Decimal},    {"RED_BC_PIS", Tipo::Decimal},
    {"RED_BC_COFINS", Tipo::Decimal}, {"CFOP_ENT_DE", Tipo::Texto},    {"CFOP_ENT_FE", Tipo::Texto},
    {"CFOP_SAI_DE", Tipo::Texto},    {"CFOP_SAI_FE", Tipo::Texto},     {"BLOQUEADO", Tipo::Zero},
    {"NCM", Tipo::Texto},            {"PRODUTO_COMPOSTO", Tipo::Texto},
};
constexpr int kNumParametros = int(sizeof(kParametros) / sizeof(kParametros[0]));
static_assert(kNumParametros == 47);

// The time separator of the regional settings (the character between hours
// and minutes in the short time format).
QChar separadorHora()
{
    const QString f = QLocale::system().timeFormat(QLocale::ShortFormat);
    const int h = f.indexOf(QLatin1Char('h'), 0, Qt::CaseInsensitive);
    for (int i = h < 0 ? 0 : h; i < f.size(); ++i)
        if (!f[i].isLetter())
            return f[i] == QLatin1Char(' ') ? QLatin1Char(':') : f[i];
    return QLatin1Char(':');
}

// hh:nn:ss:zzz with the regional time separator.
QString duracao(qint64 ms)
{
    const auto casas = [](qint64 v, int largura) { return QString::number(v).rightJustified(largura, QLatin1Char('0')); };
    const QString s(separadorHora());
    return casas((ms / 3600000) % 24, 2) + s + casas((ms / 60000) % 60, 2) + s + casas((ms / 1000) % 60, 2) + s
           + casas(ms % 1000, 3);
}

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

// The values of the current source row into row `linha` of the statement's
// arrays; `perdeu(p)` is told of each parameter whose value the PDV's column
// could not hold whole. A value the parameter cannot take throws, and
// `recusada` then names the parameter.
template <typename Perdeu>
void preencheProduto(db::Query &ins, const int *indices, const std::vector<db::Field> &campos, int linha,
                     const Perdeu &perdeu, int &recusada)
{
    size_t c = 0;
    for (int p = 0; p < kNumParametros; ++p) {
        db::Param par = ins.paramAt(indices[p], linha);
        bool perdido = false;
        recusada = p;
        switch (kParametros[p].tipo) {
        case Tipo::Um: par.setAsInteger(1); break;
        case Tipo::Zero: par.setAsString(QStringLiteral("0")); break;
        case Tipo::Texto: perdido = par.setFromField(campos[c++]); break;
        case Tipo::Duplo: perdido = par.setAsFloat(campos[c++].asFloat()); break;
        case Tipo::Inteiro: par.setAsInteger(inteiroDe(campos[c++])); break;
        case Tipo::Decimal: perdido = par.setAsFloat(decimalDe(campos[c++])); break;
        }
        if (perdido)
            perdeu(p);
    }
    recusada = -1;
}

QString descreveRecusa(const QString &codBarras, const QString &coluna)
{
    return QStringLiteral("VALOR RECUSADO NA LINHA DE ORIGEM COD_BARRAS %1").arg(codBarras)
           + (coluna.isEmpty() ? QString() : QStringLiteral(", COLUNA ") + coluna);
}

// Finds the source row and the column of the product the PDV refused, after
// the load has been rolled back: the load is run again in a unit of work that
// is always rolled back, block by block under a savepoint, then row by row in
// the block refused, then with one value left empty at a time.
class LocalizaRecusa {
public:
    LocalizaRecusa(Cargas &c, db::Query &ins, const int *indices, int lote)
        : m_c(c), m_ins(ins), m_indices(indices), m_lote(std::max(1, lote))
    {
    }

    QString operator()(bool zerar)
    {
        db::Connection &pdv = m_ins.connection();
        db::UnitOfWork unidade(pdv);
        if (zerar) {
            db::Query apaga(pdv);
            apaga.setSql({QStringLiteral("DELETE FROM CAD_PRODUTOS")});
            apaga.execSql();
        }
        db::Query &origem = m_c.Query1;
        cargas::abreOrigem(m_c, {QStringLiteral("SELECT * FROM CAD_PRODUTOS"), QStringLiteral("WHERE BLOQUEADO = 0")},
                           QStringLiteral("CAD_PRODUTOS"));
        for (const Parametro &par : kParametros)
            if (par.tipo != Tipo::Um && par.tipo != Tipo::Zero)
                m_campos.push_back(origem.field(QLatin1String(par.nome)));
        for (; !origem.eof() && m_recusa.isEmpty(); origem.next()) {
            m_linhas.push_back(origem.recNo());
            if (int(m_linhas.size()) >= m_lote)
                testaBloco();
        }
        if (m_recusa.isEmpty())
            testaBloco();
        origem.close();
        unidade.rollback();
        return m_recusa;
    }

private:
    // Rows `primeira`.. of the block into the arrays, read again from the
    // source; false when a value does not convert (m_recusa names it).
    bool preenche(size_t primeira, int n)
    {
        m_ins.setArraySize(n);
        for (int i = 0; i < n; ++i) {
            m_c.Query1.moveTo(m_linhas[primeira + size_t(i)]);
            int recusada = -1;
            try {
                preencheProduto(m_ins, m_indices, m_campos, i, [](int) {}, recusada);
            } catch (const db::Error &) {
                m_recusa = descreveRecusa(m_campos[0].asString(), QLatin1String(kParametros[recusada].nome));
                return false;
            }
        }
        return true;
    }

    bool executa(int n, const QString &ponto)
    {
        db::Connection &pdv = m_ins.connection();
        pdv.savepoint(ponto);
        bool entrou = false;
        try {
            m_ins.execute(n);
            entrou = true;
        } catch (const db::Error &) {
        }
        if (!entrou)
            pdv.rollbackToSavepoint(ponto);
        pdv.releaseSavepoint(ponto);
        return entrou;
    }

    void testaBloco()
    {
        if (m_linhas.empty())
            return;
        static const QString kBloco = QStringLiteral("SINC_TESTE");
        const int ultima = m_linhas.back();
        if (preenche(0, int(m_linhas.size())) && !executa(int(m_linhas.size()), kBloco)) {
            for (size_t i = 0; i < m_linhas.size() && m_recusa.isEmpty(); ++i) {
                if (preenche(i, 1) && !executa(1, kBloco))
                    m_recusa = descreveRecusa(m_campos[0].asString(), colunaRecusada(i));
            }
        }
        m_linhas.clear();
        if (m_recusa.isEmpty())
            m_c.Query1.moveTo(ultima);   // the rows go on from the block's last one
    }

    // The first parameter whose value, left empty, lets the refused row in
    // (none for a refusal of the whole row).
    QString colunaRecusada(size_t i)
    {
        static const QString kColuna = QStringLiteral("SINC_COLUNA");
        for (int p = 0; p < kNumParametros; ++p) {
            preenche(i, 1);
            m_ins.paramAt(m_indices[p], 0).clear();
            db::Connection &pdv = m_ins.connection();
            pdv.savepoint(kColuna);
            bool entrou = false;
            try {
                m_ins.execute(1);
                entrou = true;
            } catch (const db::Error &) {
            }
            pdv.rollbackToSavepoint(kColuna);
            pdv.releaseSavepoint(kColuna);
            if (entrou)
                return QLatin1String(kParametros[p].nome);
        }
        return QString();
    }

    Cargas &m_c;
    db::Query &m_ins;
    const int *m_indices;
    int m_lote;
    std::vector<db::Field> m_campos;
    std::vector<int> m_linhas;   // source rows (recNo) of the block
    QString m_recusa;
};

} // namespace

void Cargas::cargacompletaPRODUTOS()
{
    // 1. Start line.
    const Pdv pdv = registro.pdvDaOperacao();
    diario.evento(QStringLiteral(" - SINCRONISMO COMPLETO [PRODUTOS]. ") + pdv.nome);
    escrita = {};

    // 2. The question.
    bool zerar;
    if (respostaZerarProdutos != RespostaZerar::Perguntar)
        zerar = respostaZerarProdutos == RespostaZerar::Sim;
    else
        zerar = m_op.pergunta(QStringLiteral("Zerar todo cadastro de produtos antes da sincronia? "),
                              QStringLiteral("Resposta Requerida"), false);

    int total = 0;
    QElapsedTimer decorrido;
    cargas::Perdas perdas;
    int indices[kNumParametros] = {};
    QString recusa;   // the source row and column of a value the statement refused
    bool direto = false;   // the rows went to the PDV (a refusal there can be looked for)
    const QString tabela = QStringLiteral("CAD_PRODUTOS");
    cargas::nomeiaFalha(*this, tabela, [&] {
    try {
    cargas::unidadeDeTrabalho(*this, [&] {
        if (zerar) {
            registro.sqlPDV().close();
            registro.sqlPDV().clearSql();
            registro.sqlPDV().addSql(QStringLiteral("DELETE FROM CAD_PRODUTOS"));
            registro.sqlPDV().execSql();
        }

        // 3, 4. Source rows: all of them count from the first one on; they
        // are read as they are sent.
        decorrido.start();
        cargas::abreOrigem(*this, {QStringLiteral("SELECT * FROM CAD_PRODUTOS"), QStringLiteral("WHERE BLOQUEADO = 0")},
                           QStringLiteral("CAD_PRODUTOS"));
        total = Query1.snapshotRowCount();
        Query1.first();

        // 5. The statement.
        registro.tabelaPDV().close();
        registro.tabelaPDV().clearSql();
        for (const char *l : kLinhasProdutos)
            registro.tabelaPDV().addSql(QString::fromLatin1(l));
        QStringList colunas;
        for (const Parametro &par : kParametros)
            if (par.tipo != Tipo::Um && par.tipo != Tipo::Zero)
                colunas << QLatin1String(par.nome);
        iniciaEscrita(colunas, colunas);

        if (total == 0)
            return;   // no row step: no source column is looked up, no batch runs

        // Columns of the source, looked up once (an Error names a missing one).
        std::vector<db::Field> campos;
        campos.reserve(kNumParametros);
        for (const Parametro &par : kParametros)
            if (par.tipo != Tipo::Um && par.tipo != Tipo::Zero)
                campos.push_back(Query1.field(QLatin1String(par.nome)));

        // 6, 7. Values straight from each row into the statement's arrays,
        // sent in blocks in the background while the next rows are converted.
        cargas::Lotes lotes(registro.tabelaPDV(), cargaLinhasPorLote);
        for (int p = 0; p < kNumParametros; ++p)
            indices[p] = registro.tabelaPDV().paramIndex(QLatin1String(kParametros[p].nome));
        direto = true;
        // campos[0] is COD_BARRAS, the key that names a product.
        const auto exemplo = [&] { return QStringLiteral("COD_BARRAS ") + campos[0].asString(); };
        const auto perdeu = [&](int p) { perdas.conta(registro.tabelaPDV(), indices[p], exemplo); };
        cargas::Bombeador bombeia(m_op, cargaIntervaloBombeioMs);
        cargas::Progresso progresso(m_op, QStringLiteral("SINCRONIZANDO PRODUTOS."));
        while (!Query1.eof()) {
            progresso(total, Query1.recNo());
            bombeia();
            int recusada = -1;
            try {
                preencheProduto(registro.tabelaPDV(), indices, campos, lotes.linha(), perdeu, recusada);
            } catch (const db::Error &) {
                recusa = descreveRecusa(campos[0].asString(), QLatin1String(kParametros[recusada].nome));
                throw;
            }
            lotes.fecha();
            escrita.linhas << Query1.recNo() - 1;
            Query1.next();
        }
        lotes.termina();
    }, [&] { cargas::avisaDesfeita(*this, tabela); });
    } catch (const db::Error &e) {
        // A refusal by the server in a block sent in the background names
        // neither the row nor the column: looked for now. A row in use on
        // the PDV refused no value: looking for one would only wait on the
        // same lock again.
        db::Connection &conexao = registro.basePDV();
        const bool doPdv = e.banco().isEmpty() || e.banco() == conexao.database();
        if (recusa.isEmpty() && direto && doPdv && conexao.connected() && !e.isLockConflict()) {
            try {
                recusa = LocalizaRecusa(*this, registro.tabelaPDV(), indices, cargaLinhasPorLote)(zerar);
            } catch (const std::exception &) {
                // nothing better to say than the server's own message
            }
        }
        if (recusa.isEmpty())
            throw;
        static const QRegularExpression bloco(QStringLiteral("\\n?-?At block line: \\d+, col: \\d+"));
        QString msg = e.message();
        msg.remove(bloco);
        db::Error r(msg + QStringLiteral("\n") + recusa, e.gdsCode());
        r.setBanco(e.banco());
        throw r;
    }
    });
    const qint64 ms = decorrido.elapsed();
    perdas.relata(*this, tabela, [&](int indice) {
        for (int p = 0; p < kNumParametros; ++p)
            if (indices[p] == indice)
                return QString::fromLatin1(kParametros[p].nome);
        return QString();
    });

    // 8. Total and time.
    diario.eventoTopo(QStringLiteral("Produtos sincronizados com sucesso! Total: ") + QString::number(total)
                  + QStringLiteral(" Time elapsed: ") + duracao(ms));

    // 9. OK line.
    diario.evento(QStringLiteral(" - OK - SINCRONISMO COMPLETO [PRODUTOS]. ") + pdv.nome);
}

} // namespace sinc

// INTERIM (the drift check reads the product load through this until the
// load table streams its rows; see loads/interina.h).
namespace sinc::cargas::interina {

QStringList origemDeProdutos()
{
    return {QStringLiteral("SELECT * FROM CAD_PRODUTOS"), QStringLiteral("WHERE BLOQUEADO = 0")};
}

QStringList colunasDeProdutos()
{
    QStringList c;
    for (const Parametro &p : kParametros)
        c << QLatin1String(p.nome);
    return c;
}

void preencheProduto(int coluna, db::Query &origem, db::Param destino)
{
    const Parametro &p = kParametros[coluna];
    switch (p.tipo) {
    case Tipo::Um: destino.setAsInteger(1); return;
    case Tipo::Zero: destino.setAsString(QStringLiteral("0")); return;
    case Tipo::Texto: destino.setFromField(origem.field(QLatin1String(p.nome))); return;
    case Tipo::Duplo: destino.setAsFloat(origem.field(QLatin1String(p.nome)).asFloat()); return;
    case Tipo::Inteiro: destino.setAsInteger(inteiroDe(origem.field(QLatin1String(p.nome)))); return;
    case Tipo::Decimal: destino.setAsFloat(decimalDe(origem.field(QLatin1String(p.nome)))); return;
    }
}

} // namespace sinc::cargas::interina
