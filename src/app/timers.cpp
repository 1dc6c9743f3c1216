// The three timers and automatic mode: the watchdog (back-office connection),
// the send timer (send cycle, src/queue/ciclo.cpp) and the status timer that
// keeps panels, selector and the two timers in step.
#include "app/principal.h"

#include <QDir>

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
    despacha([this] { TimerBancoTimer(); });
}

void TFrmPrincipal::tiqueTimerEnvia()
{
    if (ocupado() || m_op.caixaAberta()) {
        emit envioAdiado();
        return;
    }
    despacha([this] { TIMER_ENVIATimer(); });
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
    emit timersMudaram();
}

void TFrmPrincipal::ligaTimerEnvia(bool on)
{
    if (on == m_timerEnvia.isActive())
        return;
    if (on)
        m_timerEnvia.start();
    else
        m_timerEnvia.stop();
    emit timersMudaram();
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
    Operacao operacao(*this);

    if (!ibdatabase1.connected()) {
        QueryEmpresa.close();
        QueryEmpresa2.close();
        TblPDV.close();
        ibdatabase1.disconnect();
        ibdatabase1.setDatabase(Database);
        QueryEmpresa.open();   // connects; the after-connect hook logs "Conectado a: "
        QueryEmpresa2.open();
        TblPDV.close();
        TblPDV.open();

        // Every PDV is pinged at once (one time-out for the whole pass); its
        // folder is made just before its line, as in a walk row by row.
        pingaPDVs({}, [this] { criaPastaFila(); });
        m_reping.start();
        // As after every walk of the register, its last row is the selected PDV.
        registro.ficaNaUltimaLinha();
        m_op.rotulo(Rotulo::LBLCONEXAO, QStringLiteral("CONECTADO NO BANCO DE DADOS LOCAL."), Azul);
    } else if (TblPDV.active() && (!m_reping.isValid() || m_reping.hasExpired(m_config.repingMs))) {
        // PDVs marked offline are pinged again now and then, so that one
        // switched on again is served without waiting for the back office to
        // be reconnected or for the operator. Online rows are left alone.
        m_reping.start();
        const int linha = TblPDV.eof() ? 0 : TblPDV.recNo();
        passaPing(true);
        if (TblPDV.active() && linha > 0 && linha <= TblPDV.recordCount())
            TblPDV.moveTo(linha);
    }

    if (!timerEnviaLigado())
        ligaTimerEnvia(true);
}

// The queue folder (and its "SQL_ERROR") of the register's current row. A
// name that cannot be a single folder below the queue root would create
// folders elsewhere: such a PDV gets no folder (its queue cannot exist
// either), but it is pinged like every other one. A folder that cannot be
// made is that PDV's trouble alone: it is logged and the pass goes on.
void TFrmPrincipal::criaPastaFila()
{
    const QString nome = TblPDV.field(QStringLiteral("NOME")).asString();
    if (nome.trimmed().isEmpty())
        return;
    if (!nomePastaValido(nome)) {
        logEvento(avisoNomePasta(nome));
        return;
    }
    const QString pasta = pastaFila(nome) + QStringLiteral("/SQL_ERROR");
    if (!QDir().mkpath(pasta))
        logPastaFilaFalhou(nome, pasta);
}

void TFrmPrincipal::Timer1Timer()
{
    m_op.painel(Painel::Panelbanco, timerBancoLigado() ? Verde : Vermelho);
    setGroupAuto(timerBancoLigado() ? 0 : 1);
    m_op.painel(Painel::PanelEnvia, timerEnviaLigado() ? Verde : Vermelho);
    // With the watchdog on, a send timer that is off is the watchdog's to
    // switch on at its next tick (a send cycle that could not reach a PDV
    // leaves them so): switching both off here would end automatic mode
    // for good after one lost PDV.
    if (!timerEnviaLigado() && timerBancoLigado())
        return;
    setGroupAuto(timerEnviaLigado() ? 0 : 1);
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
    const bool ligar = GroupAuto != 1;
    ligaTimerBanco(ligar);
    ligaTimerEnvia(ligar);
}

} // namespace sinc
