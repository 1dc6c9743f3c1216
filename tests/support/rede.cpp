/*
 * Gives network tests a separate host on the same machine and TCP relays to servers listening on
 * loopback. HostIsolado joins a network namespace to this machine with a veth pair, and its other
 * methods then silence, cut or restore that host, doing nothing unless the setup succeeded. Rele
 * listens on an address of the current namespace, while HostIsolado::rele listens inside the
 * isolated one. Both accept in a background thread, open a loopback connection for each client and
 * hand the two sockets to bombeia in a thread of their own. Their destructors set m_fim, which
 * those loops check between polls, and then join the threads.
 */
#include "support/rede.h"

#include <QProcess>

#include <cerrno>
#include <cstdlib>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace teste {

namespace {

// Returns the shell's exit status, or a negative value when it cannot start or crashes, so callers
// treat anything but 0 as failure. Output is thrown away.
int sh(const QString &cmd)
{
    return QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), cmd + QStringLiteral(" >/dev/null 2>&1")});
}

// Copies both ways until either side closes or the relay ends.
void bombeia(int a, int b, const std::atomic<bool> &fim)
{
    char buf[65536];
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    while (!fim) {
        // The 100 ms timeout is what lets an idle connection notice fim.
        if (::poll(p, 2, 100) <= 0)
            continue;
        bool acabou = false;
        for (int i = 0; i < 2 && !acabou; ++i) {
            // A hang-up or error may come without POLLIN; read then returns 0 or -1 and ends the
            // loop.
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
            if (n <= 0) {
                acabou = true;
                break;
            }
            // write may take less than asked: with 1000 bytes read and 600 accepted, the next turn
            // sends the other 400 from offset 600.
            for (ssize_t feito = 0; feito < n;) {
                const ssize_t w = ::write(p[1 - i].fd, buf + feito, size_t(n - feito));
                if (w <= 0) {
                    acabou = true;
                    break;
                }
                feito += w;
            }
        }
        if (acabou)
            break;
    }
    ::close(a);
    ::close(b);
}

} // namespace

HostIsolado::HostIsolado(int n)
{
    // Returning before m_ns is set also keeps the destructor from running any ip command.
    if (::geteuid() != 0) {
        m_motivo = QStringLiteral("network namespaces need root");
        return;
    }
    const int pid = int(::getpid());
    m_ns = QStringLiteral("vigia-%1-%2").arg(pid).arg(n);
    // Linux limits interface names to 15 characters, hence the shortened pid: pid 1234567 with n 1
    // gives vga34567x1.
    m_va = QStringLiteral("vga%1x%2").arg(pid % 100000).arg(n);
    m_vb = QStringLiteral("vgb%1x%2").arg(pid % 100000).arg(n);
    // A /30 of its own for every process and n: tests run in parallel (a
    // test and its twin under another locale among them).
    const int bloco = 4 * ((pid / 250) % 64);
    // For pid 1234 the third number is 234 and bloco is 4 * (4 % 64) = 16, so m_local ends in 17
    // and m_ip in 18, the two usable hosts of that /30. For one n, 16000 consecutive pids (250 *
    // 64) get different blocks.
    const QString rede = QStringLiteral("10.%1.%2.").arg(180 + n % 50).arg(pid % 250);
    m_ip = rede + QString::number(bloco + 2);
    m_local = rede + QString::number(bloco + 1);
    // Clears a namespace of the same name left by an earlier process with this pid. Normally there
    // is none, so the failure is ignored.
    sh(QStringLiteral("ip netns del %1").arg(m_ns));
    if (sh(QStringLiteral("ip netns add %1").arg(m_ns)) != 0) {
        m_motivo = QStringLiteral("cannot make a network namespace (ip netns add)");
        return;
    }
    // The order matters: the peer moves into the namespace before it gets its address, because
    // moving an interface drops its addresses and takes it down. The chain stops at the first
    // command that fails.
    m_ok = sh(QStringLiteral("ip link add %1 type veth peer name %2").arg(m_va, m_vb)) == 0
           && sh(QStringLiteral("ip link set %1 netns %2").arg(m_vb, m_ns)) == 0
           && sh(QStringLiteral("ip addr add %1/30 dev %2 && ip link set %2 up").arg(m_local, m_va)) == 0
           && sh(QStringLiteral("ip netns exec %1 sh -c 'ip link set lo up && ip addr add %2/30 dev %3 && ip link set %3 up'")
                     .arg(m_ns, m_ip, m_vb)) == 0;
    if (!m_ok)
        m_motivo = QStringLiteral("cannot set up a veth pair");
}

