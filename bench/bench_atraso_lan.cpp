// A simulated LAN for the benchmarks: a TCP relay that listens on a loopback
// address and forwards every connection to the local Firebird server, holding
// every chunk of bytes it reads for a fixed one-way delay before it writes it
// on. A round trip through it therefore costs twice the delay on top of
// loopback's own, as on a switched LAN where the wire and the hosts' stacks
// add that much.
//
//   bench_atraso_lan LISTEN_IP LISTEN_PORT DELAY_US [TARGET_IP TARGET_PORT]
//
// The server listens on 127.0.0.1:3050 only, so the relay can take port 3050
// on another loopback address (127.0.0.2, 127.0.0.3 ...): a PDV whose IP is
// that address is reached through the delay and still answers a ping.
// Runs until SIGINT or SIGTERM, then prints how many chunks it read from the
// clients and from the server (with no delay, one per message: a round trip).
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

volatile sig_atomic_t g_fim = 0;
void aoSinal(int) { g_fim = 1; }

long long agoraNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

struct Pedaco {
    long long prazo;            // when it may be written
    std::vector<char> bytes;
    size_t enviado = 0;
};

// One direction of one connection: bytes read from `de` wait in `fila` until
// their time, then go to `para`.
struct Sentido {
    int de = -1, para = -1;
    std::deque<Pedaco> fila;
    bool fechouLeitura = false;
};

struct Conexao {
    Sentido ida, volta;         // client -> server, server -> client
    bool morta = false;
};

int tcpNaoBloqueante()
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int um = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
    return s;
}

