#include "platform/icmp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/errqueue.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

namespace plataforma::icmp {

namespace {

constexpr int kDados = 32;
constexpr int kTtl = 128;

std::atomic<unsigned> g_sequencia{0};

std::uint16_t somaVerificacao(const unsigned char *p, size_t n)
{
    std::uint32_t soma = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        soma += (std::uint32_t(p[i]) << 8) | p[i + 1];
    if (n & 1)
        soma += std::uint32_t(p[n - 1]) << 8;
    while (soma >> 16)
        soma = (soma & 0xffff) + (soma >> 16);
    return static_cast<std::uint16_t>(~soma & 0xffff);
}

void montaPedido(unsigned char (&bytes)[8 + kDados], std::uint16_t id, std::uint16_t seq)
{
    std::memset(bytes, 0, sizeof bytes);
    bytes[0] = ICMP_ECHO;
    bytes[1] = 0;
    bytes[4] = id >> 8;
    bytes[5] = id & 0xff;
    bytes[6] = seq >> 8;
    bytes[7] = seq & 0xff;
    for (int i = 0; i < kDados; ++i)
        bytes[8 + i] = static_cast<unsigned char>('a' + i % 23);
    const std::uint16_t c = somaVerificacao(bytes, sizeof bytes);
    bytes[2] = c >> 8;
    bytes[3] = c & 0xff;
}

std::uint16_t le16(const unsigned char *p) { return std::uint16_t((p[0] << 8) | p[1]); }

enum class Veredito { Ignora, Resposta, Erro };

// icmp points at an ICMP message of n bytes. For datagram sockets the kernel
// has already matched the identifier and may have rewritten it.
Veredito examina(const unsigned char *icmp, size_t n, const unsigned char *pedido, std::uint16_t id,
                 std::uint16_t seq, bool conferirId)
{
    if (n < 8)
        return Veredito::Ignora;
    const int tipo = icmp[0];
    if (tipo == ICMP_ECHOREPLY) {
        if (conferirId && le16(icmp + 4) != id)
            return Veredito::Ignora;
        if (le16(icmp + 6) != seq)
            return Veredito::Ignora;
        if (n < 8 + size_t(kDados) || std::memcmp(icmp + 8, pedido + 8, kDados) != 0)
            return Veredito::Ignora;
        return Veredito::Resposta;
    }
    if (tipo == ICMP_DEST_UNREACH || tipo == ICMP_TIME_EXCEEDED || tipo == ICMP_PARAMETERPROB
        || tipo == ICMP_SOURCE_QUENCH || tipo == ICMP_REDIRECT) {
        // The error carries our original IP header and the first 8 bytes of our request.
        const unsigned char *ip = icmp + 8;
        if (n < 8 + 20)
            return Veredito::Ignora;
        const size_t ihl = size_t(ip[0] & 0x0f) * 4;
        if (ihl < 20 || n < 8 + ihl + 8 || ip[9] != IPPROTO_ICMP)
            return Veredito::Ignora;
        const unsigned char *orig = ip + ihl;
        if (orig[0] != ICMP_ECHO || le16(orig + 6) != seq)
            return Veredito::Ignora;
        if (conferirId && le16(orig + 4) != id)
            return Veredito::Ignora;
        return Veredito::Erro;
    }
    return Veredito::Ignora;
}

} // namespace

bool numerico(const char *texto, Ipv4 *endereco)
{
    in_addr a{};
    if (inet_pton(AF_INET, texto, &a) != 1)
        return false;
    *endereco = a.s_addr;
    return true;
}

bool resolve(const char *nome, Ipv4 *endereco)
{
    addrinfo dicas{};
    dicas.ai_family = AF_INET;
    dicas.ai_socktype = SOCK_RAW;
    addrinfo *lista = nullptr;
    if (getaddrinfo(nome, nullptr, &dicas, &lista) != 0)
        return false;
    bool achou = false;
    for (addrinfo *p = lista; p; p = p->ai_next) {
        if (p->ai_family == AF_INET && p->ai_addr) {
            *endereco = reinterpret_cast<sockaddr_in *>(p->ai_addr)->sin_addr.s_addr;
            achou = true;
            break;
        }
    }
    freeaddrinfo(lista);
    return achou;
}

Eco::~Eco()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool Eco::envia(Ipv4 destino)
{
    m_destino = destino;
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (m_fd < 0) {
        const int errDatagrama = errno;
        m_datagrama = false;
        m_fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (m_fd < 0) {
            m_erroBruto = errno;
            m_erroDatagrama = errDatagrama;
            m_feito = true;
            return false;
        }
    }
    int ttl = kTtl;
    ::setsockopt(m_fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
    if (m_datagrama) {
        // Report ICMP errors (unreachable, time exceeded) at once instead of
        // waiting for the time-out.
        int um = 1;
        ::setsockopt(m_fd, IPPROTO_IP, IP_RECVERR, &um, sizeof um);
    }
    const unsigned n = g_sequencia.fetch_add(1);
    m_id = static_cast<std::uint16_t>((unsigned(::getpid()) ^ (n >> 16)) & 0xffff);
    m_seq = static_cast<std::uint16_t>(n & 0xffff);
    montaPedido(m_pedido, m_id, m_seq);
    sockaddr_in para{};
    para.sin_family = AF_INET;
    para.sin_addr.s_addr = destino;
    m_enviado = std::chrono::steady_clock::now();
    if (::sendto(m_fd, m_pedido, sizeof m_pedido, 0, reinterpret_cast<sockaddr *>(&para), sizeof para)
        != ssize_t(sizeof m_pedido)) {
        m_feito = true;
        return false;
    }
    return true;
}

// Reads what the socket has; feito once the answer (or an error) came.
void Eco::le(short eventos)
{
    unsigned char buf[2048];
    if (eventos & POLLERR) {
        // An ICMP error for our request (datagram socket): no reply will come.
        msghdr mh{};
        char controle[512];
        iovec iov{buf, sizeof buf};
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        mh.msg_control = controle;
        mh.msg_controllen = sizeof controle;
        ::recvmsg(m_fd, &mh, MSG_ERRQUEUE | MSG_DONTWAIT);
        m_feito = true;
        return;
    }
    for (;;) {
        sockaddr_in de{};
        socklen_t tam = sizeof de;
        const ssize_t lidos = ::recvfrom(m_fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&de), &tam);
        if (lidos < 0) {
            const int e = errno;
            if (e != EAGAIN && e != EWOULDBLOCK && e != EINTR)
                m_feito = true;
            return;
        }
        const unsigned char *icmp = buf;
        size_t tamIcmp = size_t(lidos);
        if (!m_datagrama) {
            // Raw sockets deliver the IP header too, and every ICMP message
            // of the machine (our own request on loopback included).
            if (tamIcmp < 20)
                continue;
            const size_t ihl = size_t(buf[0] & 0x0f) * 4;
            if (ihl < 20 || tamIcmp < ihl)
                continue;
            icmp += ihl;
            tamIcmp -= ihl;
        }
        const Veredito v = examina(icmp, tamIcmp, m_pedido, m_id, m_seq, !m_datagrama);
        if (v == Veredito::Resposta && de.sin_addr.s_addr == m_destino) {
            m_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - m_enviado).count());
            m_feito = true;
            return;
        }
        if (v == Veredito::Erro) {
            m_feito = true;
            return;
        }
    }
}

int aguarda(const std::vector<Eco *> &ecos, int ms)
{
    std::vector<pollfd> p;
    std::vector<Eco *> quem;
    for (Eco *e : ecos)
        if (!e->m_feito && e->m_fd >= 0) {
            p.push_back({e->m_fd, POLLIN, 0});
            quem.push_back(e);
        }
    const int r = ::poll(p.data(), nfds_t(p.size()), ms < 0 ? 0 : ms);
    if (r < 0)
        return errno == EINTR ? 0 : -1;
    for (size_t k = 0; k < p.size(); ++k)
        if (p[k].revents)
            quem[k]->le(p[k].revents);
    return r;
}

} // namespace plataforma::icmp