HostIsolado::~HostIsolado()
{
    m_fim = true;
    for (std::thread &t : m_threads)
        t.join();
    // Tests m_ns and not m_ok, so a setup that failed halfway is removed as well.
    if (!m_ns.isEmpty()) {
        sh(QStringLiteral("ip link del %1").arg(m_va));
        sh(QStringLiteral("ip netns del %1").arg(m_ns));
    }
}

Rele::Rele(const QString &endereco, int porta)
{
    sockaddr_storage a{};
    socklen_t tamanho = 0;
    const QByteArray texto = endereco.toLatin1();
    const bool v6 = endereco.contains(QLatin1Char(':'));
    if (v6) {
        auto &a6 = reinterpret_cast<sockaddr_in6 &>(a);
        a6.sin6_family = AF_INET6;
        a6.sin6_port = htons(uint16_t(porta));
        ::inet_pton(AF_INET6, texto.constData(), &a6.sin6_addr);
        tamanho = sizeof a6;
    } else {
        auto &a4 = reinterpret_cast<sockaddr_in &>(a);
        a4.sin_family = AF_INET;
        a4.sin_port = htons(uint16_t(porta));
        ::inet_pton(AF_INET, texto.constData(), &a4.sin_addr);
        tamanho = sizeof a4;
    }
    const int escuta = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int um = 1;
    ::setsockopt(escuta, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
    bool ligado = false;
    // Waits up to 600 * 100 ms, about a minute, for another holder of the address to let go. Any
    // error other than EADDRINUSE ends the wait at once.
    for (int tentativa = 0; tentativa < 600 && !ligado; ++tentativa) {
        ligado = ::bind(escuta, reinterpret_cast<sockaddr *>(&a), tamanho) == 0;
        if (!ligado && errno != EADDRINUSE)
            break;
        if (!ligado)
            ::usleep(100000);
    }
    if (!ligado || ::listen(escuta, 16) != 0) {
        m_motivo = QStringLiteral("cannot listen on %1 port %2: %3").arg(endereco).arg(porta).arg(errno);
        ::close(escuta);
        return;
    }
    sockaddr_storage local{};
    socklen_t tamanhoLocal = sizeof local;
    ::getsockname(escuta, reinterpret_cast<sockaddr *>(&local), &tamanhoLocal);
    // Read back from the socket, so porta 0 yields the port the kernel picked.
    m_porta = ntohs(v6 ? reinterpret_cast<sockaddr_in6 &>(local).sin6_port : reinterpret_cast<sockaddr_in &>(local).sin_port);
    // Set before the thread starts, since the thread reads it.
    m_escuta = escuta;
    m_thread = std::thread([this] {
        std::vector<std::thread> pares;
        pollfd p{m_escuta, POLLIN, 0};
        while (!m_fim) {
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const int c = ::accept4(m_escuta, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            // Counted before the server is tried, so clients whose onward connection fails are
            // included.
            ++m_conexoes;
            // The onward side is IPv4 even when the relay listens on IPv6.
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in servidor{};
            servidor.sin_family = AF_INET;
            servidor.sin_port = htons(3050);
            servidor.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(s, reinterpret_cast<sockaddr *>(&servidor), sizeof servidor) != 0) {
                ::close(c);
                ::close(s);
                continue;
            }
            // bombeia takes over both sockets and closes them. std::cref is needed because
            // std::thread copies its arguments and an atomic cannot be copied.
            pares.emplace_back(bombeia, c, s, std::cref(m_fim));
        }
        for (std::thread &t : pares)
            t.join();
        ::close(m_escuta);
    });
}

Rele::~Rele()
{
    m_fim = true;
    // Not joinable when the constructor gave up before starting the thread.
    if (m_thread.joinable())
        m_thread.join();
}

// A new namespace starts with its loopback interface down, so it is brought up here; the shell
// inherits the namespace from the calling thread.
bool redePropria()
{
    // std::system, not QProcess: this runs in a forked child.
    return ::unshare(CLONE_NEWNET) == 0 && std::system("ip link set lo up >/dev/null 2>&1") == 0;
}

// Only ping goes unanswered; TCP connections still work.
bool HostIsolado::silencia()
{
    return m_ok && sh(QStringLiteral("ip netns exec %1 sysctl -w net.ipv4.icmp_echo_ignore_all=1").arg(m_ns)) == 0;
}

// The /32 route is more specific than the /30 of the link and so wins: packets still arrive, but
// replies are discarded.
bool HostIsolado::emudece()
{
    // Every answer to this machine's address goes nowhere.
    return m_ok && sh(QStringLiteral("ip netns exec %1 ip route add blackhole %2/32").arg(m_ns, m_local)) == 0;
}

// Only TCP from this source port is affected, so ping and other ports keep answering.
bool HostIsolado::calaPorta(int porta)
{
    // Whatever leaves the port (a SYN-ACK, a refusal) is dropped.
    return m_ok
           && sh(QStringLiteral("ip netns exec %1 ip rule add ipproto tcp sport %2 blackhole").arg(m_ns).arg(porta)) == 0;
}

bool HostIsolado::derruba()
{
    return m_ok && sh(QStringLiteral("ip netns exec %1 ip link set %2 down").arg(m_ns, m_vb)) == 0;
}

// The IPv4 address survived the link going down, so it need not be added again.
bool HostIsolado::levanta()
{
    return m_ok && sh(QStringLiteral("ip netns exec %1 ip link set %2 up").arg(m_ns, m_vb)) == 0;
}

bool HostIsolado::rele(int porta)
{
    if (!m_ok)
        return false;
    // The listening socket is made inside the namespace by a thread that
    // enters it and comes back; connections to the server are made outside.
    const int aqui = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int la = ::open(QStringLiteral("/run/netns/%1").arg(m_ns).toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (aqui < 0 || la < 0)
        return false;
    int escuta = -1;
    // setns changes only the calling thread, so the rest of the process stays where it is. A
    // socket belongs to the namespace it was created in, which is why it can be used from outside
    // later; the join makes escuta ready to read.
    std::thread([&] {
        if (::setns(la, CLONE_NEWNET) != 0)
            return;
        escuta = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int um = 1;
        ::setsockopt(escuta, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(porta));
        ::inet_pton(AF_INET, m_ip.toLatin1().constData(), &a.sin_addr);
        if (::bind(escuta, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(escuta, 16) != 0) {
            ::close(escuta);
            escuta = -1;
        }
        ::setns(aqui, CLONE_NEWNET);
    }).join();
    ::close(aqui);
    ::close(la);
    if (escuta < 0)
        return false;
    m_escuta = escuta;
    m_threads.emplace_back([this, porta] {
        std::vector<std::thread> pares;
        pollfd p{m_escuta, POLLIN, 0};
        while (!m_fim) {
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const int c = ::accept4(m_escuta, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            // Connects to the same port number on loopback that the relay listens on, unlike Rele,
            // which uses a fixed one.
            a.sin_port = htons(uint16_t(porta));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
                ::close(c);
                ::close(s);
                continue;
            }
            pares.emplace_back(bombeia, c, s, std::cref(m_fim));
        }
        for (std::thread &t : pares)
            t.join();
        ::close(m_escuta);
    });
    return true;
}

} // namespace teste
