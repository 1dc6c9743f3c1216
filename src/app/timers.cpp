// The three timers and automatic mode: the watchdog (back-office connection),
// the send timer (send cycle, src/queue/ciclo.cpp) and the status timer that
// keeps panels, selector and the two timers in step.
#include "app/principal.h"

#include <QDir>
#include <QScopeGuard>
#include <QTimer>
#include <utility>

namespace sinc {

void TFrmPrincipal::iniciaTimers()
{
    if (m_timersIniciados)
        return;
    m_timersIniciados = true;

    m_timerBanco.setInterval(m_config.timerBancoMs);
    m_timerEnvia.setInterval(m_config.timerEnviaMs);
    m_timer1.setInterval(m_config.timer1Ms);

    connect(&m_timerBanco, &QTimer::timeout, this, &TFrmPrincipal::tiqueTimerBanco);
    connect(&m_timerEnvia, &QTimer::timeout, this, &TFrmPrincipal::tiqueTimerEnvia);
    connect(&m_timer1, &QTimer::timeout, this, &TFrmPrincipal::tiqueTimer1);
    m_timer1.start();
}

// Ticks of the watchdog and the send timer never run inside another operation
// (they are skipped; the next tick comes soon enough), and not while a box is
// open: a box from an earlier tick still waits for the operator, and a new
// tick would only pile another one on top.
void TFrmPrincipal::tiqueTimerBanco()
{
    if (ocupado() || m_op.caixaAberta())
        return;
    const bool conectada = ibdatabase1.connected();
    despacha([this] { TimerBancoTimer(); });
    reconectaSePerdida(conectada);
}

// A tick whose pass or cycle lost the back office (its line is in both logs)
// does not leave it to the watchdog's next tick: the watchdog connects it
// again now, and the send cycle runs as soon as that pass is over. Once per
// loss: a back office that does not come back is tried at the usual ticks.
void TFrmPrincipal::reconectaSePerdida(bool estavaConectada)
{
    if (!estavaConectada || ibdatabase1.connected() || !timerBancoLigado())
        return;
    m_envioAposReconexao = true;
    tiqueTimerBanco();
}

void TFrmPrincipal::tiqueTimerEnvia()
{
    if (ocupado() || m_op.caixaAberta()) {
        // The watchdog's pass over the PDVs lasts up to a ping time-out: the
        // cycle it held back runs as soon as it ends, not a whole interval later.
        if (m_vigiaPassando)
            m_envioAposVigia = true;
        emit envioAdiado();
        return;
    }
    const bool conectada = ibdatabase1.connected();
    despacha([this] { TIMER_ENVIATimer(); });
    reconectaSePerdida(conectada);
}

// The status tick only switches timers and paints; it may run inside a
// pumping operation.
void TFrmPrincipal::tiqueTimer1()
{
    despacha([this] { Timer1Timer(); });
}

void TFrmPrincipal::ligaTimerBanco(bool on)
{
    if (on == m_timerBanco.isActive())
        return;
    if (on)
        m_timerBanco.start();
    else
        m_timerBanco.stop();
}

void TFrmPrincipal::ligaTimerEnvia(bool on)
{
    if (on == m_timerEnvia.isActive())
        return;
    if (on)
        m_timerEnvia.start();
    else
        m_timerEnvia.stop();
}

bool TFrmPrincipal::timerBancoLigado() const { return m_timerBanco.isActive(); }
bool TFrmPrincipal::timerEnviaLigado() const { return m_timerEnvia.isActive(); }

void TFrmPrincipal::FormActivate()
{
    ligaTimerBanco(true);
}

void TFrmPrincipal::TimerBancoTimer()
{
    if (ocupado())
        return;   // never nested inside a running operation
    Ocupacao::Guarda operacao(ocupacao);
    m_vigiaPassando = true;
    m_envioAposVigia = std::exchange(m_envioAposReconexao, false);
    const auto fim = qScopeGuard([this] {
        m_vigiaPassando = false;
        if (m_envioAposVigia)
            QTimer::singleShot(0, this, [this] {
                if (timerEnviaLigado())
                    tiqueTimerEnvia();
            });
    });
    // The ping passes walk the register; the operator's row comes back at the end.
    const Registro::Escolha escolha(registro);

    if (!ibdatabase1.connected()) {
        fila.empresa().close();
        fila.empresa2().close();
        registro.cadastro().close();
        ibdatabase1.disconnect();
        ibdatabase1.setDatabase(Database);
        fila.empresa().open();   // connects; the after-connect hook logs "Conectado a: "
        fila.empresa2().open();
        registro.cadastro().close();
        registro.cadastro().open();

        // Every PDV is pinged at once (one time-out for the whole pass); its
        // folder is made just before its line, as in a walk row by row.
        registro.pingaPDVs({}, [this] { fila.criaPastaFila(); });
        for (const GrupoEmConflito &g : conflitosDePasta(registro.linhasDoCadastro())) {
            diario.erro(avisoConflito(g));
            diario.evento(avisoConflito(g));
        }
        m_reping.start();
        // As after every walk of the register, its last row is the selected
        // PDV, unless the operator had chosen one (the Escolha above).
        registro.ficaNaUltimaLinha();
        m_op.rotulo(Rotulo::LBLCONEXAO, QStringLiteral("CONECTADO NO BANCO DE DADOS LOCAL."), Azul);
    } else if (registro.cadastro().active() && (!m_reping.isValid() || m_reping.hasExpired(m_config.repingMs))) {
        // PDVs marked offline are pinged again now and then, so that one
        // switched on again (its machine and its database server) is served
        // without waiting for the back office to be reconnected or for the
        // operator. Online rows are left alone.
        m_reping.start();
        const int linha = registro.cadastro().eof() ? 0 : registro.cadastro().recNo();
        try {
            registro.passaPing(true);
        } catch (const db::Error &e) {
            if (ibdatabase1.connected())
                throw;
            // The back office went away under the pass: said in both logs;
            // the tick connects it again at once (tiqueTimerBanco).
            const QString texto = avisoRetaguardaPerdida(
                e.banco().isEmpty() ? ibdatabase1.server() + QLatin1Char(':') + ibdatabase1.database() : e.banco(), e);
            diario.erro(texto);
            diario.evento(texto);
            largaCadastro(registro.cadastro());
            return;
        }
        if (registro.cadastro().active() && linha > 0 && linha <= registro.cadastro().recordCount())
            registro.cadastro().moveTo(linha);
    }

    if (!timerEnviaLigado())
        ligaTimerEnvia(true);
}

void TFrmPrincipal::Timer1Timer()
{
    m_op.painel(Painel::Panelbanco, timerBancoLigado() ? Verde : Vermelho);
    setGroupAuto(timerBancoLigado() ? AutoAtivado : AutoDesativado);
    m_op.painel(Painel::PanelEnvia, timerEnviaLigado() ? Verde : Vermelho);
    // With the watchdog on, a send timer that is off is the watchdog's to
    // switch on at its next tick: switching both off here would end
    // automatic mode for good.
    if (!timerEnviaLigado() && timerBancoLigado())
        return;
    setGroupAuto(timerEnviaLigado() ? AutoAtivado : AutoDesativado);
}

void TFrmPrincipal::setGroupAuto(int item)
{
    if (item == GroupAuto)
        return;
    GroupAuto = item;
    m_op.seletorAuto(item);
    GroupAutoClick();
}

void TFrmPrincipal::GroupAutoClick()
{
    const bool ligar = GroupAuto != AutoDesativado;
    ligaTimerBanco(ligar);
    ligaTimerEnvia(ligar);
}

} // namespace sinc
