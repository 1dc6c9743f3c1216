// The host ping: real ICMP echo requests on this machine's loopback, and in
// a forked child that takes a network namespace of its own from the tests'
// rig and changes its own privileges (the parent's network and privileges
// are never touched).
#include "support/fixture.h"
#include "core/ping.h"
#include "support/rede.h"
#include "support/retaguarda.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

using sinc::Log;

namespace {

// Runs corpo in a forked child and returns its exit status (-1 when it did not
// exit normally). 77 means "cannot be tested here".
int noFilho(const std::function<int()> &corpo)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int r = 99;
        try {
            r = corpo();
        } catch (...) {
            r = 98;
        }
        _exit(r);
    }
    int st = 0;
    if (waitpid(pid, &st, 0) != pid || !WIFEXITED(st))
        return -1;
    return WEXITSTATUS(st);
}

bool escreve(const char *arquivo, const char *texto)
{
    int fd = ::open(arquivo, O_WRONLY);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, texto, strlen(texto)) == ssize_t(strlen(texto));
    ::close(fd);
    return ok;
}

} // namespace

class TestPing : public QObject {
    Q_OBJECT
private slots:
    void respondeComSucesso_data();
    void respondeComSucesso();
    void falhaSemResolverOuSemHost_data();
    void falhaSemResolverOuSemHost();
    void pedidoTem32BytesETtl128();
    void hostMudoEsperaOTempoEBombeia();
    void semSocketIcmpFalhaEDizPorqueUmaVez();
    void usuarioComumPingaPorDatagrama();
    void passaPeloRegistroEmOrdem();
};

// The pass over the register with silent hosts among answering ones: one
// line per row in register order, ONLINE by each row's own answer.
void TestPing::passaPeloRegistroEmOrdem()
{
    teste::HostIsolado mudo1(1), mudo2(2);
    if (!mudo1.ok() || !mudo2.ok())
        QSKIP(qPrintable(QStringLiteral("no network namespace for the test: ") + mudo1.motivo()));
    QVERIFY(mudo1.silencia() && mudo2.silencia());
    teste::Retaguarda r;
    const QStringList ips = {QStringLiteral("127.0.0.1"), mudo1.ip(), QStringLiteral("nada.invalid"),
                             QStringLiteral("127.0.0.2"), mudo2.ip(), QStringLiteral("localhost")};
    for (int i = 0; i < ips.size(); ++i)
        r.registra(i + 1, QStringLiteral("CX%1").arg(i + 1), ips.at(i), QString(), QStringLiteral("NULL"));
    r.p->LigarBancodeDados1Click();
    r.g.limpa();
    QStringList antes;
    r.p->registro().pingaPDVs({}, [&] { antes << r.p->registro().cadastro().field(QStringLiteral("CODIGO")).asString(); });
    const QStringList esperado = {
        QStringLiteral("SUCESSO ao pingar: 127.0.0.1"), QStringLiteral("Falha ao pingar: ") + mudo1.ip(),
        QStringLiteral("Falha ao pingar: nada.invalid"), QStringLiteral("SUCESSO ao pingar: 127.0.0.2"),
        QStringLiteral("Falha ao pingar: ") + mudo2.ip(), QStringLiteral("SUCESSO ao pingar: localhost")};
    QStringList linhas = r.g.eventos;
    linhas.removeIf([](const QString &l) { return !l.contains(QLatin1String(" ao pingar: ")); });
    QCOMPARE(linhas, esperado);
    QCOMPARE(antes, (QStringList{"1", "2", "3", "4", "5", "6"}));
    // 127.0.0.2 answers the ping, but no database server listens there.
    QCOMPARE(teste::linhas(r.ret, QStringLiteral("SELECT ONLINE FROM CAD_PDV ORDER BY CODIGO")),
             (QStringList{"1", "0", "0", "0", "0", "1"}));
    const int depois = int(r.g.eventos.indexOf(esperado.at(3))) + 1;
    QVERIFY(depois > 0 && depois < r.g.eventos.size());
    QVERIFY2(r.g.eventos.at(depois).contains(QStringLiteral(" CX4 RESPONDE AO PING, MAS O SERVIDOR DO BANCO DE DADOS NÃO RESPONDE EM 127.0.0.2:3050 ")),
             qPrintable(r.g.eventos.at(depois)));
    // Only the rows asked for.
    r.g.limpa();
    r.p->registro().pingaPDVs([&] { return r.p->registro().cadastro().field(QStringLiteral("CODIGO")).asInteger() % 2 == 0; });
    linhas = r.g.eventos;
    linhas.removeIf([](const QString &l) { return !l.contains(QLatin1String(" ao pingar: ")); });
    QCOMPARE(linhas, (QStringList{esperado.at(1), esperado.at(3), esperado.at(5)}));
}

void TestPing::respondeComSucesso_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("endereco") << QStringLiteral("127.0.0.1");
    QTest::newRow("nome") << QStringLiteral("localhost");
    QTest::newRow("outro-loopback") << QStringLiteral("127.0.0.2");
}

void TestPing::respondeComSucesso()
{
    QFETCH(QString, host);
    teste::Gravador op;
    op.eventos << QStringLiteral("linha anterior");
    QVERIFY(sinc::ping::pinga(op, host, 5000));
    // Added at the bottom, exactly one line, then one pump.
    QCOMPARE(op.eventos, QStringList({QStringLiteral("linha anterior"),
                                      QStringLiteral("SUCESSO ao pingar: ") + host}));
    QVERIFY(op.bombeamentos >= 1);
    QVERIFY(op.erros.isEmpty());

    const sinc::ping::Resposta r = sinc::ping::eco(host, 5000);
    QVERIFY(r.ms >= 0);
    QVERIFY(r.semSocket.isEmpty());
}

