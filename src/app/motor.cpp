#include "app/motor.h"
#include "core/erro.h"
#include "core/sinais.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace sinc {

namespace {

// The engine is stopping: the operation of a worker ends here.
// How long a worker's detach over a dead link may take when the program ends.
constexpr int kParadaMs = 2000;

class Parado : public std::runtime_error {
public:
    Parado() : std::runtime_error("o sincronizador está sendo encerrado") {}
};

} // namespace

struct Motor::Trabalhador {
    struct Pedido {
        Tarefa tarefa;
        std::function<void()> fim;
    };
    QString codigo;               // empty: the back office's worker
    TFrmPrincipal::Semente semente;   // taken on the window thread
    std::mutex mutex;
    std::condition_variable acorda;
    std::deque<Pedido> pedidos;
    bool parar = false;
    std::thread thread;
    // Window thread only.
    int pendentes = 0;            // asked and not ended
    bool turnoPedido = false;     // a turn of a send cycle waits or runs
    std::atomic<int> caixas{0};   // its boxes not yet closed
};

// The operator of a worker: every call reaches the face on the window
// thread, in the order made. Log lines travel in bunches (one delivery for
// all the lines written since the last one went); a box does not wait for
// the operator (the worker goes on, and its PDV gets no new turn until it
// is closed); a question waits for the answer, holding only this worker.
// While a load of its core runs, what the data grids would show of it goes
// too, a few times a second, as values.
class Motor::OperadorDoTrabalhador : public Operador {
public:
    OperadorDoTrabalhador(Motor &motor, Trabalhador &t) : m_motor(motor), m_t(t), m_linhas(std::make_shared<Linhas>())
    {
        m_linhas->face = &motor.m_principal.op();
    }

