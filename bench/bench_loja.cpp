// A store of 50 PDVs during business hours, 10 of them in trouble of every
// kind, served by `sincronizador automatico` with its own settings (needs
// root for the network namespaces):
//
//   - 3 silent hosts (nothing comes back from them), 2 names that do not
//     resolve, 3 hosts that answer while their database port refuses, 2
//     hosts that answer while their port is silent: every one registered
//     as online, spread over the register (the first row among them);
//   - 40 healthy PDVs at 127.0.0.1, each with a database of its own.
//
// Changes for random healthy PDVs are written all the time (one every
// INTERVALO_MS, 500 by default). For each one the benchmark times how long
// it takes to be applied (its file leaves the queue after the commit that
// holds it) and counts the send cycles that started meanwhile. After the
// first phase the 10 troubled PDVs are deleted from the register and the
// same goes on for a second phase; the cycles of the two phases are timed
// from their first line to their last one, as the program writes them.
//
//   bench_loja [SECONDS_WITH_50 [SECONDS_WITH_40]]      (600 and 180 by default)
//
// Targets: every change lands within two send cycles of being written; the
// cycles with the 10 troubled PDVs take at most 1 s longer than without them.
#include "queue/arquivo.h"
#include "support/fixture.h"
#include "support/rede.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

struct Pdv {
    int codigo;
    QString nome, ip, banco, falha;   // falha empty: a healthy PDV
};

struct Mudanca {
    QString arquivo;
    int pdv;           // index into the healthy PDVs
    qint64 escrita;    // ms since the start
    int ciclosAntes;   // cycles started before it was written
};

QString cargaMedia()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