void TestPing::falhaSemResolverOuSemHost_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("nome-invalido") << QStringLiteral("nao-existe.invalid");
    QTest::newRow("nome-invalido-maiusculo-com-ponto") << QStringLiteral("CAIXA01.INVALID.");
    QTest::newRow("vazio") << QString();
}

void TestPing::falhaSemResolverOuSemHost()
{
    QFETCH(QString, host);
    teste::Gravador op;
    QElapsedTimer t;
    t.start();
    QVERIFY(!sinc::ping::pinga(op, host, 5000));
    QCOMPARE(op.eventos, QStringList({QStringLiteral("Falha ao pingar: ") + host}));
    // A name that cannot resolve is an answer at once, not a time-out.
    QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
}

void TestPing::pedidoTem32BytesETtl128()
{
    // Watch the loopback with a raw socket of our own while the ping runs.
    int espia = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (espia < 0)
        QSKIP("needs a raw ICMP socket to watch the request");
    const sinc::ping::Resposta r = sinc::ping::eco(QStringLiteral("127.0.0.3"), 5000);
    QVERIFY(r.ms >= 0);
    bool visto = false;
    unsigned char buf[2048];
    ssize_t n;
    while ((n = ::recv(espia, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
        const size_t ihl = size_t(buf[0] & 0x0f) * 4;
        const bool paraOAlvo = buf[16] == 127 && buf[17] == 0 && buf[18] == 0 && buf[19] == 3;
        if (size_t(n) < ihl + 8 || !paraOAlvo || buf[ihl] != 8)   // echo request to 127.0.0.3
            continue;
        visto = true;
        QCOMPARE(int(buf[8]), 128);                 // time-to-live
        QCOMPARE(int(size_t(n) - ihl - 8), 32);     // data after the ICMP header
    }
    ::close(espia);
    QVERIFY(visto);
}

void TestPing::hostMudoEsperaOTempoEBombeia()
{
    // A fresh network namespace whose loopback ignores echo requests: the
    // request goes out and nothing ever answers.
    const int r = noFilho([] {
        if (!teste::redePropria())
            return 77;
        if (!escreve("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1"))
            return 77;
        int pumps = 0;
        QElapsedTimer t;
        t.start();
        const sinc::ping::Resposta resp = sinc::ping::eco(QStringLiteral("127.0.0.1"), 400, [&] { ++pumps; });
        const qint64 ms = t.elapsed();
        if (resp.ms != -1)
            return 1;
        if (ms < 350)
            return 2;   // gave up before its time-out
        if (pumps < 5)
            return 3;   // did not keep the window alive while waiting
        return 0;
    });
    if (r == 77)
        QSKIP("network namespaces are not available here");
    QCOMPARE(r, 0);
}

void TestPing::semSocketIcmpFalhaEDizPorqueUmaVez()
{
    if (geteuid() != 0)
        QSKIP("needs root to drop to an unprivileged user in a child");
#if defined(__SANITIZE_THREAD__)
    // The child of a process with threads starts threads of its own here,
    // which the thread sanitizer cannot follow across the fork (it stops
    // the child with "dup thread with used id"); the normal build checks it.
    QSKIP("the thread sanitizer cannot follow this fork");
#endif
    const int r = noFilho([] {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            return 77;
        int fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
        if (fd >= 0) {
            ::close(fd);
            return 77;   // this system lets everybody ping
        }
        teste::Gravador op;
        const bool a = sinc::ping::pinga(op, QStringLiteral("127.0.0.1"), 1000);
        const bool b = sinc::ping::pinga(op, QStringLiteral("localhost"), 1000);
        if (a || b)
            return 1;
        if (op.eventos.size() != 3)
            return 2;
        if (!op.eventos[0].startsWith(QStringLiteral("Ping indisponível")))
            return 3;
        if (op.eventos[1] != QStringLiteral("Falha ao pingar: 127.0.0.1")
            || op.eventos[2] != QStringLiteral("Falha ao pingar: localhost"))
            return 4;
        return 0;
    });
    if (r == 77)
        QSKIP("unprivileged ICMP sockets are allowed here");
    QCOMPARE(r, 0);
}

void TestPing::usuarioComumPingaPorDatagrama()
{
    // In a namespace of its own the child lets every group use ICMP datagram
    // sockets, then drops root: only the unprivileged way is left.
    const int r = noFilho([] {
        if (!teste::redePropria())
            return 77;
        if (!escreve("/proc/sys/net/ipv4/ping_group_range", "0 2147483647"))
            return 77;
        if (setgid(65534) != 0 || setuid(65534) != 0)
            return 77;
        int raw = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
        if (raw >= 0) {
            ::close(raw);
            return 77;
        }
        teste::Gravador op;
        if (!sinc::ping::pinga(op, QStringLiteral("127.0.0.1"), 5000))
            return 1;
        if (op.eventos != QStringList({QStringLiteral("SUCESSO ao pingar: 127.0.0.1")}))
            return 2;
        return 0;
    });
    if (r == 77)
        QSKIP("cannot set up an unprivileged namespace here");
    QCOMPARE(r, 0);
}

QTEST_GUILESS_MAIN(TestPing)
#include "test_ping.moc"
