// The platform layer on its own, without Qt: the bounded TCP probe against
// this machine's loopback, opening files that are not regular files, writing
// a file whole and replacing another by a rename, the stop signals, the
// terminal and the clock, ICMP echo on the loopback.
#include "platform/arquivos.h"
#include "platform/icmp.h"
#include "platform/relogio.h"
#include "platform/sinais.h"
#include "platform/sonda.h"
#include "platform/terminal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// Raised by CONFERE and read only in main, so one run reports the failures of the later tests too
// and still ends with exit status 1.
int g_falhas = 0;

// The do/while makes the macro one statement, so it can stand as the body of an unbraced if or
// for, as it does below. cond runs once, and its text is printed on failure; caso is evaluated
// only then.
#define CONFERE(cond, caso)                                                                   \
    do {                                                                                      \
        if (!(cond)) {                                                                        \
            ++g_falhas;                                                                       \
            std::fprintf(stderr, "FALHOU %s:%d [%s]: %s\n", __FILE__, __LINE__,               \
                         std::string(caso).c_str(), #cond);                                   \
        }                                                                                     \
    } while (0)

// The steady clock does not jump when the system time is set, so only differences between two
// readings mean anything.
long long agoraMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A TCP socket bound to a free port of 127.0.0.1; listening or not.
struct PortaLocal {
    int fd = -1;
    // Stays 0 when any step of the constructor fails, which is what sondaTcp checks before it uses
    // the port.
    int porta = 0;
    explicit PortaLocal(bool escuta)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so sin_port is 0 and bind lets the kernel choose a free port.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t tam = sizeof a;
        // The order matters: getsockname comes last because it overwrites a with the port the
        // kernel chose. listen is skipped for a mute port, and the first failure returns with
        // porta still 0.
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0
            || (escuta && ::listen(fd, 4) != 0) || ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &tam) != 0)
            return;
        porta = ntohs(a.sin_port);
    }
    ~PortaLocal()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

void sondaTcp()
{
    // A bound port that does not listen answers a connect with a refusal.
    const PortaLocal escuta(true), muda(false);
    // Both objects live until the function returns, so the mute port stays taken while it is
    // probed and no other process can start listening on it.
    CONFERE(escuta.porta > 0 && muda.porta > 0, "portas locais");
    struct Caso {
        const char *nome;
        std::string host;
        int porta;
        plataforma::RespostaSonda::Tipo tipo;
    } casos[] = {
        {"escuta", "127.0.0.1", escuta.porta, plataforma::RespostaSonda::Conectou},
        {"escuta, pelo nome", "localhost", escuta.porta, plataforma::RespostaSonda::Conectou},
        {"recusa", "127.0.0.1", muda.porta, plataforma::RespostaSonda::Recusou},
    };
    for (const Caso &k : casos) {
        const long long inicio = agoraMs();
        // The 10000 passed here is twice the 5000 allowed below, so a probe that sat out its whole
        // wait would fail the time check even with the right answer.
        const plataforma::RespostaSonda r = plataforma::sondaTcp(k.host, std::to_string(k.porta), 10000);
        CONFERE(r.tipo == k.tipo, k.nome);
        CONFERE(agoraMs() - inicio < 5000, k.nome);   // an answer ends the wait at once
    }
    // The number is required only where /etc/services exists; without that file the check passes
    // whatever the lookup gives.
    CONFERE(plataforma::portaDoServico("gds_db") == 3050 || ::access("/etc/services", F_OK) != 0, "gds_db");
    CONFERE(plataforma::portaDoServico("nenhum-servico-assim") == 0, "serviço desconhecido");
}

