// The main unit without widgets: it owns the back-office connection, the
// services (the register, the change queue, the loads), the three timers and
// the one-operation guard, and it carries the handlers the window and the
// headless front end call by their old names. Both faces reach the operator
// only through Operador.
//
//   src/core      configuration, logs, ping, the PDV value, the operator interface
//   src/registry  the PDV register and the PDV connection (Registro)
//   src/queue     change files, writer, applier, send cycle, queue view (Fila)
//   src/loads     execsql, the load table and every load (Cargas)
//   src/app       this unit: start-up, timers and automatic mode, commands
#pragma once

#include "conferencia/conferencia.h"
#include "core/config.h"
#include "core/diario.h"
#include "core/ocupacao.h"
#include "core/operador.h"
#include "core/temporizadores.h"
#include "db/db.h"
#include "loads/cargas.h"
#include "loads/tabela.h"
#include "queue/fila.h"
#include "registry/registro.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <utility>

namespace sinc {

class Motor;

// The two items of the automatic-mode selector.
enum ItemAuto : int { AutoAtivado = 0, AutoDesativado = 1 };

class TFrmPrincipal : public QObject, public Temporizadores {
    Q_OBJECT
    // First: the services below are built with them.
    Operador &m_face;              // the window or the terminal
    Config m_config;
    ArquivoDeLog m_arquivoDeLog;   // the daily log files
    OperadorComArquivo m_op;       // the face, with every log line also in the file
    QString m_caminhoRetaguarda;   // path of the back-office database
    QString m_hostRetaguarda;      // its server
    db::Connection m_retaguarda;
    Diario m_diario;
    Ocupacao m_ocupacao;
    Registro m_registro;
    Fila m_fila;
    Cargas m_cargas;
    int m_itemAuto = AutoDesativado;   // item shown by the selector

public:
    TFrmPrincipal(Operador &op, Config config, QObject *parent = nullptr);
    // What a worker's core takes from the window thread's one: the
    // settings, the back office, what the run knows of the PDVs and of the
    // files that failed, whether the log file is written, and whether this
    // core is the one that announces the back office's connection.
    struct Semente {
        Config config;
        QString hostRetaguarda, caminhoRetaguarda;
        std::shared_ptr<EstadoDosPdvs> estado;
        std::shared_ptr<FalhasDeArquivos> falhas;
        bool arquivoDeLog = true;
        bool anunciaConexao = false;
        // The watchdog's pass leaves the offline PDVs' pings to another
        // worker (repingaForaDoAr), so that they never hold a cycle.
        bool repingAParte = false;
    };
    Semente semente(bool anunciaConexao) const;
    // A core of one of the engine's workers (made and used on its thread).
    TFrmPrincipal(Operador &op, const Semente &semente);
    ~TFrmPrincipal() override;

    // The engine that serves the PDVs side by side (src/app/motor.h). Once
    // it is on, the ticks of the watchdog and of the send timer, and the
    // commands of the faces, run on its workers; without it they run here,
    // one after the other, as the tests of one operation drive them.
    void ligaMotor();
    Motor *motor() { return m_motor.get(); }

    OperadorComArquivo &op() { return m_op; }
    ArquivoDeLog &arquivoDeLog() { return m_arquivoDeLog; }
    const Config &config() const { return m_config; }

    // ---- the back office and the services ----------------------------------
    db::Connection &retaguarda() { return m_retaguarda; }
    const QString &caminhoRetaguarda() const { return m_caminhoRetaguarda; }
    const QString &hostRetaguarda() const { return m_hostRetaguarda; }
    // Reads the back office's host and path from the INI file.
    void localizaRetaguarda();
    // The back office is this database (on the server 127.0.0.1), as if the
    // INI file had named it.
    void apontaRetaguarda(const QString &caminho) { m_caminhoRetaguarda = caminho; }
    Diario &diario() { return m_diario; }
    Ocupacao &ocupacao() { return m_ocupacao; }
    Registro &registro() { return m_registro; }   // CAD_PDV and the PDV connection
    Fila &fila() { return m_fila; }               // the change queue
    Cargas &cargas() { return m_cargas; }         // the full loads

    // Runs a handler; an error that escapes it goes to the error box and the
    // program carries on. Returns false when an error escaped.
    bool despacha(const std::function<void()> &handler);
    // The text of an error for the operator, naming the database that raised it.
    QString descreveErro(const std::exception &e);

    // ---- start-up and the back office --------------------------------------
    void FormCreate();
    // The digits of s, in their order.
    static QString soDigitos(const QString &s);
    // Host/path split of the configured value.
    static void separaHost(const QString &valor, QString &hostName, QString &database);
    void LigarBancodeDados1Click();

