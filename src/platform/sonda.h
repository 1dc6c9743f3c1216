// The bounded TCP probe: does a server's port take a connection within a
// time-out? The system's own connect to a silent host waits for minutes.
#pragma once

#include <string>

namespace plataforma {

struct RespostaSonda {
    enum Tipo {
        Conectou,   // the port took the connection (closed again at once)
        Recusou,    // every address of the host refused it
        NaoAchou,   // the name does not resolve
        Esgotou,    // no answer within the time-out
        Falhou      // another network error: erro
    };
    Tipo tipo = Esgotou;
    int erro = 0;   // errno value, for Falhou
};

// Connects to host (a name or an address, IPv4 or IPv6) at porta (a number),
// trying its addresses in turn, all within timeoutMs.
RespostaSonda sondaTcp(const std::string &host, const std::string &porta, int timeoutMs);

// The port number of a TCP service by its name ("gds_db"), 0 when the system
// does not know it.
int portaDoServico(const std::string &nome);

} // namespace plataforma
