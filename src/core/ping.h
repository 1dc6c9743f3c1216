// ICMP echo: one request, one answer or none.
//
// The request carries 32 bytes of data with a time-to-live of 128. It goes out
// through an unprivileged ICMP datagram socket where the system allows it
// (net.ipv4.ping_group_range), else through a raw socket (needs root or
// CAP_NET_RAW); an IPv6 address gets an ICMPv6 echo under the same rules.
// Names are resolved with getaddrinfo (IPv4 when the name has an IPv4
// address, else IPv6); names under the reserved ".invalid" domain never
// resolve and are not sent to the resolver.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>
#include <functional>

namespace sinc {

class Operador;

namespace ping {

struct Resposta {
    // Reply time in milliseconds, or -1 when no valid reply came (time-out,
    // unreachable, name not resolved, error reply, no socket).
    int ms = -1;
    // Set when no ICMP socket could be opened at all: why (system text).
    QString semSocket;
};

// Sends one echo request to host and waits at most timeoutMs for its reply.
// While waiting, espera (when set) is called every few milliseconds so a window
// stays alive.
Resposta eco(const QString &host, int timeoutMs, const std::function<void()> &espera = {});

// One echo request to each host, all sent at once; waits at most timeoutMs in
// all. The answers come in the order of hosts.
std::vector<Resposta> ecos(const QStringList &hosts, int timeoutMs, const std::function<void()> &espera = {});

// The event-log line of one answer, as pinga writes it.
void relata(Operador &op, const QString &host, const Resposta &r);

// The host ping of the main window: eco, then one plain line at the bottom of
// the event log ("SUCESSO ao pingar: " or "Falha ao pingar: " and the host),
// then one pump. When no ICMP socket can be opened the event log says why,
// once per run, before the first failure line. Returns true when the host
// answered.
bool pinga(Operador &op, const QString &host, int timeoutMs);

} // namespace ping
} // namespace sinc
