// Hosts of the tests' own: a network namespace joined to this machine by a
// veth pair, whose link a test can take down and up. Only for root; ok() is
// false (with the reason) where namespaces cannot be made.
#pragma once

#include <QString>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace teste {

class HostIsolado {
public:
    // n tells hosts of one process apart (0..49).
    explicit HostIsolado(int n);
    ~HostIsolado();
    HostIsolado(const HostIsolado &) = delete;
    HostIsolado &operator=(const HostIsolado &) = delete;

    bool ok() const { return m_ok; }
    QString motivo() const { return m_motivo; }
    QString ip() const { return m_ip; }          // the host's address, inside the namespace

    // The host stops answering pings (it still takes connections).
    bool silencia();
    // Nothing comes back from the host any more (no echo reply, no answer to
    // a connect, not even a refusal); the link stays up.
    bool emudece();
    // The host still answers pings, but a connect to its port gets no answer
    // at all (nothing listens there otherwise, which is a refusal).
    bool calaPorta(int porta = 3050);
    // Takes the link down (packets are lost, nothing is refused) or up again.
    bool derruba();
    bool levanta();
    // Relays TCP connections to ip():porta to 127.0.0.1:porta (the local
    // Firebird server listens on the loopback only), for as long as the host lives.
    bool rele(int porta = 3050);

private:
    bool m_ok = false;
    QString m_motivo, m_ns, m_va, m_vb, m_ip, m_local;
    std::atomic<bool> m_fim{false};
    int m_escuta = -1;
    std::vector<std::thread> m_threads;
};

// A relay of the tests' own on this machine: listens on a loopback address
// ("127.0.0.1", or "::1", where the local Firebird server does not listen)
// and forwards every connection to the server on 127.0.0.1:3050, for as
// long as it lives. Port 0 takes a free one; a port in use (by another
// relay of this kind) is waited for up to a minute.
class Rele {
public:
    explicit Rele(const QString &endereco, int porta = 0);
    ~Rele();
    Rele(const Rele &) = delete;
    Rele &operator=(const Rele &) = delete;

    bool ok() const { return m_escuta >= 0; }
    QString motivo() const { return m_motivo; }
    int porta() const { return m_porta; }
    int conexoes() const { return m_conexoes; }

private:
    int m_escuta = -1, m_porta = 0;
    QString m_motivo;
    std::atomic<bool> m_fim{false};
    std::atomic<int> m_conexoes{0};
    std::thread m_thread;
};

// Puts the calling process into a network namespace of its own that holds
// only its loopback, up: for a forked child, whose parent's network is never
// touched. False where namespaces cannot be made.
bool redePropria();

} // namespace teste
