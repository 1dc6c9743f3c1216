// The send cycle: every tick of the send timer drains the queue of every
// online PDV into its database, through the applier.
#pragma once

#include "core/diario.h"
#include "core/ocupacao.h"
#include "core/operador.h"
#include "core/temporizadores.h"
#include "db/db.h"
#include "queue/aplicador.h"
#include "queue/pastas.h"
#include "registry/registro.h"

#include <QSet>
#include <QStringList>
#include <functional>
#include <vector>

namespace sinc {

// Drops a register whose back office was lost: a pending edit cancelled, the
// query closed, so that nothing connects the back office again behind the
// watchdog's back.
void largaCadastro(db::Query &cadastro);

// Runs passo, which reads the register through this connection to the back
// office. One lost since its last use (the server restarted, the attachment
// killed) is said once in both logs, the register dropped, and passo runs
// once more, connecting it again. A back office that cannot be reached ends
// it there; an error of a connection still up goes to the caller.
void comRetaguarda(Diario &diario, db::Connection &retaguarda, db::Query &cadastro,
                   const std::function<void()> &passo);

class CicloDaFila {
public:
    CicloDaFila(Operador &op, Diario &diario, Ocupacao &ocupacao, db::Connection &retaguarda, Registro &registro,
                Temporizadores &timers, PastasDaFila &pastas, AplicadorDaFila &aplicador);
    CicloDaFila(const CicloDaFila &) = delete;
    CicloDaFila &operator=(const CicloDaFila &) = delete;

    // Every tick of the send timer: the queue of every online PDV into its database.
    void cicloDeEnvio();
    // The turn of one PDV as the engine runs it on that PDV's worker: the
    // register read again and its row found by CODIGO, then as in a send
    // cycle (its pending register writes, the OFF LINE line of a PDV marked
    // offline, or its queue into its database and its stamp). False when
    // the register has no row of that code.
    bool servePdv(const QString &codigo);

    // PDVs whose database did not open, and stops of a queue on a failed
    // entry or batch, so far.
    int falhas() const { return m_falhas; }
    // PDVs that the last send cycle found offline with entries waiting.
    const QStringList &foraDoArComFila() const { return m_foraDoArComFila; }

private:
    // The send cycle's walk over the register, PDV by PDV, and its steps:
    // the turn of a PDV marked offline; the turn of an online PDV, which
    // empties its queue (false: its database did not open, it is marked
    // offline) and ends with its stamp; the stop on a failed entry.
    void percorreCadastro();
    // The register's row at linha, as a cycle serves it: the writes a held
    // row kept from an earlier turn, then its turn.
    void turnoDaLinha(int linha);
    void turnoForaDoAr();
    void marcaForaDoAr();
    void turnoDoPdv(int linha);
    bool esvaziaFila(const Pdv &pdv, int linha, bool &enviou);
    // The first entry of the view that is not waiting to be complete, nor
    // for the same row as one that is (-1: none).
    int proximaEntrada(const QSet<QString> &aguardando) const;
    // The entry `primeira` and those the queue would take after it, while
    // they are type "A" files of its table and key column (the candidates
    // of AplicadorDaFila::aplicaGrupo).
    std::vector<int> seguintesDaMesmaForma(int primeira, const QSet<QString> &aguardando) const;
    bool conectaPdvDoTurno(const Pdv &pdv, int linha);
    // The queue of the PDV stands on a failed entry: the error box the
    // first time for that file (naming the PDV, the file and the reason),
    // one event-log line when it fails again.
    void paraPorFalha();
    void encerraTurno(int linha, bool sincronizou);
    // Files of the view's folder that are no entries (not a change file, a
    // link that leads out of the folder): one line each, once per run while
    // they stay.
    void relataNaoEntradas(const QString &nomePdv);
    void pump() { m_op.bombeia(); }

    Operador &m_op;
    Diario &m_diario;
    Ocupacao &m_ocupacao;
    db::Connection &m_retaguarda;
    Registro &m_registro;
    Temporizadores &m_timers;
    PastasDaFila &m_pastas;
    AplicadorDaFila &m_aplicador;

    int m_falhas = 0;
    QStringList m_foraDoArComFila;
    QSet<QString> m_naoEntradasDitas;   // paths named by relataNaoEntradas
};

} // namespace sinc
