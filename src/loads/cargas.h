// The full loads: each one makes a PDV table equal, by key, to the back
// office's rows (in place: rows that differ updated, missing ones inserted,
// extra ones deleted unless other PDV rows reference them) in one unit of
// work on the PDV connection; the company load queues the company rows for
// every PDV instead. What each load is comes from its row of the
// load table (tabela.h). execsql runs the loads' statements on the back
// office.
#pragma once

#include "core/config.h"
#include "core/diario.h"
#include "core/operador.h"
#include "db/db.h"
#include "loads/tabela.h"
#include "queue/fila.h"
#include "registry/registro.h"

#include <QStringList>
#include <functional>
#include <memory>

namespace sinc {

// What execsql does with its statement besides tracing it.
enum class ModoSql { Nenhum = 0, Abrir = 1, Executar = 2 };

// The answer to "Zerar todo cadastro de produtos antes da sincronia?" given
// before the product load runs, or Perguntar to ask the operator.
enum class RespostaZerar { Perguntar = -1, Nao = 0, Sim = 1 };

// A row a load would write now: its values as the PDV's columns take them
// (converted, cut to their length, rounded to their scale), in the order of
// the load's column map (Carga::colunasDoPdv()), in the text form of
// db::Field::asString (regional settings; NULL is empty text, and nula).
struct LinhaDeCarga {
    QStringList valores;
    std::vector<bool> nulas;
};

// Streams the rows `carga` would write into its PDV table now, and writes
// nothing anywhere: the same source query (read in a read-only snapshot of
// its own from `retaguarda`), the rows it leaves out, its column map and
// its conversions, and the cuts and rounding of the PDV's columns, taken
// from its statement prepared on `pdv` and never executed. With `porChave`
// the source is read in the order of the key's source columns (rows of one
// key in the table's own order, the last being the one a load leaves in the
// PDV), forward only, no row kept behind the current one. `linha` is
// called for each row and returns false to stop. A db::Error when either
// side lacks a column or cannot be read. Every load that copies rows writes
// exactly these rows (Carga::copiaLinhas()).
void linhasDaCarga(const Carga &carga, db::Connection &retaguarda, db::Connection &pdv, bool porChave,
                   const std::function<bool(const LinhaDeCarga &)> &linha);

class Cargas {
public:
    Cargas(Operador &op, const Config &config, Diario &diario, db::Connection &retaguarda, Registro &registro,
           Fila &fila);
    ~Cargas();
    Cargas(const Cargas &) = delete;
    Cargas &operator=(const Cargas &) = delete;

    // One load, by its row of the load table. Each load makes its PDV table
    // equal in one unit of work: any error rolls it back and leaves the
    // load. A source that execsql could not open (its message box already
    // shown) ends the load with an error as well.
    void executa(const Carga &carga);
    // The loads of a command in order, and the commit it ends with, on the
    // PDV connection as it stands.
    void executa(const ComandoDeCarga &comando);

    // Runs a statement on the back office through the source query and
    // leaves its trace on disk ("UltSql1.Txt", and "LastErrorSql1.Txt" with
    // a message box on failure).
    void execsql(const QStringList &comando, ModoSql modo);
    // The server's message of execsql's last failure ("" after a success).
    QString erroDoExecsql() const;
    // The source query: a load's source rows while it runs, execsql's
    // statement afterwards (for the window's grid and for checks).
    const db::Query &origem() const;

    // The rows a load hands to its PDV table, for the window's view of the
    // PDV table's query (Registro::tabelaPDV(), "Dados - Externos"). The
    // loads fill the table by array execution, not row by row through that
    // query, so the view shows these rows instead, read from the source
    // query under the PDV's column names. They stand for the table while
    // that query keeps the statement the load gave it and the source query
    // the load's source; a load that is undone drops them.
    struct Escrita {
        QString sqlTabela;     // the PDV table query's statement during the load
        QString sqlOrigem;     // the source query's statement during the load
        QStringList colunas;   // PDV columns
        QList<int> origem;     // source column of each PDV column
        // Source rows handed to the PDV, in order, as displayText() of the
        // source query counts them (from its first row held): the source is
        // read forward only, so these are the latest ones.
        QList<int> linhas;
        bool valeCom(const db::Query &tabela, const db::Query &origemDaCarga) const
        {
            return !colunas.isEmpty() && origemDaCarga.active() && tabela.sqlText() == sqlTabela
                   && origemDaCarga.sqlText() == sqlOrigem;
        }
    };
    const Escrita &escrita() const;
    // Told when a load has ended, however it ended (rows read during a load
    // show through the source query's own notices).
    void avisaAoTerminarCarga(std::function<void()> aviso);
    // A load runs (executa, until its end is told).
    bool carregando() const;
    // What the window's data grids would show of the load now, as values:
    // the source rows and the rows handed to the PDV table (grade.h), the
    // latest ones. For a core whose grids are on another thread.
    DadosDaCarga dados() const;

    // The answer of the product question for runs without a window.
    void defineRespostaZerarProdutos(RespostaZerar resposta);
    // Rows sent to the PDV per array execution, and the least time between
    // two pumps of window messages while a load reads its rows (0: every row).
    void defineLinhasPorLote(int linhas);
    void defineIntervaloBombeio(int ms);

private:
    std::unique_ptr<cargas::Ambiente> m;
};

} // namespace sinc
