// ICMP echo over IPv4 (ICMP) and IPv6 (ICMPv6): one request, one answer or
// none.
//
// The request carries 32 bytes of data with a time-to-live (hop limit) of
// 128. It goes out through an unprivileged ICMP datagram socket where the
// system allows it, else through a raw socket (which needs privileges).
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace plataforma::icmp {

// An IPv4 or IPv6 address, its bytes in network order.
struct Endereco {
    bool v6 = false;
    unsigned char bytes[16] = {};   // 4 for IPv4
    std::uint32_t escopo = 0;       // IPv6 zone ("fe80::1%eth0"), 0 when none
};

// The address written as numbers: four for IPv4 ("127.0.0.1"), IPv6 as
// written without brackets ("::1", "fe80::1%eth0"); false for anything else.
bool numerico(const char *texto, Endereco *endereco);

// The first address of a name from the system's resolver: an IPv4 one when
// it has one, else an IPv6 one. It may take long: callers that must not
// wait run it on a thread of its own.
bool resolve(const char *nome, Endereco *endereco);

// One echo request and its answer.
class Eco {
public:
    Eco() = default;
    ~Eco();
    Eco(const Eco &) = delete;
    Eco &operator=(const Eco &) = delete;

    // Opens the socket and sends the request. False when it cannot: feito()
    // is then true, and semSocket() tells whether no socket could be opened.
    bool envia(const Endereco &destino);

    // An answer came, or an ICMP error for the request, or the socket failed.
    bool feito() const { return m_feito; }
    // Milliseconds from the request to its reply; -1 while none came.
    int ms() const { return m_ms; }
    // No ICMP socket could be opened: errno of the datagram try and of the
    // raw try.
    bool semSocket() const { return m_erroDatagrama != 0; }
    int erroDatagrama() const { return m_erroDatagrama; }
    int erroBruto() const { return m_erroBruto; }

private:
    friend int aguarda(const std::vector<Eco *> &ecos, int ms);
    void le(short eventos);

    int m_fd = -1;
    bool m_datagrama = true;
    bool m_feito = false;
    int m_ms = -1;
    int m_erroDatagrama = 0, m_erroBruto = 0;
    Endereco m_destino;
    std::uint16_t m_id = 0, m_seq = 0;
    unsigned char m_pedido[8 + 32] = {};
    std::chrono::steady_clock::time_point m_enviado;
};

// Waits at most ms for the requests of ecos (sent, not yet feito) and reads
// what came. Gives the number of requests that had something, 0 when the
// time ran out or the wait was interrupted, -1 when the wait itself failed.
// With no request it only waits.
int aguarda(const std::vector<Eco *> &ecos, int ms);

} // namespace plataforma::icmp
