#include "core/sinais.h"
#include "db/db.h"

#include <QSocketNotifier>

#include <ibase.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace sinc {
namespace sinais {

namespace {

std::atomic<int> g_pedido{0};
int g_tubo[2] = {-1, -1};
std::atomic<bool> g_instaurado{false};

void aoReceber(int sinal)
{
    const int salvo = errno;
    int esperado = 0;
    g_pedido.compare_exchange_strong(esperado, sinal);
    if (g_tubo[1] >= 0) {
        const char c = char(sinal);
        [[maybe_unused]] const auto r = ::write(g_tubo[1], &c, 1);
    }
    errno = salvo;
}

// Called by the Firebird client before it shuts down: a shutdown caused by a
// signal is refused (the program stops by itself, see the header).
int confirmaDesligamento(const int razao, const int, void *)
{
    return razao == fb_shutrsn_signal ? 1 : 0;
}

void tomaSinais()
{
    struct sigaction sa {};
    sa.sa_handler = aoReceber;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction atual {};
        if (sigaction(s, nullptr, &atual) == 0 && !(atual.sa_flags & SA_SIGINFO)
            && atual.sa_handler == aoReceber)
            continue;
        sigaction(s, &sa, nullptr);
    }
}

} // namespace

Interrompido::Interrompido(int sinal)
    : std::runtime_error(std::string("INTERROMPIDO PELO SINAL ") + nome(sinal)
                         + ". O QUE ESTAVA EM CURSO FOI DESFEITO OU NÃO CHEGOU A COMEÇAR."),
      m_sinal(sinal)
{
}

const char *nome(int sinal)
{
    switch (sinal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "?";
    }
}

void instaura()
{
    if (g_instaurado.exchange(true))
        return;
    if (::pipe2(g_tubo, O_CLOEXEC | O_NONBLOCK) != 0)
        g_tubo[0] = g_tubo[1] = -1;
    tomaSinais();
    // The client's handler, installed at its first attach, calls ours and then
    // starts its own shutdown: refuse that shutdown, and take the signals back
    // after every attach so that its handler is not called at all.
    ISC_STATUS_ARRAY status;
    fb_shutdown_callback(status, confirmaDesligamento, fb_shut_confirmation, nullptr);
    db::setAttachHook(&tomaSinais);
}

int pedido() { return g_pedido.load(); }

void verifica()
{
    if (const int s = g_pedido.load())
        throw Interrompido(s);
}

void aoSinal(QObject *contexto, const std::function<void(int)> &aoSinal)
{
    if (g_tubo[0] < 0)
        return;
    auto *n = new QSocketNotifier(g_tubo[0], QSocketNotifier::Read, contexto);
    QObject::connect(n, &QSocketNotifier::activated, contexto, [aoSinal] {
        char c = 0;
        while (::read(g_tubo[0], &c, 1) == 1)
            aoSinal(int(c));
    });
}

void esquece() { g_pedido.store(0); }

} // namespace sinais
} // namespace sinc
