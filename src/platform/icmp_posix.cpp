/*
 * Sends ICMP echo requests and decides which incoming messages answer them. Eco::envia opens a
 * socket, builds the packet and notes the time; aguarda then polls the sockets of several requests
 * together and passes the events of each to Eco::le, which parses the messages and marks the
 * request finished. What le must check depends on the socket: a datagram socket gets its own
 * traffic from the kernel, while a raw one needs the identifier compared too. Requests share only
 * a counter, from which identifiers and sequence numbers are made.
 */
#include "platform/icmp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/errqueue.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/icmp6.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

namespace plataforma::icmp {

namespace {

constexpr int kDados = 32;
constexpr int kTtl = 128;

// Atomic, so that requests sent from different threads still draw different numbers.
std::atomic<unsigned> g_sequencia{0};

// The Internet checksum: 16-bit big-endian words added up, carries folded back, result inverted.
// An odd last byte counts as the high half of a word: 01 02 03 gives 0x0102 + 0x0300 = 0x0402,
// inverted 0xfbfd.
std::uint16_t somaVerificacao(const unsigned char *p, size_t n)
{
    std::uint32_t soma = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        soma += (std::uint32_t(p[i]) << 8) | p[i + 1];
    if (n & 1)
        soma += std::uint32_t(p[n - 1]) << 8;
    // Carries go back into the low 16 bits until none is left: 0x10001 becomes 0x0001 + 1 =
    // 0x0002.
    while (soma >> 16)
        soma = (soma & 0xffff) + (soma >> 16);
    return static_cast<std::uint16_t>(~soma & 0xffff);
}

void montaPedido(unsigned char (&bytes)[8 + kDados], std::uint16_t id, std::uint16_t seq, bool v6)
{
    // The checksum bytes 2 and 3 must be zero while the sum is taken, and the sum is written into
    // them last.
    std::memset(bytes, 0, sizeof bytes);
    bytes[0] = v6 ? ICMP6_ECHO_REQUEST : ICMP_ECHO;
    bytes[1] = 0;
    bytes[4] = id >> 8;
    bytes[5] = id & 0xff;
    bytes[6] = seq >> 8;
    bytes[7] = seq & 0xff;
    // The data runs from 'a' to 'w' (23 letters) and starts again, so the 32 bytes end with
    // "abcdefghi". respostaConfere compares them with the reply.
    for (int i = 0; i < kDados; ++i)
        bytes[8 + i] = static_cast<unsigned char>('a' + i % 23);
    if (v6)
        return;   // the kernel sums ICMPv6 itself (the sum covers the addresses)
    const std::uint16_t c = somaVerificacao(bytes, sizeof bytes);
    bytes[2] = c >> 8;
    bytes[3] = c & 0xff;
}

std::uint16_t le16(const unsigned char *p) { return std::uint16_t((p[0] << 8) | p[1]); }

enum class Veredito { Ignora, Resposta, Erro };

// Reads the header up to byte 7 before it looks at n, so callers must have made sure of 8 bytes. A
// reply cut short or with other data does not count.
bool respostaConfere(const unsigned char *icmp, size_t n, const unsigned char *pedido, std::uint16_t id,
                     std::uint16_t seq, bool conferirId)
{
    if (conferirId && le16(icmp + 4) != id)
        return false;
    if (le16(icmp + 6) != seq)
        return false;
    return n >= 8 + size_t(kDados) && std::memcmp(icmp + 8, pedido + 8, kDados) == 0;
}

// orig points at the first bytes of a request that an error message carries.
bool pedidoConfere(const unsigned char *orig, int tipoEco, std::uint16_t id, std::uint16_t seq, bool conferirId)
{
    // Only type, sequence and, where asked, identifier are compared: an error message is sure to
    // carry no more than the first 8 bytes of the request, so the data cannot be relied on.
    if (orig[0] != tipoEco || le16(orig + 6) != seq)
        return false;
    return !conferirId || le16(orig + 4) == id;
}

// icmp points at an ICMP message of n bytes. For datagram sockets the kernel
// has already matched the identifier and may have rewritten it.
Veredito examina(const unsigned char *icmp, size_t n, const unsigned char *pedido, std::uint16_t id,
                 std::uint16_t seq, bool conferirId)
{
    if (n < 8)
        return Veredito::Ignora;
    const int tipo = icmp[0];
    if (tipo == ICMP_ECHOREPLY)
        return respostaConfere(icmp, n, pedido, id, seq, conferirId) ? Veredito::Resposta : Veredito::Ignora;
    if (tipo == ICMP_DEST_UNREACH || tipo == ICMP_TIME_EXCEEDED || tipo == ICMP_PARAMETERPROB
        || tipo == ICMP_SOURCE_QUENCH || tipo == ICMP_REDIRECT) {
        // The error carries our original IP header and the first 8 bytes of our request.
        const unsigned char *ip = icmp + 8;
        if (n < 8 + 20)
            return Veredito::Ignora;
        // The low half of the first IP byte counts 32-bit words: 0x45 gives 5 * 4 = 20 bytes. The
        // message must then hold 8 + 20 + 8 = 36 bytes for pedidoConfere to read the quoted
        // request.
        const size_t ihl = size_t(ip[0] & 0x0f) * 4;
        if (ihl < 20 || n < 8 + ihl + 8 || ip[9] != IPPROTO_ICMP)
            return Veredito::Ignora;
        return pedidoConfere(ip + ihl, ICMP_ECHO, id, seq, conferirId) ? Veredito::Erro : Veredito::Ignora;
    }
    return Veredito::Ignora;
}

// The same for ICMPv6 (no IP header in front of it on either socket).
Veredito examina6(const unsigned char *icmp, size_t n, const unsigned char *pedido, std::uint16_t id,
                  std::uint16_t seq, bool conferirId)
{
    if (n < 8)
        return Veredito::Ignora;
    const int tipo = icmp[0];
    if (tipo == ICMP6_ECHO_REPLY)
        return respostaConfere(icmp, n, pedido, id, seq, conferirId) ? Veredito::Resposta : Veredito::Ignora;
    if (tipo == ICMP6_DST_UNREACH || tipo == ICMP6_PACKET_TOO_BIG || tipo == ICMP6_TIME_EXCEEDED
        || tipo == ICMP6_PARAM_PROB) {
        // Our original IPv6 header (40 bytes), then our request.
        constexpr size_t kIp6 = 40;
        const unsigned char *ip = icmp + 8;
        // Byte 6 of the IPv6 header names what follows it. The quoted request is looked for right
        // after the 40 bytes, so at least 8 + 40 + 8 = 56 are needed.
        if (n < 8 + kIp6 + 8 || ip[6] != IPPROTO_ICMPV6)
            return Veredito::Ignora;
        return pedidoConfere(ip + kIp6, ICMP6_ECHO_REQUEST, id, seq, conferirId) ? Veredito::Erro : Veredito::Ignora;
    }
    return Veredito::Ignora;
}

// Compares family and address bytes only; the IPv6 zone plays no part.
bool mesmoEndereco(const sockaddr_storage &de, const Endereco &e)
{
    if (e.v6)
        return de.ss_family == AF_INET6
               && std::memcmp(&reinterpret_cast<const sockaddr_in6 &>(de).sin6_addr, e.bytes, 16) == 0;
    return de.ss_family == AF_INET
           && std::memcmp(&reinterpret_cast<const sockaddr_in &>(de).sin_addr, e.bytes, 4) == 0;
}

// Copies the address out of a socket structure, which lets the caller free the resolver's list
// afterwards. Another family gives false and leaves *e zeroed.
bool deEndereco(const sockaddr *a, Endereco *e)
{
    *e = Endereco{};
    if (a->sa_family == AF_INET) {
        std::memcpy(e->bytes, &reinterpret_cast<const sockaddr_in *>(a)->sin_addr, 4);
        return true;
    }
    if (a->sa_family == AF_INET6) {
        const auto *a6 = reinterpret_cast<const sockaddr_in6 *>(a);
        e->v6 = true;
        std::memcpy(e->bytes, &a6->sin6_addr, 16);
        e->escopo = a6->sin6_scope_id;
        return true;
    }
    return false;
}

} // namespace

bool numerico(const char *texto, Endereco *endereco)
{
    *endereco = Endereco{};
    if (inet_pton(AF_INET, texto, endereco->bytes) == 1)
        return true;
    if (inet_pton(AF_INET6, texto, endereco->bytes) == 1) {
        endereco->v6 = true;
        return true;
    }
    if (!std::strchr(texto, '%'))
        return false;
    // A zone ("fe80::1%eth0") only the resolver's numeric form reads.
    addrinfo dicas{};
    dicas.ai_family = AF_INET6;
    // Numbers only: a text that is a name fails here instead of starting a lookup that could
    // block.
    dicas.ai_flags = AI_NUMERICHOST;
    addrinfo *lista = nullptr;
    if (getaddrinfo(texto, nullptr, &dicas, &lista) != 0)
        return false;
    const bool ok = lista && lista->ai_addr && deEndereco(lista->ai_addr, endereco);
    freeaddrinfo(lista);
    return ok;
}

bool resolve(const char *nome, Endereco *endereco)
{
    addrinfo dicas{};
    dicas.ai_family = AF_UNSPEC;
    // Naming one socket type keeps the resolver from listing the same address once per type.
    dicas.ai_socktype = SOCK_RAW;
    addrinfo *lista = nullptr;
    if (getaddrinfo(nome, nullptr, &dicas, &lista) != 0)
        return false;
    // The first IPv4 address ends the search; an IPv6 one is only kept meanwhile. For the list
    // v6-A, v6-B, v4-C the choice is v4-C, and without v4-C it is v6-A.
    const addrinfo *escolhido = nullptr;
    for (const addrinfo *p = lista; p; p = p->ai_next) {
        if (!p->ai_addr)
            continue;
        if (p->ai_family == AF_INET) {
            escolhido = p;
            break;
        }
        if (p->ai_family == AF_INET6 && !escolhido)
            escolhido = p;
    }
    const bool achou = escolhido && deEndereco(escolhido->ai_addr, endereco);
    freeaddrinfo(lista);
    return achou;
}

Eco::~Eco()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool Eco::envia(const Endereco &destino)
{
    m_destino = destino;
    const int familia = destino.v6 ? AF_INET6 : AF_INET;
    const int protocolo = destino.v6 ? int(IPPROTO_ICMPV6) : int(IPPROTO_ICMP);
    m_fd = ::socket(familia, SOCK_DGRAM | SOCK_CLOEXEC, protocolo);
    if (m_fd < 0) {
        // Saved at once, since the raw try overwrites errno. It reaches m_erroDatagrama only when
        // both tries fail, because semSocket() reads a nonzero value there as "no socket".
        const int errDatagrama = errno;
        m_datagrama = false;
        m_fd = ::socket(familia, SOCK_RAW | SOCK_CLOEXEC, protocolo);
        if (m_fd < 0) {
            m_erroBruto = errno;
            m_erroDatagrama = errDatagrama;
            m_feito = true;
            return false;
        }
    }
    int ttl = kTtl;
    int um = 1;
    if (destino.v6) {
        ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &ttl, sizeof ttl);
        if (m_datagrama)
            ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_RECVERR, &um, sizeof um);
    } else {
        ::setsockopt(m_fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
        // Report ICMP errors (unreachable, time exceeded) at once instead of
        // waiting for the time-out.
        if (m_datagrama)
            ::setsockopt(m_fd, IPPROTO_IP, IP_RECVERR, &um, sizeof um);
    }
    // The low 16 bits become the sequence and the high ones alter the identifier, so the pair
    // still changes when the sequence wraps: n = 65537 gives sequence 1 and identifier pid ^ 1.
    const unsigned n = g_sequencia.fetch_add(1);
    m_id = static_cast<std::uint16_t>((unsigned(::getpid()) ^ (n >> 16)) & 0xffff);
    m_seq = static_cast<std::uint16_t>(n & 0xffff);
    montaPedido(m_pedido, m_id, m_seq, destino.v6);
    sockaddr_storage para{};
    socklen_t tamanho = 0;
    if (destino.v6) {
        auto &a = reinterpret_cast<sockaddr_in6 &>(para);
        a.sin6_family = AF_INET6;
        std::memcpy(&a.sin6_addr, destino.bytes, 16);
        a.sin6_scope_id = destino.escopo;
        tamanho = sizeof a;
    } else {
        auto &a = reinterpret_cast<sockaddr_in &>(para);
        a.sin_family = AF_INET;
        std::memcpy(&a.sin_addr, destino.bytes, 4);
        tamanho = sizeof a;
    }
    // Taken before the send, so a reply that comes back at once is not measured from too late a
    // start.
    m_enviado = std::chrono::steady_clock::now();
    // A failed or partial send finishes the request with m_ms still -1 and both socket errors 0,
    // which tells it apart from having no socket.
    if (::sendto(m_fd, m_pedido, sizeof m_pedido, 0, reinterpret_cast<sockaddr *>(&para), tamanho)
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
    // Tested before normal data: the queued error is taken off the socket without being examined,
    // and m_ms stays -1 to show that no reply came.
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
    // Goes through the waiting messages until one settles the request or the socket is empty. An
    // empty or interrupted read leaves it open for the next aguarda.
    for (;;) {
        sockaddr_storage de{};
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
        if (!m_datagrama && !m_destino.v6) {
            // Raw IPv4 sockets deliver the IP header too, and every ICMP
            // message of the machine (our own request on loopback included).
            if (tamIcmp < 20)
                continue;
            // The header length varies with IP options, so the ICMP part is found from it; a
            // length below 20 or beyond what was read discards the packet.
            const size_t ihl = size_t(buf[0] & 0x0f) * 4;
            if (ihl < 20 || tamIcmp < ihl)
                continue;
            icmp += ihl;
            tamIcmp -= ihl;
        }
        // The identifier is checked only on raw sockets, where replies to other programs' requests
        // arrive too.
        const Veredito v = m_destino.v6 ? examina6(icmp, tamIcmp, m_pedido, m_id, m_seq, !m_datagrama)
                                        : examina(icmp, tamIcmp, m_pedido, m_id, m_seq, !m_datagrama);
        // A matching reply from another address is passed over and reading goes on. An error below
        // needs no such test, as a router on the way may be its sender.
        if (v == Veredito::Resposta && mesmoEndereco(de, m_destino)) {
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
    // p and quem grow together, so the result in p[k] belongs to quem[k]. Finished requests and
    // those without a socket are left out.
    std::vector<pollfd> p;
    std::vector<Eco *> quem;
    for (Eco *e : ecos)
        if (!e->m_feito && e->m_fd >= 0) {
            p.push_back({e->m_fd, POLLIN, 0});
            quem.push_back(e);
        }
    // poll takes a negative time as "wait for ever", so it is turned into a check that returns at
    // once.
    const int r = ::poll(p.data(), nfds_t(p.size()), ms < 0 ? 0 : ms);
    if (r < 0)
        return errno == EINTR ? 0 : -1;
    for (size_t k = 0; k < p.size(); ++k)
        if (p[k].revents)
            quem[k]->le(p[k].revents);
    return r;
}

} // namespace plataforma::icmp
