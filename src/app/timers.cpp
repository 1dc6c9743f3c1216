// The three timers and automatic mode: the watchdog (back-office connection),
// the send timer (send cycle, src/queue/ciclo.cpp) and the status timer that
// keeps panels, selector and the two timers in step.
#include "app/principal.h"
#include "app/motor.h"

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

    m_timerVigia.setInterval(m_config.timerBancoMs);
    m_timerEnvio.setInterval(m_config.timerEnviaMs);
    m_timerStatus.setInterval(m_config.timer1Ms);

    connect(&m_timerVigia, &QTimer::timeout, this, &TFrmPrincipal::tiqueDaVigia);
    connect(&m_timerEnvio, &QTimer::timeout, this, &TFrmPrincipal::tiqueDoEnvio);
    connect(&m_timerStatus, &QTimer::timeout, this, &TFrmPrincipal::tiqueDeStatus);
    m_timerStatus.start();
}

// Ticks of the watchdog and the send timer never run inside another operation
// (they are skipped; the next tick comes soon enough), and not while a box is
// open: a box from an earlier tick still waits for the operator, and a new
// tick would only pile another one on top.
void TFrmPrincipal::tiqueDaVigia()
{
    // The engine's pass runs on the back office's worker, whatever the
    // window does meanwhile; a tick that comes while one runs is skipped.
    if (m_motor) {
        m_motor->passaVigia([this] { releCadastro(); });
        return;
    }
    if (ocupado() || m_op.caixaAberta())
        return;
    const bool conectada = m_retaguarda.connected();
    despacha([this] { TimerBancoTimer(); });
    reconectaSePerdida(conectada);
}

// A tick whose pass or cycle lost the back office (its line is in both logs)
// does not leave it to the watchdog's next tick: the watchdog connects it
// again now, and the send cycle runs as soon as that pass is over. Once per
// loss: a back office that does not come back is tried at the usual ticks.
void TFrmPrincipal::reconectaSePerdida(bool estavaConectada)
{
    if (!estavaConectada || m_retaguarda.connected() || !vigiaLigada())
        return;
    m_envioAposReconexao = true;
    tiqueDaVigia();
}

void TFrmPrincipal::tiqueDoEnvio()
{
    if (m_motor) {
        if (!m_motor->cicloDeEnvio([this] { releCadastro(); }))
            emit envioAdiado();
        return;
    }
    if (ocupado() || m_op.caixaAberta()) {
        // The watchdog's pass over the PDVs lasts up to a ping time-out: the
        // cycle it held back runs as soon as it ends, not a whole interval later.
        if (m_vigiaPassando)
            m_envioAposVigia = true;
        emit envioAdiado();
        return;
    }
    const bool conectada = m_retaguarda.connected();
    {
        const Etapa etapa(m_op, QStringLiteral("CICLO DE ENVIO: ENVIANDO AS FILAS DOS PDVS..."));
        despacha([this] { TIMER_ENVIATimer(); });
    }
    reconectaSePerdida(conectada);
}

// The status tick only switches timers and paints; it may run inside a
// pumping operation.
void TFrmPrincipal::tiqueDeStatus()
{
    despacha([this] { Timer1Timer(); });
}

void TFrmPrincipal::ligaVigia(bool on)
{
    if (m_deTrabalhador) {
        m_vigiaDoTrabalhador = on;
        return;
    }
    if (on == m_timerVigia.isActive())
        return;
    if (on)
        m_timerVigia.start();
    else
        m_timerVigia.stop();
}

void TFrmPrincipal::ligaEnvio(bool on)
{
    if (m_deTrabalhador) {
        m_envioDoTrabalhador = on;
        return;
    }
    if (on == m_timerEnvio.isActive())
        return;
    if (on)
        m_timerEnvio.start();
    else
        m_timerEnvio.stop();
}

bool TFrmPrincipal::vigiaLigada() const { return m_deTrabalhador ? m_vigiaDoTrabalhador : m_timerVigia.isActive(); }
bool TFrmPrincipal::envioLigado() const { return m_deTrabalhador ? m_envioDoTrabalhador : m_timerEnvio.isActive(); }

void TFrmPrincipal::FormActivate()
{
    // With the engine, automatic mode is the selector's alone: the program
    // starts with it on, and nothing else switches it afterwards.
    if (m_motor) {
        if (!m_modoIniciado) {
            m_modoIniciado = true;
            setGroupAuto(AutoAtivado);
            aplicaModoAuto();
        }
        return;
    }
    ligaVigia(true);
}

