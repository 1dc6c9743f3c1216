// What the full loads share (src/loads only): the services and state they
// work with, the procedures of the load table, the production of a load's
// rows, and the pieces of a unit of work.
#pragma once

#include "loads/cargas.h"

#include <QElapsedTimer>
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace sinc::cargas {

// The loads' services and their own state, behind Cargas.
struct Ambiente {
    Ambiente(Operador &op_, const Config &config_, Diario &diario_, db::Connection &retaguarda_, Registro &registro_,
             Fila &fila_)
        : op(op_), config(config_), diario(diario_), retaguarda(retaguarda_), registro(registro_), fila(fila_),
          origem(retaguarda_)
    {
    }

    Operador &op;
    const Config &config;
    Diario &diario;
    db::Connection &retaguarda;
    Registro &registro;
    Fila &fila;

    db::Query origem;          // a load's source rows, and execsql's statements, on the back office
    QString erroDoExecsql;     // the server's message of execsql's last failure ("" after a success)
    Cargas::Escrita escrita;
    std::function<void()> aoTerminarCarga;
    bool carregando = false;
    RespostaZerar respostaZerarProdutos = RespostaZerar::Perguntar;
    int linhasPorLote = 4096;
    int intervaloBombeioMs = 50;

    void execsql(const QStringList &comando, ModoSql modo);
    // Starts the rows of a load shown as its PDV table: the columns taken
    // from the source, which must be open.
    void iniciaEscrita(const Carga &carga, const db::Query &tabela);
};

// The procedures of the load table.
void substituiTabela(Ambiente &a, const Carga &carga);   // empties the PDV table and inserts every row
void atualizaProdutos(Ambiente &a, const Carga &carga);  // updates or inserts by barcode, after a question
void enfileiraEmpresa(Ambiente &a, const Carga &carga);  // queues the company rows for every PDV

// A statement given with "\n" between its lines, as lines.
QStringList linhasDe(const char *texto);
// The statement that writes a load's rows: its own, else an INSERT of its column map.
QStringList gravacaoDe(const Carga &carga);

class Perdas;

// The rows a load writes, made from its source rows: the rows it leaves out,
// its column map and its conversions. Each row's values go into a row of the
// parameter arrays of the load's statement, prepared on the PDV, whose
// parameters cut and round them as the PDV's columns do.
class Producao {
public:
    // `origem` is open on the load's source.
    Producao(const Carga &carga, db::Query &origem, db::Query &destino);
    // Looks up the source's columns and the statement's parameters, once (a
    // db::Error names one that is missing).
    void resolve();
    // The current source row is one the load leaves out.
    bool pula() const;
    // The current source row into row `linha` of the statement's arrays;
    // `perdas` (when given) counts the values the PDV's columns do not hold
    // whole. A value a parameter cannot take throws a db::Error, and
    // colunaRecusada() is then its PDV column.
    void preenche(int linha, Perdas *perdas);
    QString colunaRecusada() const;
    // The current source row's name in the lines ("CODIGO 17").
    QString exemplo() const;
    // Whether column `coluna`'s source value of the current row is empty text
    // (a constant never is).
    bool vazia(size_t coluna) const;
    int parametro(size_t coluna) const { return m_params[coluna]; }
    const Carga &carga() const { return m_carga; }
    db::Query &destino() { return m_destino; }

private:
    const Carga &m_carga;
    db::Query &m_origem;
    db::Query &m_destino;
    std::vector<db::Field> m_campos;   // source column of each column that has one
    std::vector<int> m_campoDe;        // index into m_campos of each column, -1 for a constant
    std::vector<int> m_params;         // the statement's parameter of each column
    std::vector<db::Field> m_chave;    // the column whose empty value leaves the row out
    size_t m_exemplo = 0;              // the column whose value names a row
    size_t m_coluna = 0;               // the column being filled
    bool m_resolvida = false;
};

// Does a unique index of the table hold these columns (all of them or some)?
bool chaveUnica(db::Connection &banco, const QString &tabela, const QStringList &colunas);

// The source query of a load; with porChave, read in the order of the key's
// source columns (rows of one key in the table's own order).
QStringList sqlDaOrigem(const Carga &carga, db::Connection &retaguarda, bool porChave);

// Opens a load's source rows through execsql, in a read-only snapshot of
// their own that ends with the last row read (or with the query): the rows
// are read as the load sends them. When execsql could not open them (its
// message box has been shown), the load ends with an error.
void abreOrigem(Ambiente &a, const Carga &carga, bool porChave = false);

// The rows a load would write, read from its open source: each source row
// as the PDV's columns take it (the load's statement prepared on the PDV,
// never executed, converts, cuts and rounds it). linhasDaCarga and the loads
// read their rows through it.
class LeituraDaCarga {
public:
    LeituraDaCarga(const Carga &carga, db::Query &origem, db::Connection &pdv);
    // The current source row: false when the load leaves it out, else its
    // values in `linha`. `perdas` (when given) counts the values cut or
    // rounded; a value a column cannot take throws a db::Error.
    bool le(LinhaDeCarga &linha, Perdas *perdas);
    Producao &producao() { return m_producao; }

private:
    db::Query m_valores;
    Producao m_producao;
};

// Makes a PDV table equal, by key, to the rows a load writes (Mescla, in
// mescla.cpp): missing rows inserted, differing rows updated (only the
// load's columns), rows the load does not write deleted when `apagaSobras`
// unless another PDV row references them, equal rows not touched. Runs
// inside the unit of work the caller holds.
struct OpcoesDaMescla {
    db::Query *insercao = nullptr;   // the load's own statement (INSERT of its map, or its own)
    bool apagaSobras = true;
    bool direto = true;              // blocks sent in the background; else under savepoints
    bool localiza = false;           // only to find a refused row: nothing said, rolled back by the caller
};
struct ResultadoDaMescla {
    int total = 0;                   // source rows
    int recusadas = 0;               // rows the PDV refused (loads that go on without them)
    QString primeiraRecusada;
    int mantidas = 0;                // rows kept because other PDV rows reference them
    QStringList referenciadoras;     // the tables that reference them
    QString recusa;                  // the row and column the PDV refused, once known
    bool enviou = false;             // rows went to the PDV in the background
};
// The lines of what a load kept or left out (rows refused, rows kept
// because other PDV rows reference them), in both logs.
void relataMescla(Ambiente &a, const Pdv &pdv, const QString &tabela, const ResultadoDaMescla &r);
// `resultado` holds what was done, also when it throws.
void mescla(Ambiente &a, const Carga &carga, const OpcoesDaMescla &opcoes, Perdas *perdas, ResultadoDaMescla &resultado);

// Runs `corpo` as one unit of work on the PDV connection: committed when it
// returns, rolled back (then `desfeita` runs, and the error is passed on)
// when it throws. It waits for a row held on the PDV at most the loads'
// lock time-out.
void unidadeDeTrabalho(Ambiente &a, const std::function<void()> &corpo, const std::function<void()> &desfeita = {});
// The event-log line of a load rolled back: the PDV table was kept as it was.
void avisaDesfeita(Ambiente &a, const QString &tabela);
// Runs a load; an error that ends it is logged in the error log and passed
// on with the load, the PDV and the database that raised it in its text.
// The source query is closed when the load fails.
void nomeiaFalha(Ambiente &a, const QString &tabela, const std::function<void()> &carga);

// The text that names a refused value: the source row and the PDV column.
QString descreveRecusa(const QString &exemplo, const QString &coluna);
// The error that ended a load with the refused row and column in its text
// (the server's own block position left out).
db::Error comRecusa(const db::Error &e, const QString &recusa);
// Whether an error that ended a load is worth looking for the refused row:
// raised by the PDV, whose connection still stands, and not a row in use
// there (looking would only wait on the same lock again).
bool valeProcurarRecusa(Ambiente &a, const db::Error &e);
// The source row and column the PDV refuses, for a load whose rows went in
// blocks in the background (whose error names neither): after the load has
// been rolled back, it runs again in a unit of work that is always rolled
// back, block by block under a savepoint, then row by row in the block
// refused. Empty when no row is refused alone.
QString localizaRecusa(Ambiente &a, const Carga &carga, db::Query &destino, bool apagaSobras);
// The column of the current source row that the PDV refuses: the first one
// whose value, left empty, lets the row in (none for a refusal of the whole
// row, such as a repeated key). Tried in row 0 of the statement, each under
// a savepoint undone at once.
QString colunaQueRecusa(Producao &producao);
// Runs rows 0..n-1 of the statement under a savepoint; undone when the PDV
// refuses them (false).
bool executaSalvo(db::Query &destino, int n, const QString &ponto);

// Rows filled into the array parameters of a statement, sent in blocks in
// the background while the next rows are filled (inside a unit of work).
// Fill row linha(), then fecha(); termina() sends the rest and waits for all
// of it, throwing the first error of any block.
class Lotes {
public:
    Lotes(db::Query &q, int lote) : m_q(q), m_lote(std::max(1, lote))
    {
        m_q.setArraySize(m_lote);
        m_q.setBackgroundExecution(true);
    }
    ~Lotes() { m_q.setBackgroundExecution(false); }   // the query serves other work afterwards
    Lotes(const Lotes &) = delete;
    Lotes &operator=(const Lotes &) = delete;

    int linha() const { return m_n; }
    void fecha()
    {
        if (++m_n >= m_lote)
            envia();
    }
    void termina()
    {
        envia();
        m_q.waitForExecution();
    }

private:
    void envia()
    {
        if (m_n > 0)
            m_q.execute(std::exchange(m_n, 0));
    }
    db::Query &m_q;
    int m_lote;
    int m_n = 0;
};

// Values a load put into its statement that the PDV's column could not hold
// whole (text cut to its length, decimals rounded to its scale), counted by
// parameter with the key of the first such row; said in the event log once
// per column when the load has committed.
class Perdas {
public:
    // The value of the load's column `coluna`, in parameter `indice` of q,
    // lost something; `exemplo` gives the row's key ("CODIGO 17"), asked for
    // the first one only.
    template <typename Exemplo>
    void conta(db::Query &q, int indice, size_t coluna, const Exemplo &exemplo)
    {
        auto it = std::find_if(m_colunas.begin(), m_colunas.end(), [&](const Coluna &c) { return c.coluna == coluna; });
        if (it == m_colunas.end()) {
            const db::Param p = q.paramAt(indice, 0);
            m_colunas.push_back({coluna, p.isText(), p.isText() ? p.dataSize() : p.decimals(), 0, exemplo()});
            it = m_colunas.end() - 1;
        }
        ++it->vezes;
    }
    // One event-log line per column, named by the load's PDV columns.
    void relata(Ambiente &a, const Carga &carga) const;

private:
    struct Coluna {
        size_t coluna;
        bool texto;
        int tamanho;
        int vezes;
        QString exemplo;
    };
    std::vector<Coluna> m_colunas;
};

// Pumps window messages at most once per interval (always on the first call).
class Bombeador {
public:
    Bombeador(Operador &op, int intervaloMs) : m_op(op), m_intervalo(intervaloMs) {}
    void operator()()
    {
        if (m_intervalo > 0 && m_relogio.isValid() && m_relogio.elapsed() < m_intervalo)
            return;
        m_op.bombeia();
        m_relogio.start();
    }
private:
    Operador &m_op;
    int m_intervalo;
    QElapsedTimer m_relogio;
};

// Moves the gauge and sets the progress label for a row. The gauge shows
// whole thousandths, so the window is told only when the shown value changes
// (every row of a load of up to a thousand rows, and always the last row).
class Progresso {
public:
    Progresso(Operador &op, QString texto) : m_op(op), m_texto(std::move(texto)) {}
    void operator()(int maximo, int posicao)
    {
        const qint64 milesimo = maximo > 0 ? qint64(posicao) * 1000 / maximo : 0;
        if (maximo == m_maximo && milesimo == m_milesimo && maximo > 1000)
            return;
        m_maximo = maximo;
        m_milesimo = milesimo;
        m_op.progresso(m_texto, maximo, posicao);
    }
private:
    Operador &m_op;
    QString m_texto;
    int m_maximo = -1;
    qint64 m_milesimo = -1;
};

} // namespace sinc::cargas
