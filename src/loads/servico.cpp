/*
 * Runs loads over one shared cargas::Ambiente, which the constructor builds and the methods of
 * Cargas read or change. A command goes through its loads one by one and each load through its
 * procedimento, with a flag and a callback around that call to show when a load runs and when it
 * has ended. The functions in cargas prepare the writing: the statement for the rows, and the
 * record of which source field feeds which PDV column.
 */
#include "loads/apoio.h"
#include "loads/grade.h"

namespace sinc {

Cargas::Cargas(Operador &op, const Config &config, Diario &diario, db::Connection &retaguarda, Registro &registro,
               Fila &fila)
    : m(std::make_unique<cargas::Ambiente>(op, config, diario, retaguarda, registro, fila))
{
}

Cargas::~Cargas() = default;

void Cargas::executa(const Carga &carga)
{
    // The destructor runs on a normal return and on an exception alike. The callback comes before
    // the flag is cleared, so it still sees carregando() as true; linhas, declared later, is
    // already destroyed by then.
    struct Avisa {
        cargas::Ambiente &a;
        ~Avisa()
        {
            if (a.aoTerminarCarga)
                a.aoTerminarCarga();
            a.carregando = false;
        }
    } avisa{*m};
    m->carregando = true;
    // Its lines past the first few go to the log file (Diario::Carga).
    const Diario::Carga linhas(m->diario);
    carga.procedimento(*m, carga);
}

void Cargas::executa(const ComandoDeCarga &comando)
{
    // An exception from one load skips the loads after it and the commit.
    for (const Carga *c : comando.cargas)
        executa(*c);
    if (comando.commitNoFim)
        m->registro.basePDV().commit();
}

void Cargas::execsql(const QStringList &comando, ModoSql modo)
{
    m->origem.setForwardOnly(false);   // every row of a statement run by hand stays readable
    m->execsql(comando, modo);
}
QString Cargas::erroDoExecsql() const { return m->erroDoExecsql; }
const db::Query &Cargas::origem() const { return m->origem; }
const Cargas::Escrita &Cargas::escrita() const { return m->escrita; }
void Cargas::avisaAoTerminarCarga(std::function<void()> aviso) { m->aoTerminarCarga = std::move(aviso); }
bool Cargas::carregando() const { return m->carregando; }

DadosDaCarga Cargas::dados() const
{
    return {.entrada = LeituraDeGrade(m->origem).dados(), .externos = LeituraDeGrade(m->registro.tabelaPDV(), *this).dados()};
}
void Cargas::defineRespostaZerarProdutos(RespostaZerar resposta) { m->respostaZerarProdutos = resposta; }
void Cargas::defineLinhasPorLote(int linhas) { m->linhasPorLote = linhas; }
void Cargas::defineIntervaloBombeio(int ms) { m->intervaloBombeioMs = ms; }

namespace cargas {

void Ambiente::iniciaEscrita(const Carga &carga, const db::Query &tabela)
{
    escrita = {};
    escrita.sqlTabela = tabela.sqlText();
    escrita.sqlOrigem = origem.sqlText();
    // colunas and origem grow together, so equal positions belong to one column. For the products
    // the first pair is COD_BARRAS, as EMPRESA has no source.
    for (const ColunaDeCarga &c : carga.colunas) {
        if (!c.origem)
            continue;   // a constant is no column of the source
        escrita.colunas << QString::fromLatin1(c.pdv);
        escrita.origem << origem.fieldIndex(QString::fromLatin1(c.origem));
    }
}

QStringList linhasDe(const char *texto) { return QString::fromUtf8(texto).split(QLatin1Char('\n')); }

QStringList gravacaoDe(const Carga &carga)
{
    if (carga.gravacao)
        return linhasDe(carga.gravacao);
    QStringList cols, params;
    for (const ColunaDeCarga &c : carga.colunas) {
        cols << QLatin1String(c.pdv);
        params << QLatin1Char(':') + QLatin1String(c.pdv);
    }
    // For CAD_TABELA_PRECOS: INSERT INTO CAD_TABELA_PRECOS (CODIGO, DESCRICAO) VALUES (:CODIGO,
    // :DESCRICAO).
    return {QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                .arg(QLatin1String(carga.tabela), cols.join(QStringLiteral(", ")), params.join(QStringLiteral(", ")))};
}

} // namespace cargas

} // namespace sinc