void TFrmPrincipal::releCadastro()
{
    db::Query &cadastro = m_registro.cadastro();
    // Not under a row being typed, nor under a command that runs here.
    if (ocupado() || cadastro.state() == db::RecordState::Edit || cadastro.state() == db::RecordState::Insert)
        return;
    // Once at a time, and without pumping: a pump here would run the
    // engine's deliveries, and with them this again, under the open below.
    if (m_relendoCadastro)
        return;
    m_relendoCadastro = true;
    // The back office's worker announced the connection already.
    std::function<void()> anuncio = std::exchange(m_retaguarda.afterConnect, nullptr);
    m_retaguarda.setPumpHook(nullptr);
    const auto devolve = qScopeGuard([&] {
        m_retaguarda.afterConnect = std::move(anuncio);
        m_retaguarda.setPumpHook([this] { m_op.bombeia(); });
        m_relendoCadastro = false;
    });
    try {
        const Registro::Escolha escolha(m_registro);
        if (!m_retaguarda.connected()) {
            // What the register held belonged to an attachment that is gone.
            largaCadastro(cadastro);
            m_retaguarda.setDatabase(m_caminhoRetaguarda);
            m_retaguarda.connect();
        }
        cadastro.close();
        cadastro.open();
    } catch (const std::exception &) {
        // The back office is gone: the watchdog's worker says so and
        // connects it again; the register comes back at the next pass, on
        // a connection made afresh.
        largaCadastro(cadastro);
        try {
            m_retaguarda.disconnect();
        } catch (const std::exception &) {
        }
    }
}

void TFrmPrincipal::TimerBancoTimer()
{
    if (ocupado())
        return;   // never nested inside a running operation
    Ocupacao::Guarda operacao(m_ocupacao);
    m_vigiaPassando = true;
    m_envioAposVigia = std::exchange(m_envioAposReconexao, false);
    const auto fim = qScopeGuard([this] {
        m_vigiaPassando = false;
        if (m_envioAposVigia && !m_deTrabalhador)
            QTimer::singleShot(0, this, [this] {
                if (envioLigado())
                    tiqueDoEnvio();
            });
    });
    // The ping passes walk the register; the operator's row comes back at the end.
    const Registro::Escolha escolha(m_registro);

    if (!m_retaguarda.connected()) {
        const Etapa etapa(m_op, QStringLiteral("CONECTANDO NA RETAGUARDA E TESTANDO OS PDVS (PING)..."));
        conectaRetaguarda();
        // Connected again with the engine: the PDVs are served at once, and
        // pinged beside it (Motor::passaVigia).
        if (m_repingAParte && m_retaguardaJaConectada)
            m_pingDeTodosPedido = true;
        else
            pingaTodosOsPdvs();
        m_retaguardaJaConectada = true;
        // As after every walk of the register, its last row is the selected
        // PDV, unless the operator had chosen one (the Escolha above).
        m_registro.ficaNaUltimaLinha();
        m_op.retaguardaConectada();
    } else if (!m_repingAParte && m_registro.cadastro().active()
               && (!m_reping.isValid() || m_reping.hasExpired(m_config.repingMs))) {
        if (!repingaOsForaDoAr())
            return;
    }

    if (!envioLigado())
        ligaEnvio(true);
}

void TFrmPrincipal::conectaRetaguarda()
{
    m_fila.empresa().close();
    m_fila.empresa2().close();
    m_registro.cadastro().close();
    m_retaguarda.disconnect();
    m_retaguarda.setDatabase(m_caminhoRetaguarda);
    m_fila.empresa().open();   // connects; the after-connect hook logs "Conectado a: "
    m_fila.empresa2().open();
    m_registro.cadastro().close();
    m_registro.cadastro().open();
}

void TFrmPrincipal::pingaTodosOsPdvs()
{
    // Every PDV is pinged at once (one time-out for the whole pass); its
    // folder is made just before its line, as in a walk row by row.
    m_registro.pingaPDVs({}, [this] { m_fila.criaPastaFila(); });
    for (const GrupoEmConflito &g : conflitosDePasta(m_registro.linhasDoCadastro())) {
        m_diario.erro(avisoConflito(g));
        m_diario.evento(avisoConflito(g));
    }
    m_reping.start();
}