sockaddr_in endereco(const char *ip, int porta)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(porta));
    if (inet_pton(AF_INET, ip, &a.sin_addr) != 1) {
        std::fprintf(stderr, "invalid address %s\n", ip);
        std::exit(2);
    }
    return a;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4 && argc != 6) {
        std::fprintf(stderr, "usage: %s LISTEN_IP LISTEN_PORT DELAY_US [TARGET_IP TARGET_PORT]\n", argv[0]);
        return 2;
    }
    const sockaddr_in escuta = endereco(argv[1], std::atoi(argv[2]));
    const long long atrasoNs = std::atoll(argv[3]) * 1000LL;
    const sockaddr_in alvo = endereco(argc == 6 ? argv[4] : "127.0.0.1", argc == 6 ? std::atoi(argv[5]) : 3050);

    std::signal(SIGINT, aoSinal);
    std::signal(SIGTERM, aoSinal);
    std::signal(SIGPIPE, SIG_IGN);
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);   // wake-ups to the microsecond

    const int ouvinte = tcpNaoBloqueante();
    const int um = 1;
    setsockopt(ouvinte, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
    if (bind(ouvinte, reinterpret_cast<const sockaddr *>(&escuta), sizeof escuta) != 0 || listen(ouvinte, 64) != 0) {
        std::perror("bind/listen");
        return 1;
    }
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    const int relogio = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = ouvinte;
    epoll_ctl(ep, EPOLL_CTL_ADD, ouvinte, &ev);
    ev.data.fd = relogio;
    epoll_ctl(ep, EPOLL_CTL_ADD, relogio, &ev);
    std::printf("relay %s:%s -> %s:%d, %lld us one way\n", argv[1], argv[2],
                argc == 6 ? argv[4] : "127.0.0.1", argc == 6 ? std::atoi(argv[5]) : 3050, atrasoNs / 1000);
    std::fflush(stdout);

    std::map<int, std::shared_ptr<Conexao>> porSocket;   // either end -> its connection
    std::vector<char> buf(256 * 1024);
    long long pedacosIda = 0, pedacosVolta = 0;   // chunks read from clients / from the server

    auto fecha = [&](const std::shared_ptr<Conexao> &c) {
        if (c->morta)
            return;
        c->morta = true;
        for (int fd : {c->ida.de, c->ida.para}) {
            epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
            porSocket.erase(fd);
            close(fd);
        }
    };

    // Writes what is due; returns the earliest deadline still waiting (0: none).
    auto escoa = [&](Sentido &s, long long agora) -> long long {
        while (!s.fila.empty()) {
            Pedaco &p = s.fila.front();
            if (p.prazo > agora)
                return p.prazo;
            while (p.enviado < p.bytes.size()) {
                const ssize_t n = write(s.para, p.bytes.data() + p.enviado, p.bytes.size() - p.enviado);
                if (n > 0) {
                    p.enviado += static_cast<size_t>(n);
                    continue;
                }
                if (n < 0 && errno == EAGAIN)
                    return agora + 50000;   // the receiver is full: retry soon
                return -1;                  // the other end is gone
            }
            s.fila.pop_front();
        }
        if (s.fechouLeitura)
            shutdown(s.para, SHUT_WR);
        return 0;
    };

    while (!g_fim) {
        // Flush whatever is due and arm the timer for the next deadline.
        const long long agora = agoraNs();
        long long proximo = 0;
        std::vector<std::shared_ptr<Conexao>> mortas;
        for (auto &[fd, c] : porSocket) {
            if (fd != c->ida.de || c->morta)
                continue;
            for (Sentido *s : {&c->ida, &c->volta}) {
                const long long p = escoa(*s, agora);
                if (p < 0)
                    mortas.push_back(c);
                else if (p > 0 && (proximo == 0 || p < proximo))
                    proximo = p;
            }
        }
        for (auto &c : mortas)
            fecha(c);
        itimerspec t{};
        if (proximo > 0) {
            const long long falta = std::max(1000LL, proximo - agoraNs());
            t.it_value.tv_sec = falta / 1000000000LL;
            t.it_value.tv_nsec = falta % 1000000000LL;
        }
        timerfd_settime(relogio, 0, &t, nullptr);

        epoll_event evs[64];
        const int n = epoll_wait(ep, evs, 64, 1000);
        for (int i = 0; i < n; ++i) {
            const int fd = evs[i].data.fd;
            if (fd == relogio) {
                uint64_t x;
                while (read(relogio, &x, sizeof x) > 0) {
                }
                continue;
            }
            if (fd == ouvinte) {
                for (;;) {
                    const int cli = accept4(ouvinte, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (cli < 0)
                        break;
                    setsockopt(cli, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
                    const int srv = tcpNaoBloqueante();
                    if (connect(srv, reinterpret_cast<const sockaddr *>(&alvo), sizeof alvo) != 0
                        && errno != EINPROGRESS) {
                        close(cli);
                        close(srv);
                        continue;
                    }
                    auto c = std::make_shared<Conexao>();
                    c->ida.de = cli;
                    c->ida.para = srv;
                    c->volta.de = srv;
                    c->volta.para = cli;
                    porSocket[cli] = c;
                    porSocket[srv] = c;
                    epoll_event e{};
                    e.events = EPOLLIN | EPOLLRDHUP;
                    e.data.fd = cli;
                    epoll_ctl(ep, EPOLL_CTL_ADD, cli, &e);
                    e.data.fd = srv;
                    epoll_ctl(ep, EPOLL_CTL_ADD, srv, &e);
                }
                continue;
            }
            auto it = porSocket.find(fd);
            if (it == porSocket.end())
                continue;
            auto c = it->second;
            Sentido &s = fd == c->ida.de ? c->ida : c->volta;
            for (;;) {
                const ssize_t r = read(fd, buf.data(), buf.size());
                if (r > 0) {
                    ++(&s == &c->ida ? pedacosIda : pedacosVolta);
                    s.fila.push_back(Pedaco{agoraNs() + atrasoNs, std::vector<char>(buf.data(), buf.data() + r)});
                    continue;
                }
                if (r == 0) {
                    s.fechouLeitura = true;
                    epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
                } else if (errno != EAGAIN) {
                    fecha(c);
                }
                break;
            }
            if (!c->morta && c->ida.fechouLeitura && c->volta.fechouLeitura && c->ida.fila.empty()
                && c->volta.fila.empty())
                fecha(c);
        }
    }
    std::printf("client->server %lld chunks, server->client %lld chunks\n", pedacosIda, pedacosVolta);
    return 0;
}
