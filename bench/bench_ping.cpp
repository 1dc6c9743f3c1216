// The watchdog's ping pass over a register of 20 PDVs, 5 of them silent
// hosts in network namespaces of the benchmark's own (needs root). Target:
// the whole pass in at most 1.2 x one ping time-out.
#include "support/fixture.h"
#include "support/rede.h"
#include "support/retaguarda.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <memory>
#include <vector>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::vector<std::unique_ptr<teste::HostIsolado>> mudos;
    for (int i = 0; i < 5; ++i) {
        mudos.push_back(std::make_unique<teste::HostIsolado>(10 + i));
        if (!mudos.back()->ok() || !mudos.back()->silencia()) {
            std::fprintf(stderr, "bench_ping: %s\n", qPrintable(mudos.back()->motivo()));
            return 2;
        }
    }
    teste::Retaguarda r;
    for (int i = 0; i < 20; ++i) {
        const QString ip = i % 4 == 1 ? mudos[size_t(i / 4)]->ip() : QStringLiteral("127.0.0.1");
        r.registra(i + 1, QStringLiteral("CX%1").arg(i + 1), ip, QString(), QStringLiteral("1"));
    }
    r.p->LigarBancodeDados1Click();
    const int tempo = r.p->config().pingTimeoutMs;
    QElapsedTimer t;
    t.start();
    r.p->registro().pingaPDVs();
    const qint64 ms = t.elapsed();
    const int online = teste::conta(r.ret, QStringLiteral("CAD_PDV"), QStringLiteral("ONLINE = 1"));
    std::printf("ping pass: 20 PDVs, 5 silent: %lld ms = %.2f x the time-out of %d ms (target <= 1.20); online %d of 20\n",
                ms, double(ms) / tempo, tempo, online);
    return ms <= tempo * 12 / 10 && online == 15 ? 0 : 1;
}
