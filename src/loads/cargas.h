// The full loads: each one replaces a PDV table by the back office's rows in
// one unit of work on the PDV connection; the company load queues the company
// rows for every PDV instead. execsql runs the loads' statements on the back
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

namespace sinc {

// What execsql does with its statement besides tracing it.
enum class ModoSql { Nenhum = 0, Abrir = 1, Executar = 2 };

// The answer to "Zerar todo cadastro de produtos antes da sincronia?" given
// before the product load runs, or Perguntar to ask the operator.
enum class RespostaZerar { Perguntar = -1, Nao = 0, Sim = 1 };

class Cargas {
public:
    Cargas(Operador &op, const Config &config, Diario &diario, db::Connection &retaguarda, Registro &registro,
           Fila &fila);

    Operador &op() { return m_op; }
    const Config &config() const { return m_config; }
    Diario &diario;
    db::Connection &retaguarda;
    Registro &registro;
    Fila &fila;

    db::Query Query1;              // load sources (execsql), on the back office
    QStringList osql;              // the statement execsql runs
    // As at start: no statement kept.
    void reinicia() { osql.clear(); }

    void execsql(QStringList &cmdsql, ModoSql modo);
    QString execsqlErro;   // the server's message of execsql's last failure ("" after a success)

    // One load, by its row of the load table.
    void executa(Carga carga);
    // The loads of a command in order, and the commit it ends with, on the
    // PDV connection as it stands.
    void executa(const ComandoDeCarga &comando);

    // Each load replaces its PDV table in one unit of work: any error rolls it
    // back and leaves the load. A source that execsql could not open (its
    // message box already shown) ends the load with an error as well.
    void cargacompletaclientes();
    void cargacompletaPRODUTOS();
    void cargacompletaEstoque();
    void cargacompletaFUNCIONARIOS();
    void cargacompletaUSUARIOS();
    void cargacompletaCONDPGTO();
    void cargacompletaTabelaPrecos();
    void cargacompletaPrecosProdutos();
    void cargacompletaPROMOCAO();
    void cargacompletaPROMOCAOITENS();
    void cargacompletacomposicao();
    void cargacompletaIBPT();
    void CARGACOMPLETAEMPRESA();

    // The rows a load hands to its PDV table, for the window's view of
    // TBLOut ("Dados - Externos"). The loads fill the table by array
    // execution, not row by row through TBLOut, so the view shows these
    // rows instead, read from Query1 under the PDV's column names. They
    // stand for the table while TBLOut keeps the statement the load gave it
    // and Query1 the load's source; a load that is undone drops them.
    struct Escrita {
        QString sqlTBLOut;     // TBLOut's statement during the load
        QString sqlOrigem;     // Query1's statement during the load
        QStringList colunas;   // PDV columns
        QList<int> origem;     // Query1 column of each PDV column
        QList<int> linhas;     // Query1 rows (from 0) handed to the PDV, in order
        bool valeCom(const db::Query &tblOut, const db::Query &query1) const
        {
            return !colunas.isEmpty() && query1.active() && tblOut.sqlText() == sqlTBLOut
                   && query1.sqlText() == sqlOrigem;
        }
    };
    Escrita escrita;
    // Told when a load has ended, however it ended (rows read during a load
    // show through Query1's own notices).
    std::function<void()> aoTerminarCarga;
    // Starts the rows of a load: its PDV columns and their source columns
    // in Query1, which must be open on the load's source.
    void iniciaEscrita(const QStringList &colunasPdv, const QStringList &colunasOrigem);

    // Answer of the product question for runs without a window.
    RespostaZerar respostaZerarProdutos = RespostaZerar::Perguntar;
    // Rows sent to the PDV per array execution, and the least time between two
    // pumps of window messages while a load reads its rows (0: every row).
    int cargaLinhasPorLote = 4096;
    int cargaIntervaloBombeioMs = 50;

private:
    Operador &m_op;
    const Config &m_config;
};

} // namespace sinc
