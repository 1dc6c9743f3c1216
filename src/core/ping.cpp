#include "core/ping.h"
#include "core/operador.h"
#include "db/db.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <linux/errqueue.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace sinc {
namespace ping {

namespace {

using Relogio = std::chrono::steady_clock;

constexpr int kDados = 32;
constexpr int kTtl = 128;
constexpr int kFatiaMs = 20;

std::atomic<unsigned> g_sequencia{0};
std::atomic<bool> g_semSocketDito{false};

int restanteMs(Relogio::time_point limite)
{
    auto r = std::chrono::duration_cast<std::chrono::milliseconds>(limite - Relogio::now()).count();
    return r < 0 ? 0 : static_cast<int>(r);
}

// Resolution runs on a worker so a slow resolver never freezes the window
// beyond the ping's own time-out; a late answer is simply dropped.
struct Resolucao {
    std::mutex m;
    std::condition_variable cv;
    bool pronto = false;
    bool achou = false;
    in_addr endereco{};
};

uint16_t somaVerificacao(const unsigned char *p, size_t n)
{
    uint32_t soma = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        soma += (uint32_t(p[i]) << 8) | p[i + 1];
    if (n & 1)
        soma += uint32_t(p[n - 1]) << 8;
    while (soma >> 16)
        soma = (soma & 0xffff) + (soma >> 16);
    return static_cast<uint16_t>(~soma & 0xffff);
}

struct Pedido {
    unsigned char bytes[8 + kDados];
    uint16_t id;
    uint16_t seq;
};

void montaPedido(Pedido &pd)
{
    std::memset(pd.bytes, 0, sizeof pd.bytes);
    pd.bytes[0] = ICMP_ECHO;
    pd.bytes[1] = 0;
    pd.bytes[4] = pd.id >> 8;
    pd.bytes[5] = pd.id & 0xff;
    pd.bytes[6] = pd.seq >> 8;
    pd.bytes[7] = pd.seq & 0xff;
    for (int i = 0; i < kDados; ++i)
        pd.bytes[8 + i] = static_cast<unsigned char>('a' + i % 23);
    uint16_t c = somaVerificacao(pd.bytes, sizeof pd.bytes);
    pd.bytes[2] = c >> 8;
    pd.bytes[3] = c & 0xff;
}

uint16_t le16(const unsigned char *p) { return uint16_t((p[0] << 8) | p[1]); }

enum class Veredito { Ignora, Resposta, Erro };

// icmp points at an ICMP message of n bytes. For datagram sockets the kernel
// has already matched the identifier and may have rewritten it.
Veredito examina(const unsigned char *icmp, size_t n, const Pedido &pd, bool conferirId)
{
    if (n < 8)
        return Veredito::Ignora;
    const int tipo = icmp[0];
    if (tipo == ICMP_ECHOREPLY) {
        if (conferirId && le16(icmp + 4) != pd.id)
            return Veredito::Ignora;
        if (le16(icmp + 6) != pd.seq)
            return Veredito::Ignora;
        if (n < 8 + size_t(kDados) || std::memcmp(icmp + 8, pd.bytes + 8, kDados) != 0)
            return Veredito::Ignora;
        return Veredito::Resposta;
    }
    if (tipo == ICMP_DEST_UNREACH || tipo == ICMP_TIME_EXCEEDED || tipo == ICMP_PARAMETERPROB
        || tipo == ICMP_SOURCE_QUENCH || tipo == ICMP_REDIRECT) {
        // The error carries our original IP header and the first 8 bytes of our request.
        const unsigned char *ip = icmp + 8;
        if (n < 8 + 20)
            return Veredito::Ignora;
        size_t ihl = size_t(ip[0] & 0x0f) * 4;
        if (ihl < 20 || n < 8 + ihl + 8 || ip[9] != IPPROTO_ICMP)
            return Veredito::Ignora;
        const unsigned char *orig = ip + ihl;
        if (orig[0] != ICMP_ECHO || le16(orig + 6) != pd.seq)
            return Veredito::Ignora;
        if (conferirId && le16(orig + 4) != pd.id)
            return Veredito::Ignora;
        return Veredito::Erro;
    }
    return Veredito::Ignora;
}

QString textoErrno(int e)
{
    return QString::fromLocal8Bit(strerror(e));
}

// One echo request in flight.
struct Sonda {
    int fd = -1;
    bool datagrama = true;
    bool feito = false;
    Pedido pd{};
    in_addr destino{};
    Relogio::time_point enviado;
    Resposta res;