// A new folder under /tmp for one test, removed with its contents when the object goes. caminho is
// empty when it could not be made.
struct Pasta {
    std::string caminho;
    Pasta()
    {
        // mkdtemp writes the chosen name over the XXXXXX, so this must be a writable array and not
        // a pointer to a literal.
        char modelo[] = "/tmp/sinc-plataforma-XXXXXX";
        if (::mkdtemp(modelo))
            caminho = modelo;
    }
    ~Pasta()
    {
        // The test for an empty path keeps rm from running when no folder was made. rm -rf removes
        // the links the tests leave here without following them.
        if (!caminho.empty() && std::system(("rm -rf '" + caminho + "'").c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", caminho.c_str());
    }
    std::string operator/(const char *nome) const { return caminho + "/" + nome; }
};

bool escreve(const std::string &caminho, const std::string &texto)
{
    std::FILE *f = std::fopen(caminho.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(texto.data(), 1, texto.size(), f) == texto.size();
    // fclose runs first, so the file is closed even after a short write, and an error that shows
    // only when the buffer is flushed also gives false.
    return std::fclose(f) == 0 && ok;
}

// Gives a marker text on failure instead of raising a check itself; the caller's comparison with
// the expected content then fails.
std::string leTudo(const std::string &caminho)
{
    namespace arq = plataforma::arquivos;
    arq::Arquivo f;
    bool regular = false;
    std::int64_t tamanho = 0;
    if (arq::abreParaLer(caminho, f, &regular, &tamanho) != 0 || !regular)
        return "<erro>";
    // The 16 spare bytes leave room for the read that finds the end of the file. For "antes" the
    // buffer has 21 bytes: the first read can take 5, the next still asks for 16 and gets 0, which
    // ends the loop.
    std::string s(size_t(tamanho) + 16, '\0');
    size_t lidos = 0, n = 0;
    while (arq::le(f, s.data() + lidos, s.size() - lidos, &n) == 0 && n > 0)
        lidos += n;
    s.resize(lidos);
    return s;
}

void abreParaLer()
{
    namespace arq = plataforma::arquivos;
    const Pasta p;
    CONFERE(!p.caminho.empty(), "pasta");
    // Eight characters plus CR and LF make the 10 bytes expected as tamanho below.
    CONFERE(escreve(p / "comum", "CODIGO=1\r\n"), "comum");
    CONFERE(::mkfifo((p / "fifo").c_str(), 0666) == 0, "fifo");
    CONFERE(::symlink((p / "fifo").c_str(), (p / "link-fifo").c_str()) == 0, "link-fifo");
    CONFERE(::symlink((p / "comum").c_str(), (p / "link-comum").c_str()) == 0, "link-comum");
    struct Caso {
        const char *nome;
        std::string caminho;
        int erro;
        bool regular;
        std::int64_t tamanho;
    } casos[] = {
        {"arquivo comum", p / "comum", 0, true, 10},
        {"link para arquivo comum", p / "link-comum", 0, true, 10},
        // Opened without waiting for a writer, and known for what it is.
        {"FIFO", p / "fifo", 0, false, -1},
        {"link para FIFO", p / "link-fifo", 0, false, -1},
        {"dispositivo", "/dev/zero", 0, false, -1},
        {"pasta", p.caminho, 0, false, -1},
        {"não existe", p / "nada", ENOENT, false, -1},
    };
    for (const Caso &k : casos) {
        arq::Arquivo f;
        // Starts as the opposite of the expected answer, so a call that succeeds without setting
        // it fails the check.
        bool regular = !k.regular;
        std::int64_t tamanho = -1;
        const int e = arq::abreParaLer(k.caminho, f, &regular, &tamanho);
        CONFERE(e == k.erro, k.nome);
        // Being irregular is not an error: a FIFO, a device or a folder opens with 0 and leaves f
        // open, and only the regular flag tells the caller to leave it alone.
        CONFERE(f.aberto() == (k.erro == 0), k.nome);
        if (e == 0) {
            CONFERE(regular == k.regular, k.nome);
            // The size counts only for regular files; the -1 in the other rows is never compared.
            if (k.regular)
                CONFERE(tamanho == k.tamanho, k.nome);
        }
    }
}

void gravaERenomeia()
{
    namespace arq = plataforma::arquivos;
    const Pasta p;
    CONFERE(escreve(p / "velho", "antes"), "velho");
    // The target is never created, so the link dangles: a creation that followed it would succeed
    // and make "alvo".
    CONFERE(::symlink((p / "alvo").c_str(), (p / "link").c_str()) == 0, "link");

    // A new file is made only where nothing has the name, never through a link.
    struct Caso {
        const char *nome;
        std::string caminho;
        int erro;
    } casos[] = {
        {"nome livre", p / "novo", 0},
        {"arquivo existente", p / "velho", EEXIST},
        {"link sem alvo", p / "link", EEXIST},
    };
    for (const Caso &k : casos) {
        arq::Arquivo f;
        CONFERE(arq::criaNovo(k.caminho, f) == k.erro, k.nome);
    }
    CONFERE(::access((p / "alvo").c_str(), F_OK) != 0, "nada criado através do link");
    // A refused creation must not have truncated the file that was there.
    CONFERE(leTudo(p / "velho") == "antes", "arquivo existente intacto");

    // Written whole, flushed, closed, and put over the old file in one step.
    arq::Arquivo f;
    // Made in the same folder as the file it will replace, since a rename cannot cross file
    // systems.
    CONFERE(arq::criaNovo(p / ".velho.tmp", f) == 0, "temporário");
    const std::string texto(200000, 'x');
    CONFERE(arq::escreveTudo(f, texto.data(), texto.size()) == 0, "escreve");
    CONFERE(arq::sincroniza(f) == 0, "sincroniza");
    CONFERE(f.fecha() == 0 && !f.aberto(), "fecha");
    CONFERE(arq::renomeia(p / ".velho.tmp", p / "velho") == 0, "renomeia");
    // Flushing the file covers its content; the new name is an entry of the folder, which has to
    // be flushed on its own.
    CONFERE(arq::sincronizaPasta(p.caminho) == 0, "sincroniza a pasta");
    CONFERE(leTudo(p / "velho") == texto, "conteúdo novo");
    CONFERE(::access((p / ".velho.tmp").c_str(), F_OK) != 0, "temporário foi-se");
    // What the queue reads as "taken out by someone else".
    CONFERE(arq::renomeia(p / ".velho.tmp", p / "outro") == ENOENT, "renomeia o que não existe");
    // Evaluated left to right: the first call removes the file, so the second must find nothing.
    CONFERE(arq::apaga(p / "velho") == 0 && arq::apaga(p / "velho") == ENOENT, "apaga");
}

void sinais()
{
    namespace s = plataforma::sinais;
    // Must come before the first raise, because the default action of SIGTERM and SIGINT ends the
    // process.
    s::instala();
    CONFERE(s::aviso() >= 0, "canal");
    CONFERE(s::pedido() == 0 && s::leAviso() == 0, "nada ainda");
    // raise returns only after the handler has run in this thread, so the results can be checked
    // without waiting. pedido keeps the first signal, while leAviso hands out both in order and
    // then gives 0.
    std::raise(SIGTERM);
    std::raise(SIGINT);
    CONFERE(s::pedido() == SIGTERM, "o primeiro sinal é o pedido");
    CONFERE(s::leAviso() == SIGTERM, "aviso 1");
    CONFERE(s::leAviso() == SIGINT, "aviso 2");
    CONFERE(s::leAviso() == 0, "sem mais avisos");
    s::esquece();
    CONFERE(s::pedido() == 0, "esquecido");
    // Handlers someone else put are replaced; the signal is ours again.
    std::signal(SIGHUP, SIG_IGN);
    s::retoma();
    std::raise(SIGHUP);
    CONFERE(s::pedido() == SIGHUP && s::leAviso() == SIGHUP, "retoma");
    s::esquece();
    // Only the first element names std::pair; the others take its type. SIGUSR1 stands for a
    // signal without a name in the table, which gives "?".
    for (auto [sinal, nome] : {std::pair{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGUSR1, "?"}})
        CONFERE(std::strcmp(s::nome(sinal), nome) == 0, nome);
}

void terminalERelogio()
{
    // A pseudo-terminal is a terminal; a file and a pipe are not.
    const int mestre = ::posix_openpt(O_RDWR | O_NOCTTY);
    std::FILE *pty = nullptr;
    // The other side can be opened only after grantpt and unlockpt, and the master stays open
    // until the check on it is done.
    if (mestre >= 0 && ::grantpt(mestre) == 0 && ::unlockpt(mestre) == 0)
        pty = std::fopen(::ptsname(mestre), "w");
    CONFERE(pty && plataforma::ehTerminal(pty), "pseudo-terminal");
    if (pty)
        std::fclose(pty);
    if (mestre >= 0)
        ::close(mestre);
    std::FILE *arquivo = std::tmpfile();
    CONFERE(arquivo && !plataforma::ehTerminal(arquivo), "arquivo");
    if (arquivo)
        std::fclose(arquivo);
    int tubo[2];
    CONFERE(::pipe(tubo) == 0, "pipe");
    std::FILE *fim = ::fdopen(tubo[1], "w");
    CONFERE(fim && !plataforma::ehTerminal(fim), "pipe");
    // Closes the descriptor under the stream as well, so only the read end is left to close.
    if (fim)
        std::fclose(fim);
    ::close(tubo[0]);

    // Milliseconds, not another unit.
    const std::int64_t antes = plataforma::monotonicoMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const std::int64_t passou = plataforma::monotonicoMs() - antes;
    // The sleep of 30 ms would read as 0 or 1 in seconds and as about 30000 in microseconds, both
    // outside this range.
    CONFERE(passou >= 29 && passou < 10000, "relógio em ms");
}

void icmp()
{
    namespace i = plataforma::icmp;
    struct Caso {
        const char *texto;
        bool ok, v6;
        unsigned char bytes[16];
    } casos[] = {
        {"127.0.0.1", true, false, {127, 0, 0, 1}},
        {"10.1.2.3", true, false, {10, 1, 2, 3}},
        {"::1", true, true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"fe80::1:2", true, true, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2}},
        {"::ffff:10.1.2.3", true, true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 1, 2, 3}},
        {"[::1]", false, false, {}},
        {"::1/3050", false, false, {}},
        {"1.2.3", false, false, {}},
        {"localhost", false, false, {}},
        {"", false, false, {}},
    };
    for (const Caso &k : casos) {
        i::Endereco a;
        // Only a bare numeric address is accepted: brackets, a port suffix, three-part IPv4, a
        // name and an empty text are refused.
        CONFERE(i::numerico(k.texto, &a) == k.ok, k.texto);
        if (k.ok)
            CONFERE(a.v6 == k.v6 && std::memcmp(a.bytes, k.bytes, k.v6 ? 16 : 4) == 0, k.texto);   // network byte order
    }
    i::Endereco local;
    // localhost may also have an IPv6 address; resolve is expected to give the IPv4 one, the bytes
    // of the first row above.
    CONFERE(i::resolve("localhost", &local) && !local.v6 && std::memcmp(local.bytes, casos[0].bytes, 4) == 0,
            "localhost");

    // One echo request to each loopback: answered, or no socket allowed at
    // all (no privilege for ICMP), which says why.
    for (const char *alvo : {"127.0.0.1", "::1"}) {
        i::Eco eco;
        i::Endereco destino;
        i::numerico(alvo, &destino);
        if (!eco.envia(destino)) {
            CONFERE(eco.semSocket() && eco.erroDatagrama() != 0 && eco.erroBruto() != 0, "sem socket");
            std::fprintf(stderr, "ICMP: no socket here, echo to %s not tried\n", alvo);
            continue;
        }
        const long long limite = agoraMs() + 5000;
        // Waits in slices of up to 100 and looks again, so an early return without the reply does
        // no harm; five seconds bound the whole wait.
        while (!eco.feito() && agoraMs() < limite)
            i::aguarda({&eco}, 100);
        // The loop also ends at the limit, so feito is asked again to tell a reply from a
        // time-out.
        CONFERE(eco.feito() && eco.ms() >= 0, alvo);
    }
}

} // namespace

int main()
{
    sondaTcp();
    abreParaLer();
    gravaERenomeia();
    sinais();
    terminalERelogio();
    icmp();
    if (g_falhas)
        std::fprintf(stderr, "%d falha(s)\n", g_falhas);
    else
        std::printf("test_plataforma: tudo certo\n");
    return g_falhas ? 1 : 0;
}