double quantil(std::vector<qint64> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return double(v[size_t(q * double(v.size() - 1) + 0.5)]);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 faseA = (argc > 1 ? std::atoll(argv[1]) : 600) * 1000;
    const qint64 faseB = (argc > 2 ? std::atoll(argv[2]) : 180) * 1000;
    const int intervalo = qEnvironmentVariableIsSet("INTERVALO_MS") ? qEnvironmentVariableIntValue("INTERVALO_MS") : 500;
    if (!QFile::exists(teste::programa())) {
        std::fprintf(stderr, "bench_loja: build the program first (%s)\n", qPrintable(teste::programa()));
        return 2;
    }

    // The troubled hosts.
    std::vector<std::unique_ptr<teste::HostIsolado>> hosts;
    auto host = [&](const char *falha) -> QString {
        hosts.push_back(std::make_unique<teste::HostIsolado>(20 + int(hosts.size())));
        teste::HostIsolado &h = *hosts.back();
        bool ok = h.ok();
        if (ok && qstrcmp(falha, "host mudo") == 0)
            ok = h.emudece();
        else if (ok && qstrcmp(falha, "porta muda") == 0)
            ok = h.calaPorta();
        if (!ok) {
            std::fprintf(stderr, "bench_loja: no network namespace (%s)\n", qPrintable(h.motivo()));
            std::exit(2);
        }
        return h.ip();
    };
    const char *falhas[] = {"host mudo", "nome", "porta recusada", "porta muda", "host mudo",
                            "porta recusada", "nome", "porta muda", "host mudo", "porta recusada"};

    teste::raiz();
    const QString ret = teste::criaBanco(QStringLiteral("ret"), QStringLiteral("retaguarda"));
    teste::escreveIni(QStringLiteral("127.0.0.1:") + ret);
    std::vector<Pdv> pdvs, saudaveis;
    int nFalha = 0;
    for (int i = 1; i <= 50; ++i) {
        Pdv p;
        p.codigo = i;
        p.nome = QStringLiteral("CX%1").arg(i, 2, 10, QLatin1Char('0'));
        if (i % 5 == 1) {   // rows 1, 6, 11, ... 46
            p.falha = QString::fromLatin1(falhas[nFalha++]);
            p.ip = p.falha == QLatin1String("nome") ? QStringLiteral("cx%1.invalid").arg(i)
                                                    : host(falhas[nFalha - 1]);
            p.banco = QStringLiteral("/dados/pdv.fdb");
        } else {
            p.ip = QStringLiteral("127.0.0.1");
            p.banco = teste::criaBanco(QStringLiteral("pdv%1").arg(i));
            saudaveis.push_back(p);
        }
        teste::executa(ret, QStringLiteral("INSERT INTO CAD_PDV (CODIGO, NOME, IP, END_BASE, ONLINE) VALUES (%1, '%2', '%3', '%4', 1)")
                                .arg(i).arg(p.nome, p.ip, p.banco));
        QDir().mkpath(teste::raizAtual() + QStringLiteral("PDV/EXPORT/") + p.nome);
        pdvs.push_back(p);
    }
    bool feito = !ret.isEmpty();
    for (const Pdv &p : saudaveis)
        feito = feito && !p.banco.isEmpty();
    if (!feito) {
        std::fprintf(stderr, "bench_loja: the store could not be made\n");
        return 2;
    }

    std::printf("bench_loja: 50 PDVs, 10 troubled (3 silent hosts, 2 unresolvable names, 3 refused ports, 2 silent ports),"
                " 40 healthy; a change every %d ms; %lld s with all 50, then %lld s without the 10\n",
                intervalo, faseA / 1000, faseB / 1000);
    std::printf("load average at the start: %s\n", qPrintable(cargaMedia()));
    std::fflush(stdout);

    QProcess prog;
    prog.setProcessEnvironment(teste::ambiente());
    prog.setStandardErrorFile(teste::pastaExecucao() + QStringLiteral("/erros.txt"));
    QElapsedTimer relogio;
    relogio.start();
    prog.start(teste::programa(), {QStringLiteral("automatico")});
    if (!prog.waitForStarted()) {
        std::fprintf(stderr, "bench_loja: the program did not start\n");
        return 2;
    }

    struct Ciclo {
        qint64 inicio = -1, fim = -1;
        int fase = 0;
        qint64 turnosComProblema = 0;   // ms in the troubled PDVs' turns
        int mudancas = 0;               // changes applied in the cycle
    };
    QStringList comProblema;
    for (const Pdv &p : pdvs)
        if (!p.falha.isEmpty())
            comProblema << p.nome;
    qint64 turnoComProblema = -1;   // a troubled PDV's turn started then
    std::vector<Ciclo> ciclos;
    bool noCiclo = false;
    qint64 ultimaLinha = 0;
    int fase = 0;   // 0: all 50; 1: without the troubled ones
    std::vector<Mudanca> pendentes;
    std::vector<qint64> latencias[2];
    int piorCiclos[2] = {0, 0};
    qint64 piorLatencia[2] = {0, 0};
    int aplicadas[2] = {0, 0};
    int chave = 0;
    qint64 proximaEscrita = 0, proximaVerificacao = 0;
    QString linhaLimite;   // the change that took the most cycles
    int conexoesFalhas = 0;
    QString cargaMeio;
    QRandomGenerator aleatorio(19);

    auto fechaCiclo = [&] {
        if (noCiclo && !ciclos.empty())
            ciclos.back().fim = ultimaLinha;
        noCiclo = false;
    };

    while (relogio.elapsed() < faseA + faseB) {
        const qint64 agora = relogio.elapsed();
        if (fase == 0 && agora >= faseA) {
            fase = 1;
            cargaMeio = cargaMedia();
            QStringList codigos;
            for (const Pdv &p : pdvs)
                if (!p.falha.isEmpty())
                    codigos << QString::number(p.codigo);
            teste::executa(ret, QStringLiteral("DELETE FROM CAD_PDV WHERE CODIGO IN (%1)").arg(codigos.join(QLatin1Char(','))));
        }
        prog.waitForReadyRead(10);
        while (prog.canReadLine()) {
            const QString linha = QString::fromUtf8(prog.readLine()).trimmed();
            const qint64 t = relogio.elapsed();
            // A troubled PDV's turn lasts until the next line (the next PDV's turn).
            if (turnoComProblema >= 0 && noCiclo && !ciclos.empty())
                ciclos.back().turnosComProblema += t - turnoComProblema;
            turnoComProblema = -1;
            if (noCiclo && linha.contains(QLatin1String("FALHOU (OFF LINE). "))
                && comProblema.contains(linha.section(QLatin1String("FALHOU (OFF LINE). "), 1).section(QLatin1Char(' '), 0, 0)))
                turnoComProblema = t;
            if (noCiclo && !ciclos.empty() && linha.contains(QLatin1String("SUCESSO AO INSERIR REGISTRO NO PDV")))
                ++ciclos.back().mudancas;
            if (linha.contains(QLatin1String(" - INICIO SINCRONISMO "))) {
                fechaCiclo();
                ciclos.push_back({t, -1, fase});
                noCiclo = true;
            } else if (linha.contains(QLatin1String(" ao pingar: ")) || linha.contains(QLatin1String("RESPONDE AO PING"))) {
                fechaCiclo();   // the watchdog's passes never run inside a cycle
            }
            if (linha.contains(QLatin1String("FALHOU (OFF LINE)")) && linha.contains(QLatin1String("(banco ")))
                ++conexoesFalhas;
            ultimaLinha = t;
        }
        if (prog.state() != QProcess::Running) {
            std::fprintf(stderr, "bench_loja: the program ended (status %d)\n", prog.exitCode());
            return 1;
        }
        // The last changes are written in time to land before the end.
        if (agora >= proximaEscrita && agora < faseA + faseB - 30000) {
            proximaEscrita = agora + intervalo;
            const int i = int(aleatorio.bounded(quint32(saudaveis.size())));
            ++chave;
            const QString arquivo = teste::raizAtual() + QStringLiteral("PDV/EXPORT/") + saudaveis[size_t(i)].nome
                                    + QLatin1Char('/')
                                    + sinc::fila::compoeNome(QStringLiteral("EMPRESA"), QStringLiteral("A"),
                                                             QStringLiteral("CODIGO"), QString::number(chave));
            sinc::fila::gravaArquivo(arquivo, {QStringLiteral("CODIGO=%1").arg(chave),
                                               QStringLiteral("FANTASIA=LOJA %1").arg(chave)});
            pendentes.push_back({arquivo, i, relogio.elapsed(), int(ciclos.size())});
        }
        if (agora >= proximaVerificacao) {
            proximaVerificacao = agora + 50;
            for (auto it = pendentes.begin(); it != pendentes.end();) {
                if (QFileInfo::exists(it->arquivo)) {
                    ++it;
                    continue;
                }
                const qint64 t = relogio.elapsed();
                const int f = it->escrita >= faseA ? 1 : 0;
                const qint64 ms = t - it->escrita;
                // Cycles that started after the change was written, up to the
                // one that applied it.
                const int n = int(ciclos.size()) - it->ciclosAntes;
                latencias[f].push_back(ms);
                ++aplicadas[f];
                piorLatencia[f] = std::max(piorLatencia[f], ms);
                if (n > piorCiclos[f]) {
                    piorCiclos[f] = n;
                    linhaLimite = QStringLiteral("%1 at %2 s, %3 ms").arg(saudaveis[size_t(it->pdv)].nome).arg(it->escrita / 1000).arg(ms);
                }
                it = pendentes.erase(it);
            }
        }
    }

    prog.terminate();
    prog.waitForFinished(60000);
    fechaCiclo();

    // Every change applied once, in its own PDV.
    int naFila = int(pendentes.size()), noPdv = 0;
    for (const Pdv &p : saudaveis)
        noPdv += teste::conta(p.banco, QStringLiteral("EMPRESA"));

    std::vector<qint64> duracoes[2], problema, mudancas[2];
    for (const Ciclo &c : ciclos) {
        if (c.fim >= c.inicio && c.inicio >= 0) {
            duracoes[c.fase].push_back(c.fim - c.inicio);
            mudancas[c.fase].push_back(c.mudancas);
        }
        if (c.fase == 0)
            problema.push_back(c.turnosComProblema);
    }

    const char *nomes[] = {"with the 10 troubled PDVs", "without them (40 PDVs)"};
    for (int f = 0; f < 2; ++f) {
        std::printf("%s: %zu cycles, cycle time median %.0f ms, p90 %.0f ms, max %.0f ms (changes per cycle: median %.0f, max %.0f)\n",
                    nomes[f], duracoes[f].size(), quantil(duracoes[f], 0.5), quantil(duracoes[f], 0.9),
                    quantil(duracoes[f], 1.0), quantil(mudancas[f], 0.5), quantil(mudancas[f], 1.0));
        std::printf("   %d changes applied: time to land median %.0f ms, p99 %.0f ms, max %lld ms; "
                    "at most %d send cycle(s) started between writing and landing\n",
                    aplicadas[f], quantil(latencias[f], 0.5), quantil(latencias[f], 0.99), piorLatencia[f], piorCiclos[f]);
    }
    std::printf("the change that took the most cycles: %s\n", qPrintable(linhaLimite));
    std::printf("time in the 10 troubled PDVs' turns, per cycle: median %.0f ms, max %.0f ms\n", quantil(problema, 0.5),
                quantil(problema, 1.0));
    std::printf("connects that failed in a cycle: %d; changes written %d, in the PDVs %d, still queued %d\n",
                conexoesFalhas, chave, noPdv, naFila);
    std::printf("load average: start above, at the change of phase %s, at the end %s\n", qPrintable(cargaMeio),
                qPrintable(cargaMedia()));
    const double maisLento = quantil(duracoes[0], 0.5) - quantil(duracoes[1], 0.5);
    const double maisLentoMax = quantil(duracoes[0], 1.0) - quantil(duracoes[1], 1.0);
    std::printf("cycle with the troubled PDVs minus without: median %+.0f ms, max %+.0f ms (target <= 1000)\n", maisLento,
                maisLentoMax);
    const bool ok = piorCiclos[0] <= 2 && piorCiclos[1] <= 2 && maisLento <= 1000 && quantil(problema, 1.0) <= 1000
                    && naFila == 0 && noPdv == chave;
    std::printf("%s\n", ok ? "OK" : "TARGET MISSED");
    return ok ? 0 : 1;
}