    Sonda() = default;
    Sonda(const Sonda &) = delete;
    Sonda &operator=(const Sonda &) = delete;
    ~Sonda()
    {
        if (fd >= 0)
            ::close(fd);
    }

    // Opens the socket and sends the request; false (feito) when it cannot.
    void envia()
    {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd < 0) {
            const int errDatagrama = errno;
            datagrama = false;
            fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
            if (fd < 0) {
                const int errRaw = errno;
                res.semSocket = QStringLiteral("socket ICMP de datagrama: %1; socket ICMP bruto: %2")
                                    .arg(textoErrno(errDatagrama), textoErrno(errRaw));
                feito = true;
                return;
            }
        }
        int ttl = kTtl;
        ::setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
        if (datagrama) {
            // Report ICMP errors (unreachable, time exceeded) at once instead of
            // waiting for the time-out.
            int um = 1;
            ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &um, sizeof um);
        }
        const unsigned n = g_sequencia.fetch_add(1);
        pd.id = static_cast<uint16_t>((::getpid() ^ (n >> 16)) & 0xffff);
        pd.seq = static_cast<uint16_t>(n & 0xffff);
        montaPedido(pd);
        sockaddr_in para{};
        para.sin_family = AF_INET;
        para.sin_addr = destino;
        enviado = Relogio::now();
        if (::sendto(fd, pd.bytes, sizeof pd.bytes, 0, reinterpret_cast<sockaddr *>(&para), sizeof para)
            != ssize_t(sizeof pd.bytes))
            feito = true;
    }

    // Reads what the socket has; feito once the answer (or an error) came.
    void le(short revents)
    {
        unsigned char buf[2048];
        if (revents & POLLERR) {
            // An ICMP error for our request (datagram socket): no reply will come.
            msghdr mh{};
            char controle[512];
            iovec iov{buf, sizeof buf};
            mh.msg_iov = &iov;
            mh.msg_iovlen = 1;
            mh.msg_control = controle;
            mh.msg_controllen = sizeof controle;
            ::recvmsg(fd, &mh, MSG_ERRQUEUE | MSG_DONTWAIT);
            feito = true;
            return;
        }
        for (;;) {
            sockaddr_in de{};
            socklen_t tam = sizeof de;
            ssize_t lidos = ::recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&de), &tam);
            if (lidos < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    feito = true;
                return;
            }
            const unsigned char *icmp = buf;
            size_t tamIcmp = size_t(lidos);
            if (!datagrama) {
                // Raw sockets deliver the IP header too, and every ICMP message
                // of the machine (our own request on loopback included).
                if (tamIcmp < 20)
                    continue;
                size_t ihl = size_t(buf[0] & 0x0f) * 4;
                if (ihl < 20 || tamIcmp < ihl)
                    continue;
                icmp += ihl;
                tamIcmp -= ihl;
            }
            Veredito v = examina(icmp, tamIcmp, pd, !datagrama);
            if (v == Veredito::Resposta && de.sin_addr.s_addr == destino.s_addr) {
                res.ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              Relogio::now() - enviado).count());
                feito = true;
                return;
            }
            if (v == Veredito::Erro) {
                feito = true;
                return;
            }
        }
    }
};

} // namespace

