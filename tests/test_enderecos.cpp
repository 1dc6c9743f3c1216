// Register entries as the Firebird client reads them: every IP the client can
// reach (a port after "/", IPv6 with or without brackets, blanks around it)
// is pinged at its host, probed at its port and served; one that can be no
// database address is named as such and left offline.
#include "queue/arquivo.h"
#include "support/fixture.h"
#include "support/rede.h"
#include "support/retaguarda.h"

#include <QDir>
#include <QtTest>

#include <memory>
#include <unistd.h>

using namespace sinc;

class TesteEnderecos : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void entradaDoCadastro_data();
    void entradaDoCadastro();
};

void TesteEnderecos::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("the ping needs root here (no ICMP datagram sockets)");
}

void TesteEnderecos::entradaDoCadastro_data()
{
    // The IP of the register row ("%1" is the port of a relay of the test's
    // own, "%2" one where nothing listens), where the relay listens ("" none;
    // it forwards to the server), and what the ping pass and the cycle make
    // of it: the event-log line, and whether the PDV was served.
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("rele");
    QTest::addColumn<int>("portaDoRele");   // 0: a free port
    QTest::addColumn<QString>("linha");
    QTest::addColumn<bool>("servido");
    const QString ok = QStringLiteral("SUCESSO ao pingar: ");
    QTest::newRow("IPv4") << "127.0.0.1" << "" << 0 << ok + "127.0.0.1" << true;
    QTest::newRow("IPv4 com porta") << "127.0.0.1/%1" << "127.0.0.1" << 0 << ok + "127.0.0.1" << true;
    QTest::newRow("brancos em volta") << "  localhost   " << "" << 0 << ok + "localhost" << true;
    QTest::newRow("IPv6 entre colchetes com porta") << "[::1]/%1" << "::1" << 0 << ok + "::1" << true;
    QTest::newRow("IPv6 sem colchetes com porta") << "::1/%1" << "::1" << 0 << ok + "::1" << true;
    QTest::newRow("IPv6 entre colchetes") << "[::1]" << "::1" << 3050 << ok + "::1" << true;
    QTest::newRow("IPv6 sem colchetes") << " ::1 " << "::1" << 3050 << ok + "::1" << true;
    QTest::newRow("porta onde nada escuta") << "127.0.0.1/%2" << "" << 0
                                            << " - O PDV CX1 RESPONDE AO PING, MAS O SERVIDOR DO BANCO DE DADOS NÃO "
                                               "RESPONDE EM 127.0.0.1:%2 (CONEXÃO RECUSADA)"
                                            << false;
    QTest::newRow("porta com dois-pontos") << "127.0.0.1:3050" << "" << 0
                                           << "ENDEREÇO IP ERRADO NO CADASTRO DO PDV CX1: \"127.0.0.1:3050\" (\":\" SÓ "
                                              "CABE NUM ENDEREÇO IPv6"
                                           << false;
    QTest::newRow("porta que não é número") << "127.0.0.1/x y" << "" << 0
                                            << "ENDEREÇO IP ERRADO NO CADASTRO DO PDV CX1: \"127.0.0.1/x y\" (A PORTA"
                                            << false;
}

void TesteEnderecos::entradaDoCadastro()
{
    QFETCH(QString, ip);
    QFETCH(QString, rele);
    QFETCH(int, portaDoRele);
    QFETCH(QString, linha);
    QFETCH(bool, servido);
    std::unique_ptr<teste::Rele> r;
    if (!rele.isEmpty()) {
        r = std::make_unique<teste::Rele>(rele, portaDoRele);
        QVERIFY2(r->ok(), qPrintable(r->motivo()));
    }
    // A port nothing listens on: a relay's, closed again.
    int livre = 0;
    {
        teste::Rele fechado(QStringLiteral("127.0.0.1"));
        QVERIFY2(fechado.ok(), qPrintable(fechado.motivo()));
        livre = fechado.porta();
    }
    const int porta = r ? r->porta() : 0;
    for (QString *t : {&ip, &linha})
        t->replace(QLatin1String("%1"), QString::number(porta)).replace(QLatin1String("%2"), QString::number(livre));

    teste::Retaguarda c;
    const QString banco = teste::criaBanco(QStringLiteral("pdv1"));
    c.registra(1, QStringLiteral("CX1"), ip, banco, QStringLiteral("0"));
    const QString pasta = c.p->fila().pastaFila(QStringLiteral("CX1"));
    QVERIFY(QDir().mkpath(pasta));
    fila::gravaArquivo(pasta + QLatin1Char('/')
                           + fila::compoeNome(QStringLiteral("EMPRESA"), QStringLiteral("A"), QStringLiteral("CODIGO"),
                                              QStringLiteral("1")),
                       {QStringLiteral("CODIGO=1"), QStringLiteral("FANTASIA=LOJA")});
    QCOMPARE(teste::conta(banco, QStringLiteral("EMPRESA")), 0);

    c.p->LigarBancodeDados1Click();
    c.g.limpa();
    c.p->registro().passaPing(false);
    QVERIFY2(c.g.eventos.size() == 1 + (servido || linha.startsWith(QStringLiteral("ENDEREÇO")) ? 0 : 1),
             qPrintable(c.g.eventos.join(QLatin1Char('\n'))));
    QVERIFY2(c.g.eventos.filter(linha).size() == 1 && c.g.eventos.last().contains(linha),
             qPrintable(c.g.eventos.join(QLatin1Char('\n'))));
    QVERIFY(!c.g.contem(Log::Eventos, QStringLiteral("Falha ao pingar")));
    QCOMPARE(c.col(1, QStringLiteral("ONLINE")), servido ? QStringLiteral("1") : QStringLiteral("0"));
    const MotivoForaDoAr motivo = c.p->registro().situacao(QStringLiteral("1")).motivo;
    if (servido)
        QCOMPARE(motivo, MotivoForaDoAr::Nenhum);
    else if (linha.startsWith(QStringLiteral("ENDEREÇO")))
        QCOMPARE(motivo, MotivoForaDoAr::EnderecoErrado);
    else
        QVERIFY(motivo == MotivoForaDoAr::ServidorRecusou || motivo == MotivoForaDoAr::ServidorSemResposta
                || motivo == MotivoForaDoAr::ServidorComErro);

    c.g.limpa();
    c.p->TIMER_ENVIATimer();
    QVERIFY2(c.g.erros.isEmpty(), qPrintable(c.g.erros.join(QLatin1Char('\n'))));
    QCOMPARE(teste::conta(banco, QStringLiteral("EMPRESA")), servido ? 1 : 0);
    QCOMPARE(QDir(pasta).entryList(QDir::Files).size(), servido ? 0 : 1);
    if (r && servido)
        QVERIFY(r->conexoes() > 0);   // the probe and the database went through the relay
}

QTEST_GUILESS_MAIN(TesteEnderecos)
#include "test_enderecos.moc"
