// Helper of bench/soak/soak.sh: a host of its own in a network namespace
// (needs root) that relays TCP port 3050 to the local Firebird server.
// Prints the host's address, then obeys lines on standard input: "down" and
// "up" take its link down and up; end of input removes the host.
#include "support/rede.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    teste::HostIsolado host(argc > 1 ? std::atoi(argv[1]) : 40);
    if (!host.ok() || !host.rele()) {
        std::fprintf(stderr, "soak_rele: %s\n", qPrintable(host.motivo()));
        return 2;
    }
    std::printf("%s\n", qPrintable(host.ip()));
    std::fflush(stdout);
    std::string linha;
    while (std::getline(std::cin, linha)) {
        const bool ok = linha == "down" ? host.derruba() : linha == "up" ? host.levanta() : false;
        std::printf("%s %s\n", linha.c_str(), ok ? "ok" : "failed");
        std::fflush(stdout);
    }
    return 0;
}
