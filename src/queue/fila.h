// The change queue: one folder of change files per PDV. The writer puts a
// back-office row into every PDV's folder (escritor.h); the applier carries
// one file into the PDV's database (aplicador.h); the send cycle drains the
// queue of every PDV online (ciclo.h); the queue view lists the files of the
// selected PDV (pastas.h). Fila holds the four and the queue view's commands.
#pragma once

#include "core/config.h"
#include "core/diario.h"
#include "core/ocupacao.h"
#include "core/operador.h"
#include "core/temporizadores.h"
#include "db/db.h"
#include "queue/aplicador.h"
#include "queue/ciclo.h"
#include "queue/escritor.h"
#include "queue/filelist.h"
#include "queue/pastas.h"
#include "registry/registro.h"

#include <QHash>
#include <QStringList>
#include <memory>
#include <optional>

namespace sinc {

class Fila {
public:
    Fila(Operador &op, const Config &config, Diario &diario, Ocupacao &ocupacao, db::Connection &retaguarda,
         Registro &registro, Temporizadores &timers);
    Fila(const Fila &) = delete;
    Fila &operator=(const Fila &) = delete;

    EscritorDaFila &escritor() { return m_escritor; }
    AplicadorDaFila &aplicador() { return m_aplicador; }
    CicloDaFila &ciclo() { return m_ciclo; }
    PastasDaFila &pastas() { return m_pastas; }

    // What the commands and cycles so far left behind. Entries that failed
    // and PDVs that could not be reached (a one-shot command then ends with
    // status 1).
    int falhas() const { return m_aplicador.falhas() + m_ciclo.falhas(); }
    bool entradaEmUso() const { return m_aplicador.entradaEmUso(); }
    bool entradaIncompleta() const { return m_aplicador.entradaIncompleta(); }
    const QStringList &foraDoArComFila() const { return m_ciclo.foraDoArComFila(); }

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
    void cicloDeEnvio() { m_ciclo.cicloDeEnvio(); }
    bool servePdv(const QString &codigo) { return m_ciclo.servePdv(codigo); }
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

    Diario &m_diario;
    Ocupacao &m_ocupacao;
    Registro &m_registro;

    PastasDaFila m_pastas;
    EscritorDaFila m_escritor;
    AplicadorDaFila m_aplicador;
    CicloDaFila m_ciclo;
};

} // namespace sinc
