/*
 * Finds out whether a TCP port accepts connections, without waiting longer on a connect than the
 * caller allows. sondaTcp resolves the name and gives its addresses one by one to tenta, which
 * starts a non-blocking connect and polls for the outcome. One deadline is shared by all
 * addresses, and the first connection or time-out ends the search. Small holder types free the
 * address list and the sockets on every way out.
 */
#include "platform/sonda.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plataforma {

namespace {

// The addresses of a name, freed with their holder.
struct Enderecos {
    addrinfo *lista = nullptr;
    Enderecos() = default;
    Enderecos(const Enderecos &) = delete;
    Enderecos &operator=(const Enderecos &) = delete;
    ~Enderecos()
    {
        if (lista)
            freeaddrinfo(lista);
    }
};

// A socket, closed with its holder.
struct Socket {
    int fd;
    explicit Socket(int f) : fd(f) {}
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    ~Socket()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

enum class Tentativa { Conectou, Recusou, Esgotou, Falhou };

// One address: a non-blocking connect, then a wait for its outcome until the
// deadline. erro gets the errno of a failure other than a refusal.
Tentativa tenta(const addrinfo &a, std::chrono::steady_clock::time_point limite, int *erro)
{
    Socket s(::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol));
    if (s.fd < 0)
        return Tentativa::Falhou;   // with erro unchanged: another address may do
    if (::connect(s.fd, a.ai_addr, a.ai_addrlen) == 0)
        return Tentativa::Conectou;
    const int e = errno;
    // EINPROGRESS means the connect goes on in the background; another errno settles this address
    // at once.
    if (e != EINPROGRESS) {
        if (e == ECONNREFUSED)
            return Tentativa::Recusou;
        *erro = e;
        return Tentativa::Falhou;
    }
    for (;;) {
        // Worked out again on each turn, so interruptions and short waits do not extend the
        // deadline. Less than a whole millisecond counts as none left.
        const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(
                               limite - std::chrono::steady_clock::now()).count();
        if (resta <= 0)
            return Tentativa::Esgotou;
        pollfd p{s.fd, POLLOUT, 0};
        // Waits in slices of at most 100 ms: with 250 ms left, about 100, 100 and 50.
        const int pr = ::poll(&p, 1, int(std::min<long long>(resta, 100)));
        if (pr < 0 && errno == EINTR)
            continue;
        if (pr > 0) {
            // Writable only says that the connect has ended; SO_ERROR tells how, with 0 for
            // success.
            int err = 0;
            socklen_t tam = sizeof err;
            ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &tam);
            if (err == 0)
                return Tentativa::Conectou;
            if (err == ECONNREFUSED)
                return Tentativa::Recusou;
            *erro = err;
            return Tentativa::Falhou;
        }
    }
}

} // namespace

RespostaSonda sondaTcp(const std::string &host, const std::string &porta, int timeoutMs)
{
    // Fixed before the name lookup, so the time the lookup takes is no longer there for
    // connecting.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    addrinfo dicas{};
    dicas.ai_family = AF_UNSPEC;
    dicas.ai_socktype = SOCK_STREAM;
    Enderecos enderecos;
    if (getaddrinfo(host.c_str(), porta.c_str(), &dicas, &enderecos.lista) != 0 || !enderecos.lista)
        return {RespostaSonda::NaoAchou, 0};
    // A refusal on one address outweighs other errors: refused on the first and unreachable on the
    // second gives Recusou. Among those other errors the last one is kept.
    bool recusou = false;
    int erro = 0;
    for (const addrinfo *a = enderecos.lista; a; a = a->ai_next) {
        switch (tenta(*a, limite, &erro)) {
        case Tentativa::Conectou:
            return {RespostaSonda::Conectou, 0};
        // The deadline has passed for the remaining addresses too, so they are not tried.
        case Tentativa::Esgotou:
            return {RespostaSonda::Esgotou, 0};
        case Tentativa::Recusou:
            recusou = true;
            break;
        case Tentativa::Falhou:
            break;
        }
    }
    // Every address of the host was tried.
    if (recusou)
        return {RespostaSonda::Recusou, 0};
    // Reached when no socket could be made for any address: there is no errno to report, and the
    // result is the same as for a time-out.
    if (erro == 0)
        return {RespostaSonda::Esgotou, 0};
    return {RespostaSonda::Falhou, erro};
}

int portaDoServico(const std::string &nome)
{
    const servent *se = getservbyname(nome.c_str(), "tcp");
    // s_port is in network byte order; without ntohs, port 3050 would read as 59915 on a
    // little-endian machine.
    return se ? int(ntohs(std::uint16_t(se->s_port))) : 0;
}

} // namespace plataforma