    // ---- timers and automatic mode ----------------------------------------
    // The one place where the timers are switched.
    void ligaVigia(bool on) override;
    void ligaEnvio(bool on) override;
    bool vigiaLigada() const;
    bool envioLigado() const;
    int itemAuto() const { return m_itemAuto; }   // item shown by the selector
    void FormActivate();
    void TimerBancoTimer();
    // The engine's ping worker: the PDVs marked offline pinged again once
    // the reping interval has passed since the last time (the first call
    // only starts it), the register read afresh first.
    void repingaForaDoAr();
    // With the engine, the back office's pass that connects it again after
    // a loss leaves the pings of every PDV to the ping worker (pingaTodos),
    // beside the cycles; the first pass of the run still pings them itself,
    // before any cycle. True once after such a pass.
    bool pedePingDeTodos() { return std::exchange(m_pingDeTodosPedido, false); }
    void pingaTodos();
    void Timer1Timer();
    void setGroupAuto(int item);        // as the operator choosing an item
    // The operator chose the item with the selector (the window's radio
    // buttons): as setGroupAuto, and a command that runs meanwhile leaves
    // automatic mode as chosen.
    void escolheModoAuto(int item);
    void iniciaTimers();                // status timer on for the whole run

    // One operation at a time: true while an operation that uses the PDV
    // connection or the register runs.
    bool ocupado() const { return m_ocupacao.ocupado(); }

    // ---- handlers of the window and the command line ------------------------
    void estedeConexo1Click();           // ping of the selected PDV
    void BtnEditarClick();               // switches timers off; the window opens the editor
    void TIMER_ENVIATimer() { m_fila.cicloDeEnvio(); }
    bool BtnEnviaComandoClick() { return m_fila.enviaEntradaSelecionada(); }
    void MenuItem1Click() { m_fila.excluiEntradaSelecionada(); }

    // The load commands: a row of the load table (found by its command
    // name, comandoDeCarga) for the selected PDV.
    void executaComandoDeCarga(const ComandoDeCarga &comando);
    void BtnSincPDVS_CompletoClick();    // "Enviar Tudo (PDV Selecionado)"
    // "Conferir PDV": the drift check of the selected PDV, its counts in a
    // box and the repair offered with a question.
    void ConferirPDVClick();
    // The check of that PDV (connected here) for the commands' loads, every
    // load that copies rows when none is named; corrige repairs the difference.
    conferencia::Resultado conferePDV(const Pdv &pdv, const QStringList &comandos, bool corrige);

    // What each timer's tick does: the watchdog and send ticks are skipped
    // while another operation runs or a box is open.
    void tiqueDaVigia();
    void tiqueDoEnvio();

signals:
    // A send tick came while another operation ran or a box was open, and
    // was skipped.
    void envioAdiado();

private:
    // Automatic mode as a command found it: when it was on as the command
    // began, it is on again when the command ends, however it ends, unless
    // the operator chose an item with the selector meanwhile.
    class ModoComoEstava {
    public:
        explicit ModoComoEstava(TFrmPrincipal &p);
        ~ModoComoEstava();
        ModoComoEstava(const ModoComoEstava &) = delete;
        ModoComoEstava &operator=(const ModoComoEstava &) = delete;

    private:
        TFrmPrincipal &m_p;
        bool m_ligado;
        int m_escolhas;
    };
    // The progress label while a step runs, cleared when it ends.
    class Etapa {
    public:
        Etapa(Operador &op, const QString &texto);
        ~Etapa();
        Etapa(const Etapa &) = delete;
        Etapa &operator=(const Etapa &) = delete;

    private:
        Operador &m_op;
    };
    int m_escolhasDoOperador = 0;       // items chosen with the selector so far

    // What the window shows of the back office: host, path and INI file.
    QString descricaoRetaguarda() const;
    bool pingaHost(const QString &host);
    // The event-log line of every connect of the back office.
    void anunciaConexaoRetaguarda();
    // Both timers on or off, as the selector's item says.
    void aplicaModoAuto();
    // The status tick (Timer1Timer); it may run inside a pumping operation.
    void tiqueDeStatus();
    void reconectaSePerdida(bool estavaConectada);

    bool m_timersIniciados = false;     // iniciaTimers ran (connections made once)
    bool m_modoIniciado = false;        // with the engine: automatic mode came on at the start
    // A worker's core: its thread has no event loop, so its timers are
    // only two flags (the services switch them as they would the window's).
    bool m_deTrabalhador = false;
    bool m_repingAParte = false;
    bool m_retaguardaJaConectada = false;   // a pass of this run connected it
    bool m_pingDeTodosPedido = false;
    bool repingaOsForaDoAr();
    void conectaRetaguarda();
    void pingaTodosOsPdvs();
    bool m_relendoCadastro = false;     // releCadastro runs
    bool m_vigiaDoTrabalhador = false, m_envioDoTrabalhador = false;
    QElapsedTimer m_reping;             // last ping pass of the watchdog
    bool m_vigiaPassando = false;       // the watchdog's tick is running
    bool m_envioAposVigia = false;      // a send tick came during it
    bool m_envioAposReconexao = false;  // a cycle lost the back office: the next pass runs one after it
    QTimer m_timerVigia, m_timerEnvio, m_timerStatus;   // watchdog, send timer, status timer
    // Last member: its workers stop before anything above goes.
    std::unique_ptr<Motor> m_motor;

public:
    // The engine's pass, cycle or command ended: the register the window
    // shows is read again (the operator's row kept), unless a row is being
    // typed or an operation runs here.
    void releCadastro();
};

} // namespace sinc
