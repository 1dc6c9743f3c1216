// The engine: the PDVs served side by side, each by a worker thread of its
// own, and the back office's passes on one more.
//
//   window thread                 workers (one per PDV, one for the back office)
//   -------------                 ----------------------------------------------
//   TFrmPrincipal (the window's   each worker owns a core of its own, made and
//   core: register grid, queue    used on its thread only: its back-office
//   view, timers, selector)       connection, its PDV connection, its queue,
//        |  pede / cicloDeEnvio   its loads and drift check. It runs what was
//        |  / passaVigia          asked of it one thing at a time, in order.
//        v                        At most `simultaneos` PDV workers run at
//   Motor  ---- requests ------>  once (the back office's worker takes no
//        <--- lines, boxes, ends  place). Its operator hands every call for
//             (a locked list the  the face to the window thread, which alone
//              window drains)     calls the face.
//
// A request for one PDV waits only for that PDV's earlier work: a load of one
// PDV holds its own queue (its turn comes after the load) and no other.
#pragma once

#include "app/principal.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <semaphore>
#include <vector>

namespace sinc {

class Motor : public QObject {
    Q_OBJECT
public:
    // principal: the window thread's core; its face is every worker's face,
    // its back office and what it knows of the PDVs are theirs too.
    Motor(TFrmPrincipal &principal, int simultaneos);
    // Stops the workers: the operation each one runs ends at its next pump;
    // its connections are closed on its own thread.
    ~Motor() override;
    Motor(const Motor &) = delete;
    Motor &operator=(const Motor &) = delete;

    using Tarefa = std::function<void(TFrmPrincipal &)>;
    // Runs tarefa on the worker of the PDV of this CODIGO (empty: the back
    // office's worker) after what was asked of it before; an error that
    // escapes it goes to the error box, as on the window thread. fim then
    // runs on the window thread. Called on the window thread.
    void pede(const QString &codigo, Tarefa tarefa, std::function<void()> fim = {});

    // A command of the operator for the PDV of this CODIGO, on its worker:
    // the worker's register read again and moved to that PDV (an error
    // naming it when it is no longer there), then tarefa.
    void pedeNoPdv(const QString &codigo, Tarefa tarefa, std::function<void()> fim = {});

    // A send cycle: the register read on the back office's worker, then a
    // turn of every PDV on its worker, but not for a PDV whose turn is still
    // waiting or running, nor while a box of that PDV waits for the
    // operator. fim runs on the window thread when every turn it asked has
    // ended (false: the register of the cycle before is still being read,
    // nothing was asked). A cycle may begin while turns of the one before
    // still wait: a PDV busy with a load holds its own turn, not the others'.
    bool cicloDeEnvio(std::function<void()> fim = {});
    // The watchdog's pass (the back office connected, the PDVs pinged) on
    // the back office's worker; false when one is still running (fim then
    // follows that one). The pings of the PDVs marked offline, once the back
    // office is connected, and those of every PDV when it was connected
    // again after a loss, run on a worker of their own (kPing), so that a
    // PDV that does not answer holds no cycle; fim does not wait for them.
    bool passaVigia(std::function<void()> fim = {});
    // The worker of those pings, beside the PDVs' (it takes no PDV's place).
    static const QString kPing;

    // Nothing asked that has not ended (its fim included).
    bool ocioso() const;
    // Runs the window thread's events until the engine is idle (the
    // headless commands).
    void esperaTudo();
    // The PDV's worker has work asked or running.
    bool ocupado(const QString &codigo) const;

    // Summed over every worker since the engine started: entries that failed
    // and PDVs that could not be reached; the PDVs the last cycle found
    // offline with entries waiting.
    int falhas() const { return m_falhas; }
    QStringList foraDoArComFila() const { return m_foraDoArComFila; }

signals:
    // A cycle's turns have all ended.
    void cicloTerminado();

private:
    struct Trabalhador;
    class OperadorDoTrabalhador;
    Trabalhador &trabalhador(const QString &codigo);
    void roda(Trabalhador &t);
    void terminou(Trabalhador &t, const std::function<void()> &fim);
    // A call for the window thread, from any thread; recebe runs them there.
    void entrega(std::function<void()> f);
    void recebe();
    static constexpr int kIntervaloDoCorreioMs = 10;

    TFrmPrincipal &m_principal;
    const int m_simultaneos;
    std::counting_semaphore<1024> m_vagas;
    std::atomic<bool> m_parando{false};
    mutable std::mutex m_mutex;   // the map of workers
    std::map<QString, std::unique_ptr<Trabalhador>> m_trabalhadores;
    int m_pendentes = 0;          // requests not ended (window thread)
    bool m_vigiaPassando = false;
    bool m_repingPedido = false;  // the ping worker's pass waits or runs
    std::vector<std::function<void()>> m_aposVigia;   // to follow the pass that runs
    bool m_cicloRodando = false;  // a cycle's register read waits or runs
    int m_falhas = 0;
    QStringList m_foraDoArComFila;
    std::mutex m_mutexDoCorreio;
    std::vector<std::function<void()>> m_aEntregar;
    // Last: it stops before anything it delivers to goes.
    QTimer m_correio;
};

} // namespace sinc
