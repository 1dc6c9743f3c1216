// The drift check of one PDV: for each load, the rows it would write now
// against what the PDV's table holds, both read in the order of the table's
// key and compared as they stream (never a whole table in memory). Rows are
// matched by key and compared on the columns the load writes, as the PDV
// would store them. Differences on rows whose key waits in the PDV's queue
// are counted apart. On request the difference is repaired: through the
// queue (a change file per row), or, for a table whose key a change file
// cannot name, by deleting and inserting just those rows in one unit of work.
#pragma once

#include "conferencia/linhas.h"
#include "core/config.h"
#include "core/diario.h"
#include "core/operador.h"
#include "core/pdv.h"
#include "db/db.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace sinc {

class Fila;
class Registro;

namespace conferencia {

// A row that differs, by its key (the key's values joined by "|").
struct Exemplo {
    QString chave;
    QString tipo;            // "faltando", "sobrando", "diferentes"
    QStringList colunas;     // the columns that differ (diferentes)
};

// What the repair of one table did.
struct Correcao {
    // Through the queue: change files of type "A" (a missing or differing
    // row) and delete files, in the PDV's queue folder.
    int alteracoes = 0;
    int exclusoes = 0;
    QString pasta;
    // Straight into the PDV, in one unit of work: extra rows deleted,
    // differing rows changed in place, missing rows inserted, rows the PDV
    // refused (left out, as the stock load leaves them), extra rows kept
    // because other PDV rows reference them (the first one's key and the
    // tables that reference it).
    bool direto = false;
    int apagadas = 0;
    int alteradas = 0;
    int inseridas = 0;
    int recusadas = 0;
    QString primeiraRecusa;
    int mantidas = 0;
    QString primeiraMantida;
    // Rows no means repairs: a key repeated in the source, of which the PDV
    // keeps one row.
    int deixadas = 0;
    // The repair failed: what it had done was undone.
    QString erro;
};

struct ResultadoDaTabela {
    QString tabela;
    QString carga;           // its command's name
    qint64 faltando = 0;     // rows the load would write that the PDV lacks
    qint64 sobrando = 0;     // rows the PDV has that the load would not write
    qint64 diferentes = 0;   // rows of one key whose values differ
    qint64 naFila = 0;       // differences on rows whose key waits in the queue
    QList<Exemplo> exemplos; // up to 10 of each kind
    QString erro;            // the table could not be checked (why)
    Correcao correcao;
    bool difere() const { return faltando + sobrando + diferentes > 0; }
};

struct Resultado {
    Pdv pdv;
    bool corrige = false;
    QList<ResultadoDaTabela> tabelas;
    bool difere() const;
    bool temErro() const;
};

// Examples kept of each kind.
inline constexpr int kExemplos = 10;

class Conferencia {
public:
    Conferencia(Operador &op, const Config &config, Diario &diario, db::Connection &retaguarda, Registro &registro,
                Fila &fila);

    // Checks the loads of the commands named (every load that copies rows
    // when none is named) for the PDV of the operation, whose connection is
    // made. With corrige, the difference is repaired. A table that cannot
    // be checked is named in the result and in the error log, and the check
    // goes on with the next one.
    Resultado confere(const QStringList &comandos, bool corrige);

private:
    // Least time between two pumps of window messages while rows are read.
    static constexpr int kIntervaloBombeioMs = 50;
    // Rows put into the PDV per block by a direct repair.
    static constexpr int kLinhasPorLote = 256;

    ResultadoDaTabela confereTabela(const Definicao &d, bool corrige, class ChavesNaFila &fila,
                                    const QString &pastaDaFila, const QString &filaImpedida);
    // The error lines of a repair that failed or left rows out.
    void relataCorrecao(const ResultadoDaTabela &r, const Pdv &alvo);

    Operador &m_op;
    const Config &m_config;
    Diario &m_diario;
    db::Connection &m_retaguarda;
    Registro &m_registro;
    Fila &m_fila;
};

} // namespace conferencia
} // namespace sinc
