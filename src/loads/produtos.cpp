// Product load: the products not blocked in the back office, sent with one
// UPDATE OR INSERT ... MATCHING (cod_barras) statement through the array
// execution of registro.tabelaPDV(), as one unit of work on the PDV connection.
#include "loads/apoio.h"
#include "loads/interina.h"

#include <QDateTime>
#include <QLocale>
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
    const QString tabela = QStringLiteral("CAD_PRODUTOS");
    cargas::nomeiaFalha(*this, tabela, [&] { cargas::unidadeDeTrabalho(*this, [&] {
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
        // campos[0] is COD_BARRAS, the key that names a product.
        const auto exemplo = [&] { return QStringLiteral("COD_BARRAS ") + campos[0].asString(); };
        auto adiciona = [&] {
            size_t c = 0;
            for (int p = 0; p < kNumParametros; ++p) {
                db::Param par = registro.tabelaPDV().paramAt(indices[p], lotes.linha());
                bool perdeu = false;
                switch (kParametros[p].tipo) {
                case Tipo::Um: par.setAsInteger(1); break;
                case Tipo::Zero: par.setAsString(QStringLiteral("0")); break;
                case Tipo::Texto: perdeu = par.setFromField(campos[c++]); break;
                case Tipo::Duplo: perdeu = par.setAsFloat(campos[c++].asFloat()); break;
                case Tipo::Inteiro: par.setAsInteger(inteiroDe(campos[c++])); break;
                case Tipo::Decimal: perdeu = par.setAsFloat(decimalDe(campos[c++])); break;
                }
                if (perdeu)
                    perdas.conta(registro.tabelaPDV(), indices[p], exemplo);
            }
            lotes.fecha();
        };
        cargas::Bombeador bombeia(m_op, cargaIntervaloBombeioMs);
        cargas::Progresso progresso(m_op, QStringLiteral("SINCRONIZANDO PRODUTOS."));
        while (!Query1.eof()) {
            progresso(total, Query1.recNo());
            bombeia();
            adiciona();
            escrita.linhas << Query1.recNo() - 1;
            Query1.next();
        }
        lotes.termina();
    }, [&] { cargas::avisaDesfeita(*this, tabela); }); });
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
