// Helper of bench/soak/soak.sh (needs root): COUNT hosts of its own, each in
// a network namespace joined to this machine by a veth pair, each relaying
// TCP port 3050 to the local Firebird server (which listens on the loopback
// only), so that every PDV of the soak has a machine whose faults touch it
// alone.
//
//   soak_rele COUNT
//
// Prints one line with the hosts' addresses (host 1 first), then obeys lines
// on standard input, answering each with "<line> ok" or "<line> failed":
//   down I     host I's link down (it answers nothing, not even a ping)
//   up I       its link up again
//   refuse I   nothing listens on its port 3050 any more (a connect is
//              refused at once; the relayed connections are closed, as when
//              the server stops); the host still answers pings
//   drop I     packets to its port 3050 are dropped inside its namespace (a
//              connect, and every relayed connection, goes silent); the host
//              still answers pings
//   serve I    its port is served again (after refuse or drop)
// End of input removes the hosts.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kPorta = 3050;

int sh(const std::string &cmd)
{
    return std::system((cmd + " >/dev/null 2>&1").c_str());
}

// One relayed connection; its thread closes both ends when it ends.
struct Par {
    int cliente = -1, servidor = -1;
    int host = 0;
    bool fechado = false;
};

std::mutex g_pares;
std::vector<std::shared_ptr<Par>> g_vivos;
std::atomic<int> g_threads{0};

void bombeia(std::shared_ptr<Par> par)
{
    char buf[65536];
    pollfd p[2] = {{par->cliente, POLLIN, 0}, {par->servidor, POLLIN, 0}};
    for (bool fim = false; !fim;) {
        if (::poll(p, 2, 500) <= 0)
            continue;
        for (int i = 0; i < 2 && !fim; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
            if (n <= 0) {
                fim = true;
                break;
            }
            for (ssize_t feito = 0; feito < n && !fim;) {
                const ssize_t w = ::write(p[1 - i].fd, buf + feito, size_t(n - feito));
                if (w <= 0)
                    fim = true;
                else
                    feito += w;
            }
        }
    }
    {
        std::lock_guard<std::mutex> trava(g_pares);
        ::close(par->cliente);
        ::close(par->servidor);
        par->fechado = true;
    }
    --g_threads;
}

// Wakes the threads of a host's connections (all hosts when host is 0).
void encerraPares(int host)
{
    std::lock_guard<std::mutex> trava(g_pares);
    std::vector<std::shared_ptr<Par>> restam;
    for (const std::shared_ptr<Par> &par : g_vivos) {
        if (par->fechado)
            continue;
        if (host == 0 || par->host == host) {
            ::shutdown(par->cliente, SHUT_RDWR);
            ::shutdown(par->servidor, SHUT_RDWR);
        } else {
            restam.push_back(par);
        }
    }
    g_vivos.swap(restam);
}

struct Host {
    int numero = 0;
    std::string ns, va, vb, ip;
    int escuta = -1;
    bool ok = false;
};

// The listening socket is made inside the host's namespace by switching this
// thread there and back; a socket stays in the namespace it was made in.
bool escuta(Host &h, int aqui)
{
    const int la = ::open(("/run/netns/" + h.ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (la < 0 || ::setns(la, CLONE_NEWNET) != 0) {
        if (la >= 0)
            ::close(la);
        return false;
    }
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int um = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kPorta);
    ::inet_pton(AF_INET, h.ip.c_str(), &a.sin_addr);
    if (::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(s, 64) != 0) {
        ::close(s);
        s = -1;
    }
    ::setns(aqui, CLONE_NEWNET);
    ::close(la);
    h.escuta = s;
    return s >= 0;
}

void paraDeEscutar(Host &h)
{
    if (h.escuta >= 0)
        ::close(h.escuta);
    h.escuta = -1;
}

void aceita(Host &h)
{
    const int c = ::accept4(h.escuta, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0)
        return;
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kPorta);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(c);
        ::close(s);
        return;
    }
    auto par = std::make_shared<Par>();
    par->cliente = c;
    par->servidor = s;
    par->host = h.numero;
    {
        std::lock_guard<std::mutex> trava(g_pares);
        std::erase_if(g_vivos, [](const std::shared_ptr<Par> &v) { return v->fechado; });
        g_vivos.push_back(par);
    }
    ++g_threads;
    std::thread(bombeia, par).detach();
}