std::vector<Resposta> ecos(const QStringList &hosts, int timeoutMs, const std::function<void()> &espera)
{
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
        if (host.isEmpty() || db::isReservedInvalidName(host) || nome.contains('\0')) {
            sondas[i]->feito = true;
            continue;
        }
        if (inet_pton(AF_INET, nome.constData(), &sondas[i]->destino) == 1)
            continue;
        auto r = std::make_shared<Resolucao>();
        nomes[i] = r;
        std::thread([r, nome] {
            addrinfo dicas{};
            dicas.ai_family = AF_INET;
            dicas.ai_socktype = SOCK_RAW;
            addrinfo *lista = nullptr;
            bool achou = false;
            in_addr a{};
            if (getaddrinfo(nome.constData(), nullptr, &dicas, &lista) == 0) {
                for (addrinfo *p = lista; p; p = p->ai_next) {
                    if (p->ai_family == AF_INET && p->ai_addr) {
                        a = reinterpret_cast<sockaddr_in *>(p->ai_addr)->sin_addr;
                        achou = true;
                        break;
                    }
                }
                freeaddrinfo(lista);
            }
            std::lock_guard<std::mutex> g(r->m);
            r->achou = achou;
            r->endereco = a;
            r->pronto = true;
            r->cv.notify_all();
        }).detach();
    }
    for (size_t i = 0; i < n; ++i)
        if (!nomes[i] && !sondas[i]->feito)
            sondas[i]->envia();

    for (;;) {
        // Names that resolved meanwhile send their request now.
        std::vector<pollfd> p;
        std::vector<size_t> quem;
        bool pendente = false;
        for (size_t i = 0; i < n; ++i) {
            Sonda &s = *sondas[i];
            if (s.feito)
                continue;
            if (nomes[i]) {
                std::lock_guard<std::mutex> g(nomes[i]->m);
                if (!nomes[i]->pronto) {
                    pendente = true;
                    continue;
                }
                const bool achou = nomes[i]->achou;
                s.destino = nomes[i]->endereco;
                nomes[i].reset();
                if (!achou) {
                    s.feito = true;
                    continue;
                }
                s.envia();
                if (s.feito)
                    continue;
            }
            p.push_back({s.fd, POLLIN, 0});
            quem.push_back(i);
        }
        if (p.empty() && !pendente)
            break;
        const int resta = restanteMs(limite);
        if (resta == 0)
            break;
        const int r = ::poll(p.data(), nfds_t(p.size()), std::min(kFatiaMs, resta));
        if (r < 0 && errno != EINTR)
            break;
        if (r > 0) {
            for (size_t k = 0; k < p.size(); ++k)
                if (p[k].revents)
                    sondas[quem[k]]->le(p[k].revents);
            continue;   // keep reading without pumping in between
        }
        if (espera)
            espera();
    }
    std::vector<Resposta> res(n);
    for (size_t i = 0; i < n; ++i)
        res[i] = sondas[i]->res;
    return res;
}

Resposta eco(const QString &host, int timeoutMs, const std::function<void()> &espera)
{
    return ecos({host}, timeoutMs, espera).front();
}

void relata(Operador &op, const QString &host, const Resposta &r)
{
    if (!r.semSocket.isEmpty() && !g_semSocketDito.exchange(true)) {
        op.logFim(Log::Eventos,
                  QStringLiteral("Ping indisponível neste computador (sem permissão para ICMP): ")
                      + r.semSocket);
    }
    op.logFim(Log::Eventos, (r.ms >= 0 ? QStringLiteral("SUCESSO ao pingar: ")
                                       : QStringLiteral("Falha ao pingar: "))
                                + host);
}

bool pinga(Operador &op, const QString &host, int timeoutMs)
{
    const Resposta r = eco(host, timeoutMs, [&op] { op.bombeia(); });
    relata(op, host, r);
    op.bombeia();
    return r.ms >= 0;
}

} // namespace ping

} // namespace sinc