void TFrmPrincipal::pingaTodos()
{
    if (ocupado())
        return;
    Ocupacao::Guarda operacao(m_ocupacao);
    const Registro::Escolha escolha(m_registro);
    const Etapa etapa(m_op, QStringLiteral("TESTANDO OS PDVS (PING)..."));
    // This worker's own connection to the back office went down with the
    // others: said once, connected again, and the pass goes on.
    comRetaguarda(m_diario, m_retaguarda, m_registro.cadastro(), [this] {
        m_registro.cadastro().close();
        m_registro.cadastro().open();
        pingaTodosOsPdvs();
    });
}

void TFrmPrincipal::repingaForaDoAr()
{
    if (ocupado())
        return;
    Ocupacao::Guarda operacao(m_ocupacao);
    // The back office's pass has just pinged every PDV when this worker is
    // first asked: its interval starts then.
    if (!m_reping.isValid()) {
        m_reping.start();
        return;
    }
    if (!m_reping.hasExpired(m_config.repingMs))
        return;
    const Registro::Escolha escolha(m_registro);
    repingaOsForaDoAr();
}

// PDVs marked offline are pinged again now and then, so that one switched
// on again (its machine and its database server) is served without waiting
// for the back office to be reconnected or for the operator. Online rows are
// left alone. False when the back office went away under the pass.
bool TFrmPrincipal::repingaOsForaDoAr()
{
    m_reping.start();
    const Etapa etapa(m_op, QStringLiteral("TESTANDO OS PDVS FORA DO AR (PING)..."));
    const int linha = m_registro.cadastro().active() && !m_registro.cadastro().eof() ? m_registro.cadastro().recNo() : 0;
    try {
        // A worker's register is its own: the PDVs' workers write ONLINE
        // through theirs, so the rows are read afresh before the pass
        // picks the ones marked offline.
        if (m_deTrabalhador) {
            m_registro.cadastro().close();
            m_registro.cadastro().open();
        }
        m_registro.passaPing(true);
    } catch (const db::Error &e) {
        if (m_retaguarda.connected())
            throw;
        // The back office went away under the pass: said in both logs;
        // the tick connects it again at once (tiqueDaVigia).
        relataRetaguardaPerdida(m_diario, m_retaguarda, e);
        largaCadastro(m_registro.cadastro());
        return false;
    }
    if (m_registro.cadastro().active() && linha > 0 && linha <= m_registro.cadastro().recordCount())
        m_registro.cadastro().moveTo(linha);
    return true;
}

void TFrmPrincipal::Timer1Timer()
{
    if (m_motor) {
        // The timers follow the selector's item, and are shown as they are.
        aplicaModoAuto();
        m_op.estadoDaVigia(vigiaLigada());
        m_op.estadoDoEnvio(envioLigado());
        return;
    }
    m_op.estadoDaVigia(vigiaLigada());
    setGroupAuto(vigiaLigada() ? AutoAtivado : AutoDesativado);
    m_op.estadoDoEnvio(envioLigado());
    // With the watchdog on, a send timer that is off is the watchdog's to
    // switch on at its next tick: switching both off here would end
    // automatic mode for good.
    if (!envioLigado() && vigiaLigada())
        return;
    setGroupAuto(envioLigado() ? AutoAtivado : AutoDesativado);
}

void TFrmPrincipal::setGroupAuto(int item)
{
    if (item == m_itemAuto)
        return;
    m_itemAuto = item;
    m_op.modoAutomatico(item == AutoAtivado);
    aplicaModoAuto();
}

void TFrmPrincipal::escolheModoAuto(int item)
{
    ++m_escolhasDoOperador;
    setGroupAuto(item);
}

// Automatic mode is on when the watchdog is: the status tick makes the send
// timer and the selector follow it.
TFrmPrincipal::ModoComoEstava::ModoComoEstava(TFrmPrincipal &p)
    : m_p(p), m_ligado(p.vigiaLigada()), m_escolhas(p.m_escolhasDoOperador)
{
}

TFrmPrincipal::ModoComoEstava::~ModoComoEstava()
{
    if (!m_ligado || m_p.m_escolhasDoOperador != m_escolhas)
        return;
    m_p.ligaEnvio(true);
    m_p.ligaVigia(true);
}

TFrmPrincipal::Etapa::Etapa(Operador &op, const QString &texto) : m_op(op)
{
    m_op.progresso(texto, 0, 0);
}

TFrmPrincipal::Etapa::~Etapa()
{
    m_op.progresso({}, 0, 0);
}

void TFrmPrincipal::aplicaModoAuto()
{
    const bool ligar = m_itemAuto != AutoDesativado;
    ligaVigia(ligar);
    ligaEnvio(ligar);
}

} // namespace sinc