// Addresses 10.230.P.(4i+1) (this side) and 10.230.P.(4i+2) (the host), P from
// the process id; the tests' own hosts use 10.180.0.0 to 10.229.255.255.
bool cria(Host &h, int i, int pid)
{
    h.numero = i + 1;
    h.ns = "soak-" + std::to_string(pid) + "-" + std::to_string(h.numero);
    h.va = "sqa" + std::to_string(pid % 1000000) + "x" + std::to_string(h.numero);
    h.vb = "sqb" + std::to_string(pid % 1000000) + "x" + std::to_string(h.numero);
    const std::string rede = "10.230." + std::to_string(pid % 250) + ".";
    const std::string aqui = rede + std::to_string(4 * i + 1);
    h.ip = rede + std::to_string(4 * i + 2);
    sh("ip netns del " + h.ns);
    if (sh("ip netns add " + h.ns) != 0)
        return false;
    // The local routes are looked up after rule 100, which drop puts in place.
    h.ok = sh("ip link add " + h.va + " type veth peer name " + h.vb) == 0
           && sh("ip link set " + h.vb + " netns " + h.ns) == 0
           && sh("ip addr add " + aqui + "/30 dev " + h.va + " && ip link set " + h.va + " up") == 0
           && sh("ip netns exec " + h.ns + " sh -c 'ip link set lo up && ip addr add " + h.ip + "/30 dev " + h.vb
                 + " && ip link set " + h.vb + " up && ip rule add pref 200 lookup local && ip rule del pref 0'")
                  == 0;
    return h.ok;
}

void remove(Host &h)
{
    paraDeEscutar(h);
    if (!h.ns.empty()) {
        sh("ip link del " + h.va);
        sh("ip netns del " + h.ns);
    }
}

bool obedece(std::vector<Host> &hosts, const std::string &linha, int aqui)
{
    std::istringstream in(linha);
    std::string cmd;
    int i = 0;
    if (!(in >> cmd >> i) || i < 1 || i > int(hosts.size()))
        return false;
    Host &h = hosts[size_t(i - 1)];
    const std::string ns = "ip netns exec " + h.ns + " ";
    if (cmd == "down")
        return sh(ns + "ip link set " + h.vb + " down") == 0;
    if (cmd == "up")
        return sh(ns + "ip link set " + h.vb + " up") == 0;
    if (cmd == "refuse") {
        paraDeEscutar(h);
        encerraPares(h.numero);
        return true;
    }
    if (cmd == "drop")
        return sh(ns + "ip rule add pref 100 ipproto tcp dport " + std::to_string(kPorta) + " blackhole") == 0;
    if (cmd == "serve") {
        sh(ns + "ip rule del pref 100");
        return h.escuta >= 0 || escuta(h, aqui);
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 1;
    if (n < 1 || n > 60) {
        std::fprintf(stderr, "soak_rele: COUNT must be 1 to 60\n");
        return 2;
    }
    const int aqui = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    std::vector<Host> hosts(size_t(n), Host{});
    bool ok = aqui >= 0;
    for (int i = 0; i < n && ok; ++i)
        ok = cria(hosts[size_t(i)], i, int(::getpid())) && escuta(hosts[size_t(i)], aqui);
    if (!ok) {
        std::fprintf(stderr, "soak_rele: cannot make the hosts (network namespaces, veth pairs)\n");
        for (Host &h : hosts)
            remove(h);
        return 2;
    }
    std::string ips;
    for (const Host &h : hosts)
        ips += (ips.empty() ? "" : " ") + h.ip;
    std::printf("%s\n", ips.c_str());
    std::fflush(stdout);

    std::string pendente;
    for (;;) {
        std::vector<pollfd> p{{0, POLLIN, 0}};
        for (const Host &h : hosts)
            p.push_back({h.escuta, POLLIN, 0});   // a negative fd is left alone by poll
        if (::poll(p.data(), p.size(), 500) <= 0)
            continue;
        for (size_t i = 1; i < p.size(); ++i)
            if (p[i].revents & POLLIN)
                aceita(hosts[i - 1]);
        if (!(p[0].revents & (POLLIN | POLLHUP)))
            continue;
        char buf[256];
        const ssize_t lidos = ::read(0, buf, sizeof buf);
        if (lidos <= 0)
            break;
        pendente.append(buf, size_t(lidos));
        for (size_t nl; (nl = pendente.find('\n')) != std::string::npos;) {
            const std::string linha = pendente.substr(0, nl);
            pendente.erase(0, nl + 1);
            std::printf("%s %s\n", linha.c_str(), obedece(hosts, linha, aqui) ? "ok" : "failed");
            std::fflush(stdout);
        }
    }
    encerraPares(0);
    for (int i = 0; i < 50 && g_threads > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (Host &h : hosts)
        remove(h);
    return 0;
}
