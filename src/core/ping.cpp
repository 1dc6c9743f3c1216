/*
 * Sends ICMP echoes to a list of hosts in parallel and turns the outcome into replies and
 * event-log lines. Numeric addresses get their request at once; other names go to detached worker
 * threads, and the waiting loop in ecos sends their request once the address is in. A single
 * deadline, fixed on entry, covers both resolving and waiting. The single-host call is a list of
 * one, and pinga chains it with the log line and a pump of the operator.
 */
#include "core/ping.h"
#include "core/operador.h"
#include "db/db.h"

#include "platform/erro.h"
#include "platform/icmp.h"

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace sinc {
namespace ping {

namespace {

namespace icmp = plataforma::icmp;
using Relogio = std::chrono::steady_clock;

// Longest single wait, so that espera runs and newly resolved names are picked up even while no
// reply comes in.
constexpr int kFatiaMs = 20;

std::atomic<bool> g_semSocketDito{false};

// Fractions are cut off: with 0.9 ms left this gives 0, which ends the waiting loop.
int restanteMs(Relogio::time_point limite)
{
    auto r = std::chrono::duration_cast<std::chrono::milliseconds>(limite - Relogio::now()).count();
    return r < 0 ? 0 : static_cast<int>(r);
}

// Resolution runs on a worker so a slow resolver never freezes the window
// beyond the ping's own time-out; a late answer is simply dropped.
struct Resolucao {
    // Guards the fields below, which the worker writes and the waiting loop reads.
    std::mutex m;
    std::condition_variable cv;
    bool pronto = false;
    bool achou = false;
    icmp::Endereco endereco;
};

QString textoErrno(int e)
{
    return QString::fromLocal8Bit(plataforma::descreveErro(e));
}

// One host of a pass: its request, unless none can go (no name, a name that
// does not resolve).
struct Sonda {
    icmp::Eco eco;
    icmp::Endereco destino;
    bool semPedido = false;

    bool feito() const { return semPedido || eco.feito(); }
};

} // namespace

std::vector<Resposta> ecos(const QStringList &hosts, int timeoutMs, const std::function<void()> &espera)
{
    // A negative time-out counts as 0: numeric hosts still get their request, but nothing is
    // waited for.
    const auto limite = Relogio::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    const size_t n = size_t(hosts.size());
    std::vector<std::unique_ptr<Sonda>> sondas(n);
    for (auto &s : sondas)
        s = std::make_unique<Sonda>();

    // Names are resolved all at once; each has the whole time-out.
    std::vector<std::shared_ptr<Resolucao>> nomes(n);
    for (size_t i = 0; i < n; ++i) {
        const QString &host = hosts.at(int(i));
        const QByteArray nome = host.toUtf8();
        // A name with an embedded NUL would be cut there when passed as a C string, and another
        // host would be asked.
        if (host.isEmpty() || db::isReservedInvalidName(host) || nome.contains('\0')) {
            sondas[i]->semPedido = true;
            continue;
        }
        // A numeric address needs no worker; its empty slot in nomes tells the loops below that
        // destino is already filled.
        if (icmp::numerico(nome.constData(), &sondas[i]->destino))
            continue;
        auto r = std::make_shared<Resolucao>();
        nomes[i] = r;
        // The thread holds its own copy of the name and a share of the result, so it can finish
        // after ecos has returned.
        std::thread([r, nome] {
            icmp::Endereco a;
            const bool achou = icmp::resolve(nome.constData(), &a);
            std::lock_guard<std::mutex> g(r->m);
            r->achou = achou;
            r->endereco = a;
            r->pronto = true;
            r->cv.notify_all();
        }).detach();
    }
    for (size_t i = 0; i < n; ++i)
        if (!nomes[i] && !sondas[i]->feito())
            sondas[i]->eco.envia(sondas[i]->destino);

    for (;;) {
        // Names that resolved meanwhile send their request now.
        std::vector<icmp::Eco *> esperando;
        // Keeps the loop going while a name is still being resolved, even when no request is out
        // yet.
        bool pendente = false;
        for (size_t i = 0; i < n; ++i) {
            Sonda &s = *sondas[i];
            if (s.feito())
                continue;
            if (nomes[i]) {
                bool achou = false;
                {
                    // The lock is let go before the answer is: the resolver
                    // may have let go of its share of it already.
                    std::lock_guard<std::mutex> g(nomes[i]->m);
                    if (!nomes[i]->pronto) {
                        pendente = true;
                        continue;
                    }
                    achou = nomes[i]->achou;
                    s.destino = nomes[i]->endereco;
                }
                // An empty slot means the name is dealt with; otherwise the next pass would send a
                // second request.
                nomes[i].reset();
                if (!achou) {
                    s.semPedido = true;
                    continue;
                }
                if (!s.eco.envia(s.destino))
                    continue;
            }
            esperando.push_back(&s.eco);
        }
        if (esperando.empty() && !pendente)
            break;
        const int resta = restanteMs(limite);
        if (resta == 0)
            break;
        // The last slice is shortened to the deadline: with 7 ms left it waits 7, not 20.
        const int r = icmp::aguarda(esperando, std::min(kFatiaMs, resta));
        if (r < 0)
            break;
        if (r > 0)
            continue;   // keep reading without pumping in between
        if (espera)
            espera();
    }
    std::vector<Resposta> res(n);
    for (size_t i = 0; i < n; ++i) {
        const icmp::Eco &e = sondas[i]->eco;
        res[i].ms = e.ms();
        if (e.semSocket())
            res[i].semSocket = QStringLiteral("socket ICMP de datagrama: %1; socket ICMP bruto: %2")
                                   .arg(textoErrno(e.erroDatagrama()), textoErrno(e.erroBruto()));
    }
    return res;
}

Resposta eco(const QString &host, int timeoutMs, const std::function<void()> &espera)
{
    return ecos({host}, timeoutMs, espera).front();
}

void relata(Operador &op, const QString &host, const Resposta &r)
{
    // The flag is swapped only when there is a reason to report, so an ordinary reply does not use
    // up the one notice. The swap is atomic, so just one of several threads logs it.
    if (!r.semSocket.isEmpty() && !g_semSocketDito.exchange(true)) {
        op.logFim(Log::Eventos,
                  QStringLiteral("Ping indisponível neste computador (sem permissão para ICMP): ")
                      + r.semSocket);
    }
    // A reply within the first millisecond may read 0 and still counts as success; only negative
    // values are failures.
    op.logFim(Log::Eventos, (r.ms >= 0 ? QStringLiteral("SUCESSO ao pingar: ")
                                       : QStringLiteral("Falha ao pingar: "))
                                + host);
}

bool pinga(Operador &op, const QString &host, int timeoutMs)
{
    const Resposta r = eco(host, timeoutMs, [&op] { op.bombeia(); });
    relata(op, host, r);
    // A reply in the first slice ends the wait without espera being called, so this pump may be
    // the only one.
    op.bombeia();
    return r.ms >= 0;
}

} // namespace ping

} // namespace sinc
