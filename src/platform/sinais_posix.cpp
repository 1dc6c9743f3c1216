/*
 * Turns stop signals into a stored number and a byte in a pipe. The handler aoReceber does both;
 * pedido reads the number, while an event loop watches aviso and empties the pipe with leAviso.
 * instala must run once before the others are of use.
 */
#include "platform/sinais.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace plataforma::sinais {

namespace {

std::atomic<int> g_pedido{0};
int g_tubo[2] = {-1, -1};

void aoReceber(int sinal)
{
    // The interrupted code may be about to read errno, which write can change.
    const int salvo = errno;
    int esperado = 0;
    // Succeeds only while the value is 0, so SIGTERM after SIGINT leaves SIGINT stored.
    g_pedido.compare_exchange_strong(esperado, sinal);
    if (g_tubo[1] >= 0) {
        const char c = char(sinal);
        [[maybe_unused]] const auto r = ::write(g_tubo[1], &c, 1);
    }
    errno = salvo;
}

} // namespace

void instala()
{
    // Non-blocking on both ends: a full pipe cannot hang the handler, nor an empty one leAviso.
    if (::pipe2(g_tubo, O_CLOEXEC | O_NONBLOCK) != 0)
        g_tubo[0] = g_tubo[1] = -1;
    retoma();
}

void retoma()
{
    struct sigaction sa {};
    sa.sa_handler = aoReceber;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction atual {};
        // sa_handler is meaningful only without SA_SIGINFO, so the flag is tested first.
        if (sigaction(s, nullptr, &atual) == 0 && !(atual.sa_flags & SA_SIGINFO)
            && atual.sa_handler == aoReceber)
            continue;
        sigaction(s, &sa, nullptr);
    }
}

int pedido() { return g_pedido.load(); }

void esquece() { g_pedido.store(0); }

int aviso() { return g_tubo[0]; }

int leAviso()
{
    char c = 0;
    if (g_tubo[0] < 0 || ::read(g_tubo[0], &c, 1) != 1)
        return 0;
    return int(c);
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

} // namespace plataforma::sinais
