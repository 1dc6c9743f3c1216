// The change queue: one folder of change files per PDV. The writer puts a
// back-office row into every PDV's folder (escritor.h); the applier carries
// one file into the PDV's database (aplicador.h); the send cycle drains the
// queue of every PDV online (ciclo.cpp); the queue view lists the files of
// the selected PDV (pastas.h).
#pragma once

#include "core/config.h"
#include "core/diario.h"
#include "core/ocupacao.h"
#include "core/operador.h"
#include "core/temporizadores.h"
#include "db/db.h"
#include "queue/aplicador.h"
#include "queue/escritor.h"
#include "queue/filelist.h"
#include "queue/pastas.h"
#include "registry/registro.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace sinc {

// Drops a register whose back office was lost: a pending edit cancelled, the
// query closed, so that nothing connects the back office again behind the
// watchdog's back.
void largaCadastro(db::Query &cadastro);

class Fila {
public:
    Fila(Operador &op, const Config &config, Diario &diario, Ocupacao &ocupacao, db::Connection &retaguarda,
         Registro &registro, Temporizadores &timers);
    Fila(const Fila &) = delete;
    Fila &operator=(const Fila &) = delete;

    EscritorDaFila &escritor() { return m_escritor; }
    AplicadorDaFila &aplicador() { return m_aplicador; }
    PastasDaFila &pastas() { return m_pastas; }

    // What the commands and cycles so far left behind. Entries that failed
    // and PDVs that could not be reached (a one-shot command then ends with
    // status 1).
    int falhas() const { return m_aplicador.falhas() + m_falhas; }
    bool entradaEmUso() const { return m_aplicador.entradaEmUso(); }
    bool entradaIncompleta() const { return m_aplicador.entradaIncompleta(); }
    // PDVs that the last send cycle found offline with entries waiting.
    const QStringList &foraDoArComFila() const { return m_foraDoArComFila; }

    // ---- folders ----------------------------------------------------------
    QString pastaFila(const QString &nome) const { return m_pastas.pastaFila(nome); }
    static bool nomePastaValido(const QString &nome) { return PastasDaFila::nomePastaValido(nome); }
    static QString avisoNomePasta(const QString &nome) { return PastasDaFila::avisoNomePasta(nome); }
    // The queue folder and its "SQL_ERROR" of the register's current row.
    void criaPastaFila();
    // A PDV renamed in the register takes its queue folder along, with its
    // SQL_ERROR: the check before the row is written refuses a new name
    // whose folder cannot take the files (db::Error); the move, after it,
    // renames the folder in one step (db::Error when it could not, and
    // nothing moved).
    void confereMudancaDeNome(const Registro::MudancaDeNome &m);
    void moveFila(const Registro::MudancaDeNome &m);

    // ---- writer -----------------------------------------------------------
    db::Query &empresa() { return m_escritor.empresa(); }
    db::Query &empresa2() { return m_escritor.empresa2(); }
    void reinicia() { m_escritor.reinicia(); }
    void enfileiraLinha(const QString &tipo, db::Query &origem, const QString &tabela, const QString &campo,
                        const QString &chave)
    {
        m_escritor.enfileiraLinha(tipo, origem, tabela, campo, chave);
    }
    void executaNaRetaguarda(const QStringList &comando, int modo) { m_escritor.executaNaRetaguarda(comando, modo); }
    void gravaArquivoErro(const QString &pastaDaFila, const QStringList &linhas)
    {
        m_escritor.gravaArquivoErro(pastaDaFila, linhas);
    }

    // ---- applier ----------------------------------------------------------
    bool aplicaEntrada(int indice) { return m_aplicador.aplicaEntrada(indice); }
    Mudanca leMudanca(const QString &caminho) { return m_aplicador.leMudanca(caminho); }
    PlanoDaMudanca planeja(const Mudanca &m, RelatoDaEntrada &relato, bool renovaTabela = false)
    {
        return m_aplicador.planeja(m, relato, renovaTabela);
    }
    static QString TextoAteOcorrer(const QString &texto, const QString &oqueocorrer)
    {
        return AplicadorDaFila::TextoAteOcorrer(texto, oqueocorrer);
    }
    static bool isnum(const QString &a) { return AplicadorDaFila::isnum(a); }

    // ---- queue view -------------------------------------------------------
    const FileList &vista() const { return m_pastas.vista(); }
    bool atualizaVista() { return m_pastas.atualizaVista(); }
    void releVista() { m_pastas.vista().update(); }
    void mostraPasta(const QString &pasta) { m_pastas.vista().setDirectory(pasta); }
    void selecionaEntrada(int indice) { m_pastas.vista().itemIndex = indice; }

    // ---- send cycle and the view's commands -------------------------------
    // Every tick of the send timer: the queue of every online PDV into its database.
    void cicloDeEnvio();
    // The turn of one PDV as the engine runs it on that PDV's worker: the
    // register read again and its row found by CODIGO, then as in a send
    // cycle (its pending register writes, the OFF LINE line of a PDV marked
    // offline, or its queue into its database and its stamp). False when
    // the register has no row of that code.
    bool servePdv(const QString &codigo);
    // The selected entry of the view, to its PDV (the applier's result; the
    // window ignores it).
    bool enviaEntradaSelecionada();
    // Deletes the selected entry of the view.
    void excluiEntradaSelecionada();
    // Points the PDV connection at the PDV whose queue the view shows (kept
    // connected when it already is). False, with an event-log line, when no
    // register row owns that queue.
    bool apontaPDVDaFila(Pdv *dono = nullptr);
    // The same two commands for a file of the queue of the PDV with this
    // CODIGO (the window's queue view): the PDV is selected and its queue
    // listed first. Errors naming the PDV or the file when either is gone.
    bool enviaArquivo(const QString &codigo, const QString &arquivo);
    void excluiArquivo(const QString &codigo, const QString &arquivo);
    // Files of this queue folder whose last try failed, with the reason
    // (file name -> reason); a file changed since it failed is not one.
    QHash<QString, QString> falhasNaPasta(const QString &pasta) const;
    const std::shared_ptr<FalhasDeArquivos> &falhasDeArquivos() const { return m_aplicador.falhasDeArquivos(); }
    void compartilhaFalhas(std::shared_ptr<FalhasDeArquivos> f) { m_aplicador.compartilhaFalhas(std::move(f)); }

private:
    // The register row whose queue folder the view shows.
    std::optional<Pdv> donoDaVista();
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

    PastasDaFila m_pastas;
    EscritorDaFila m_escritor;
    AplicadorDaFila m_aplicador;

    int m_falhas = 0;   // PDVs that could not be reached and stops on a failed entry
    QStringList m_foraDoArComFila;
    QSet<QString> m_naoEntradasDitas;   // paths named by relataNaoEntradas
};

} // namespace sinc