    void logTopo(Log log, const QString &line) override { poe(log, line, true); }
    void logFim(Log log, const QString &line) override { poe(log, line, false); }
    // The window trims its own logs; a worker's core never empties them.
    int logLinhas(Log) const override { return 0; }
    void logLimpa(Log) override {}
    void mensagem(const QString &text) override
    {
        caixa([text](OperadorComArquivo &face) { face.face().mensagem(text); });
    }
    void erro(const QString &text) override
    {
        caixa([text](OperadorComArquivo &face) { face.face().erro(text); });
    }
    bool pergunta(const QString &text, const QString &caption, bool defaultYes) override
    {
        if (m_motor.m_parando)
            throw Parado();
        auto resposta = std::make_shared<std::promise<bool>>();
        std::future<bool> futuro = resposta->get_future();
        envia([l = m_linhas, resposta, text, caption, defaultYes] {
            try {
                resposta->set_value(l->face->face().pergunta(text, caption, defaultYes));
            } catch (...) {
                resposta->set_exception(std::current_exception());
            }
        });
        while (futuro.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
            if (m_motor.m_parando)
                throw Parado();
        return futuro.get();
    }
    // A load tells its progress row by row: the window gets the latest one
    // with the lines, not every one, and the grids' rows now and then.
    void progresso(const QString &etapa, int maximo, int posicao) override
    {
        bool envia = false;
        {
            const std::lock_guard trava(m_linhas->mutex);
            m_linhas->progresso = Linhas::Progresso{etapa, maximo, posicao};
            envia = !std::exchange(m_linhas->agendado, true);
        }
        if (envia)
            enviaLinhas();
        fotografa(false);
    }
    // Only the latest goes, as with the progress.
    void dadosDaCarga(const DadosDaCarga &dados) override
    {
        {
            const std::lock_guard trava(m_linhas->mutex);
            m_linhas->dados = dados;
            if (m_linhas->agendado)
                return;
            m_linhas->agendado = true;
        }
        enviaLinhas();
    }
    void retaguardaLocalizada(const QString &d) override
    {
        envia([l = m_linhas, d] { l->face->face().retaguardaLocalizada(d); });
    }
    void retaguardaConectada() override
    {
        envia([l = m_linhas] { l->face->face().retaguardaConectada(); });
    }
    // The window's timers are the window thread's own.
    void estadoDaVigia(bool) override {}
    void estadoDoEnvio(bool) override {}
    void modoAutomatico(bool) override {}
    // A worker has no window to pump: here a stop is asked for.
    void bombeia() override
    {
        if (m_motor.m_parando)
            throw Parado();
        sinais::verifica();
    }

    // The lines written so far go now.
    void descarrega() { agenda(); }

    // The worker's core, made on this thread (nullptr: none or gone): its
    // loads' rows are read here, at its progress and when a load ends,
    // and handed over as values.
    void acompanha(TFrmPrincipal *nucleo)
    {
        if (m_nucleo)
            m_nucleo->cargas().avisaAoTerminarCarga(nullptr);
        m_nucleo = nucleo;
        if (m_nucleo)
            m_nucleo->cargas().avisaAoTerminarCarga([this] {
                // Told as the load ends, perhaps while its error is on
                // its way out: nothing may escape from here.
                try {
                    fotografa(true);
                } catch (const std::exception &) {
                }
            });
    }

private:
    struct Linhas {
        std::mutex mutex;
        struct Linha {
            Log log;
            bool topo;
            QString texto;
        };
        std::vector<Linha> pendentes;
        struct Progresso {
            QString etapa;
            int maximo, posicao;
        };
        std::optional<Progresso> progresso;
        std::optional<DadosDaCarga> dados;
        bool agendado = false;
        OperadorComArquivo *face = nullptr;
    };

    void poe(Log log, const QString &line, bool topo)
    {
        {
            const std::lock_guard trava(m_linhas->mutex);
            m_linhas->pendentes.push_back({log, topo, line});
            if (m_linhas->agendado)
                return;
            m_linhas->agendado = true;
        }
        enviaLinhas();
    }
    void agenda()
    {
        {
            const std::lock_guard trava(m_linhas->mutex);
            if (m_linhas->agendado || (m_linhas->pendentes.empty() && !m_linhas->progresso && !m_linhas->dados))
                return;
            m_linhas->agendado = true;
        }
        enviaLinhas();
    }
    // The worker's core wrote the lines to the log file already: the face
    // alone shows them.
    void enviaLinhas()
    {
        std::shared_ptr<Linhas> l = m_linhas;
        m_motor.entrega(
            [l] {
                std::vector<Linhas::Linha> lote;
                std::optional<Linhas::Progresso> progresso;
                std::optional<DadosDaCarga> dados;
                {
                    const std::lock_guard trava(l->mutex);
                    lote.swap(l->pendentes);
                    progresso.swap(l->progresso);
                    dados.swap(l->dados);
                    l->agendado = false;
                }
                for (const Linhas::Linha &x : lote) {
                    if (x.topo)
                        l->face->soNaTelaTopo(x.log, x.texto);
                    else
                        l->face->soNaTelaFim(x.log, x.texto);
                }
                if (progresso)
                    l->face->face().progresso(progresso->etapa, progresso->maximo, progresso->posicao);
                if (dados)
                    l->face->face().dadosDaCarga(*dados);
            });
    }
    // Anything else for the face, after the lines written before it.
    void envia(std::function<void()> f)
    {
        agenda();
        m_motor.entrega(std::move(f));
    }
    void caixa(std::function<void(OperadorComArquivo &)> f)
    {
        if (m_motor.m_parando)
            return;
        ++m_t.caixas;
        Trabalhador *t = &m_t;
        envia([l = m_linhas, t, f = std::move(f)] {
            f(*l->face);
            --t->caixas;
        });
    }

    // The rows of the core's load as the grids would show them, handed
    // over at most kIntervaloDosDadosMs apart, unless forca (its end).
    void fotografa(bool forca)
    {
        if (!m_nucleo || (!forca && !m_nucleo->cargas().carregando()))
            return;
        if (!forca && m_fotografado.isValid() && m_fotografado.elapsed() < kIntervaloDosDadosMs)
            return;
        m_fotografado.start();
        dadosDaCarga(m_nucleo->cargas().dados());
    }
    static constexpr int kIntervaloDosDadosMs = 250;

    Motor &m_motor;
    Trabalhador &m_t;
    std::shared_ptr<Linhas> m_linhas;
    TFrmPrincipal *m_nucleo = nullptr;   // this thread only
    QElapsedTimer m_fotografado;         // the last rows handed over
};

// No CODIGO of the register: a PDV's code is a number.
const QString Motor::kPing = QStringLiteral("#ping");

Motor::Motor(TFrmPrincipal &principal, int simultaneos)
    : m_principal(principal), m_simultaneos(std::clamp(simultaneos, 1, 1024)), m_vagas(m_simultaneos)
{
    // What the workers hand the window thread is taken up here, in the
    // order handed, every few milliseconds. No call crosses threads through
    // the event queue: the list and its lock are all the workers share with
    // the window thread.
    m_correio.setInterval(kIntervaloDoCorreioMs);
    connect(&m_correio, &QTimer::timeout, this, &Motor::recebe);
    m_correio.start();
}

void Motor::entrega(std::function<void()> f)
{
    const std::lock_guard trava(m_mutexDoCorreio);
    m_aEntregar.push_back(std::move(f));
}

void Motor::recebe()
{
    std::vector<std::function<void()>> lote;
    {
        const std::lock_guard trava(m_mutexDoCorreio);
        lote.swap(m_aEntregar);
    }
    for (std::function<void()> &f : lote)
        f();
}

Motor::~Motor()
{
    m_parando = true;
    std::vector<Trabalhador *> todos;
    {
        const std::lock_guard trava(m_mutex);
        for (auto &[codigo, t] : m_trabalhadores)
            todos.push_back(t.get());
    }
    for (Trabalhador *t : todos) {
        const std::lock_guard trava(t->mutex);
        t->parar = true;
        t->acorda.notify_all();
    }
    for (Trabalhador *t : todos)
        if (t->thread.joinable())
            t->thread.join();
}

Motor::Trabalhador &Motor::trabalhador(const QString &codigo)
{
    const std::lock_guard trava(m_mutex);
    std::unique_ptr<Trabalhador> &t = m_trabalhadores[codigo];
    if (!t) {
        t = std::make_unique<Trabalhador>();
        t->codigo = codigo;
        t->semente = m_principal.semente(codigo.isEmpty());
        t->semente.repingAParte = codigo.isEmpty();
        Trabalhador *p = t.get();
        t->thread = std::thread([this, p] { roda(*p); });
    }
    return *t;
}

void Motor::pede(const QString &codigo, Tarefa tarefa, std::function<void()> fim)
{
    Trabalhador &t = trabalhador(codigo);
    ++m_pendentes;
    ++t.pendentes;
    const std::lock_guard trava(t.mutex);
    t.pedidos.push_back({std::move(tarefa), std::move(fim)});
    t.acorda.notify_one();
}

void Motor::pedeNoPdv(const QString &codigo, Tarefa tarefa, std::function<void()> fim)
{
    // Refused here, not on a worker: the empty code is the back office's.
    if (codigo.trimmed().isEmpty())
        throw Erro(QStringLiteral("NENHUM PDV ESTÁ SELECIONADO NA LISTA. NADA FOI FEITO."));
    pede(
        codigo,
        [codigo, tarefa = std::move(tarefa)](TFrmPrincipal &n) {
            db::Query &cadastro = n.registro().cadastro();
            cadastro.close();
            cadastro.open();
            n.registro().selecionaOuRecusa(codigo);
            tarefa(n);
        },
        std::move(fim));
}

void Motor::roda(Trabalhador &t)
{
    OperadorDoTrabalhador op(*this, t);
    // Made on this thread at the first request, and used here alone.
    std::unique_ptr<TFrmPrincipal> nucleo;
    for (;;) {
        Trabalhador::Pedido pedido;
        {
            std::unique_lock trava(t.mutex);
            t.acorda.wait(trava, [&t] { return t.parar || !t.pedidos.empty(); });
            if (t.parar)
                break;
            pedido = std::move(t.pedidos.front());
            t.pedidos.pop_front();
        }
        const bool vaga = !t.codigo.isEmpty() && t.codigo != kPing;
        if (vaga)
            m_vagas.acquire();
        try {
            if (!nucleo) {
                nucleo = std::make_unique<TFrmPrincipal>(op, t.semente);
                op.acompanha(nucleo.get());
            }
            if (!m_parando)
                nucleo->despacha([&] { pedido.tarefa(*nucleo); });
        } catch (const std::exception &) {
            // A core that could not be made: its error reached the box
            // through despacha, or the engine is stopping.
        }
        if (vaga)
            m_vagas.release();
        op.descarrega();
        entrega([this, &t, fim = std::move(pedido.fim)] { terminou(t, fim); });
    }
    // The program is stopping: a connection whose link went dead is given
    // up after a short while instead of the usual stall time, so that the
    // program ends.
    if (nucleo) {
        nucleo->registro().basePDV().setStallTimeoutMs(kParadaMs);
        nucleo->retaguarda().setStallTimeoutMs(kParadaMs);
    }
    op.acompanha(nullptr);
    nucleo.reset();
}

void Motor::terminou(Trabalhador &t, const std::function<void()> &fim)
{
    if (fim)
        fim();
    --m_pendentes;
    --t.pendentes;
}

bool Motor::ocioso() const { return m_pendentes == 0; }

bool Motor::ocupado(const QString &codigo) const
{
    const std::lock_guard trava(m_mutex);
    const auto it = m_trabalhadores.find(codigo);
    return it != m_trabalhadores.end() && it->second->pendentes > 0;
}

void Motor::esperaTudo()
{
    // The overload with a time does not wait for events (it polls until the
    // time is up): this one sleeps until one comes, the mail's timer at the
    // latest.
    while (!ocioso()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        sinais::verifica();
    }
    // What the last requests sent the face is shown before the command ends.
    recebe();
}

bool Motor::passaVigia(std::function<void()> fim)
{
    // One pass at a time; what was to follow a pass asked meanwhile follows
    // the one running.
    if (m_vigiaPassando) {
        if (fim)
            m_aposVigia.push_back(std::move(fim));
        return false;
    }
    m_vigiaPassando = true;
    struct Passe {
        bool conectada = false, pingaTodos = false;
    };
    auto passe = std::make_shared<Passe>();
    pede(
        {},
        [passe](TFrmPrincipal &n) {
            n.TimerBancoTimer();
            passe->conectada = n.retaguarda().connected();
            passe->pingaTodos = n.pedePingDeTodos();
        },
        [this, passe, fim = std::move(fim)] {
            m_vigiaPassando = false;
            if (passe->pingaTodos)
                pede(kPing, [](TFrmPrincipal &n) { n.pingaTodos(); });
            else if (passe->conectada && !m_repingPedido) {
                m_repingPedido = true;
                pede(kPing, [](TFrmPrincipal &n) { n.repingaForaDoAr(); }, [this] { m_repingPedido = false; });
            }
            std::vector<std::function<void()>> depois = std::exchange(m_aposVigia, {});
            if (fim)
                fim();
            for (std::function<void()> &f : depois)
                f();
        });
    return true;
}

bool Motor::cicloDeEnvio(std::function<void()> fim)
{
    if (m_cicloRodando)
        return false;
    m_cicloRodando = true;
    // What one cycle gathers from its turns; the next cycle may begin before
    // they have all ended.
    struct Ciclo {
        int turnos = 0;
        QStringList foraDoAr;
        std::function<void()> fim;
    };
    auto ciclo = std::make_shared<Ciclo>();
    ciclo->fim = std::move(fim);
    auto pdvs = std::make_shared<QList<Pdv>>();
    auto perdida = std::make_shared<bool>(false);
    const auto encerra = [this, ciclo] {
        m_foraDoArComFila = ciclo->foraDoAr;
        if (ciclo->fim)
            ciclo->fim();
        emit cicloTerminado();
    };
    pede(
        {},
        [pdvs, perdida](TFrmPrincipal &n) {
            // The register as the cycle serves it; a back office that is
            // gone is the watchdog's to connect again.
            if (!n.retaguarda().connected() && !n.registro().cadastro().active())
                return;
            n.diario().evento(QStringLiteral(" - INICIO SINCRONISMO AUTOMÁTICO [ENVIO DE DADOS PARA OS PDVS]"));
            try {
                *pdvs = n.registro().lePdvs();
            } catch (const std::exception &e) {
                if (n.retaguarda().connected())
                    throw;
                relataRetaguardaPerdida(n.diario(), n.retaguarda(), e);
                *perdida = true;
            }
        },
        [this, pdvs, perdida, ciclo, encerra] {
            // The register has been read: the next tick begins a cycle of its
            // own, which serves the PDVs whose turns have ended meanwhile
            // while a PDV busy with a load holds only its own turn.
            m_cicloRodando = false;
            // A back office lost under the cycle is not left to the
            // watchdog's next tick: its pass connects it again now (the pings
            // of every PDV that come with a new connection go to the ping
            // worker, beside the cycles), and a cycle follows it at once.
            if (*perdida)
                passaVigia([this] { cicloDeEnvio(); });
            m_principal.diario().apara();
            for (const Pdv &pdv : *pdvs) {
                Trabalhador &t = trabalhador(pdv.codigo);
                if (t.turnoPedido || t.caixas > 0)
                    continue;
                t.turnoPedido = true;
                ++ciclo->turnos;
                auto falhas = std::make_shared<int>(0);
                auto foraDoAr = std::make_shared<QStringList>();
                pede(
                    pdv.codigo,
                    [codigo = pdv.codigo, falhas, foraDoAr](TFrmPrincipal &n) {
                        const int antes = n.fila().falhas();
                        n.fila().servePdv(codigo);
                        *falhas = n.fila().falhas() - antes;
                        *foraDoAr = n.fila().foraDoArComFila();
                    },
                    [this, &t, falhas, foraDoAr, ciclo, encerra] {
                        t.turnoPedido = false;
                        m_falhas += *falhas;
                        ciclo->foraDoAr << *foraDoAr;
                        if (--ciclo->turnos == 0)
                            encerra();
                    });
            }
            if (ciclo->turnos == 0)
                encerra();
        });
    return true;
}

} // namespace sinc
