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

namespace sinc {

// The two items of the automatic-mode selector.
enum ItemAuto : int { AutoAtivado = 0, AutoDesativado = 1 };

class TFrmPrincipal : public QObject, public Temporizadores {
    Q_OBJECT
    // First: the services below are built with them.
    Operador &m_op;
    Config m_config;

public:
    TFrmPrincipal(Operador &op, Config config, QObject *parent = nullptr);
    ~TFrmPrincipal() override;

    Operador &op() { return m_op; }
    const Config &config() const { return m_config; }

    // ---- the back office and the services ----------------------------------
    QString Database;              // path of the back-office database
    QString HostName;              // its server
    db::Connection ibdatabase1;    // back office
    Diario diario;
    Ocupacao ocupacao;
    Registro registro;             // CAD_PDV and the PDV connection
    Fila fila;                     // the change queue
    Cargas cargas;                 // the full loads

    // Runs a handler; an error that escapes it goes to the error box and the
    // program carries on. Returns false when an error escaped.
    bool despacha(const std::function<void()> &handler);
    // The text of an error for the operator, naming the database that raised it.
    QString descreveErro(const std::exception &e);

    // ---- start-up and the back office --------------------------------------
    void FormCreate();
    static QString SoNumero(const QString &s);
    // Host/path split of the configured value.
    static void separaHost(const QString &valor, QString &hostName, QString &database);
    QString captionBancoGen() const;     // LBLBANCOGEN caption
    bool oPING(const QString &host);
    void LigarBancodeDados1Click();
    void ibdatabase1AfterConnect();

    // ---- timers and automatic mode ----------------------------------------
    // The one place where the timers are switched.
    void ligaTimerBanco(bool on) override;
    void ligaTimerEnvia(bool on) override;
    bool timerBancoLigado() const;
    bool timerEnviaLigado() const;
    int GroupAuto = AutoDesativado;     // item shown by the selector
    void FormActivate();
    void TimerBancoTimer();
    void Timer1Timer();
    void GroupAutoClick();
    void setGroupAuto(int item);        // as the operator choosing an item
    void iniciaTimers();                // status timer on for the whole run

    // One operation at a time: true while an operation that uses the PDV
    // connection or the register runs.
    bool ocupado() const { return ocupacao.ocupado(); }

    // ---- handlers of the window and the command line ------------------------
    void estedeConexo1Click();           // ping of the selected PDV
    void BtnEditarClick();               // switches timers off; the window opens the editor
    void TIMER_ENVIATimer() { fila.cicloDeEnvio(); }
    bool BtnEnviaComandoClick() { return fila.enviaEntradaSelecionada(); }
    void MenuItem1Click() { fila.excluiEntradaSelecionada(); }

    // The load commands: a row of the load table for the selected PDV.
    void executaComandoDeCarga(const ComandoDeCarga &comando);
    void executaComandoDeCarga(const QString &nome);
    void BtnSincPDVS_CompletoClick();    // "Enviar Tudo (PDV Selecionado)"
    void BtnSincPDVS_Completo1Click() { executaComandoDeCarga(QStringLiteral("clientes")); }
    void BtnSincPDVS_Completo2Click() { executaComandoDeCarga(QStringLiteral("produtos")); }
    void BtnSincPDVS_Completo3Click() { executaComandoDeCarga(QStringLiteral("promocoes")); }
    void CargaEmpresa1Click() { executaComandoDeCarga(QStringLiteral("empresa")); }
    void CargadeClientes1Click() { executaComandoDeCarga(QStringLiteral("clientes")); }
    void CargadeProdutos1Click() { executaComandoDeCarga(QStringLiteral("produtos")); }
    void CargadeEstoque1Click() { executaComandoDeCarga(QStringLiteral("estoque")); }
    void CargadeFuncionarios1Click() { executaComandoDeCarga(QStringLiteral("funcionarios")); }
    void CargadeCOndPgto1Click() { executaComandoDeCarga(QStringLiteral("condpgto")); }
    void CargadeUsurios1Click() { executaComandoDeCarga(QStringLiteral("usuarios")); }
    void CargadeTabelasdePreos1Click() { executaComandoDeCarga(QStringLiteral("precos")); }
    void CargadePromoes1Click() { executaComandoDeCarga(QStringLiteral("promocoes")); }
    void CargadeComposies1Click() { executaComandoDeCarga(QStringLiteral("composicao")); }
    void CargaTabelaIBPT1Click() { executaComandoDeCarga(QStringLiteral("ibpt")); }
    // "Conferir PDV": the drift check of the selected PDV, its counts in a
    // box and the repair offered with a question.
    void ConferirPDVClick();
    // The check of that PDV (connected here) for the commands' loads, every
    // load that copies rows when none is named; corrige repairs the difference.
    conferencia::Resultado conferePDV(const Pdv &pdv, const QStringList &comandos, bool corrige);

    // What each timer's tick does: the watchdog and send ticks are skipped
    // while another operation runs or a box is open.
    void tiqueTimerBanco();
    void tiqueTimerEnvia();
    void tiqueTimer1();

signals:
    // A send tick came while another operation ran or a box was open, and
    // was skipped.
    void envioAdiado();

private:

    void reconectaSePerdida(bool estavaConectada);

    bool m_timersIniciados = false;     // iniciaTimers ran (connections made once)
    QElapsedTimer m_reping;             // last ping pass of the watchdog
    bool m_vigiaPassando = false;       // the watchdog's tick is running
    bool m_envioAposVigia = false;      // a send tick came during it
    bool m_envioAposReconexao = false;  // a cycle lost the back office: the next pass runs one after it
    QTimer m_timerBanco, m_timerEnvia, m_timer1;
};

} // namespace sinc
