// A row held on a PDV by another program (its point-of-sale program during a
// sale): the queue and the loads wait for it a bounded time, say that the row
// or the table is in use on that PDV, and leave it for a later try; the other
// PDVs do not wait for it.
#include "db/db.h"
#include "queue/arquivo.h"
#include "support/fixture.h"
#include "support/retaguarda.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

using namespace sinc;

namespace {

const QString kFalha = QStringLiteral("O SISTEMA FOI PARALIZADO");
const QString kEmUso = QStringLiteral("ESTÁ EM USO NO PDV ");

// A sale open at the till: a row held by a second attachment.
using Venda = teste::LinhaEmUso;

// Closes the sale (commits it) as soon as a statement of another attachment
// waits on the PDV's rows, from a thread of its own: the waiting statement
// then meets an update conflict instead of running out of time.
class FechaNaEspera {
public:
    FechaNaEspera(Venda &venda, const QString &banco)
        : m_t([this, &venda, banco] {
              try {
                  db::Connection mon;
                  mon.setDatabase(teste::dsn(banco));
                  mon.setUser(QStringLiteral("SYSDBA"));
                  mon.setPassword(teste::senha());
                  db::Query q(mon);
                  q.setSql({QStringLiteral("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1"),
                            QStringLiteral("AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION"),
                            QStringLiteral("AND MON$SQL_TEXT CONTAINING 'DELETE FROM'")});
                  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                  while (!m_fim && std::chrono::steady_clock::now() < limite) {
                      q.open();
                      const bool esperando = q.field(0).asInteger() > 0;
                      q.close();
                      mon.commit();   // the next look takes a fresh snapshot
                      if (esperando) {
                          venda.fecha();
                          m_fechou = true;
                          return;
                      }
                      std::this_thread::sleep_for(std::chrono::milliseconds(20));
                  }
              } catch (const std::exception &e) {
                  m_erro = QString::fromUtf8(e.what());
              }
          })
    {
    }
    ~FechaNaEspera()
    {
        m_fim = true;
        m_t.join();
    }
    bool fechou() const { return m_fechou; }
    QString erro() const { return m_erro; }

private:
    std::atomic<bool> m_fim{false}, m_fechou{false};
    QString m_erro;
    std::thread m_t;   // last: it starts once the flags exist
};

struct Cenario : teste::Retaguarda {
    QString pdv(int codigo, const QString &nome)
    {
        const QString banco = teste::criaBanco(QStringLiteral("pdv%1").arg(codigo));
        registra(codigo, nome, QStringLiteral("127.0.0.1"), banco, QStringLiteral("1"));
        return banco;
    }
    // Queue entry of table EMPRESA for key `codigo`; returns its path.
    QString entrada(const QString &nome, int codigo)
    {
        const QString pasta = p->fila().pastaFila(nome);
        QDir().mkpath(pasta);
        const QString arquivo = pasta + QLatin1Char('/')
                                + fila::compoeNome(QStringLiteral("EMPRESA"), QStringLiteral("A"),
                                                   QStringLiteral("CODIGO"), QString::number(codigo));
        fila::gravaArquivo(arquivo, {QStringLiteral("CODIGO=%1").arg(codigo),
                                     QStringLiteral("FANTASIA=LOJA %1").arg(codigo)});
        return arquivo;
    }
    QStringList naFila(const QString &nome) { return QDir(p->fila().pastaFila(nome)).entryList(QDir::Files); }
    int emSqlError(const QString &nome)
    {
        return QDir(p->fila().pastaFila(nome) + QStringLiteral("/SQL_ERROR")).entryList(QDir::Files).size();
    }
};

QString linhaEmUso(const QString &pdv, const QString &banco, int codigo)
{
    return QStringLiteral(" - O REGISTRO CODIGO = %1 DA TABELA EMPRESA ESTÁ EM USO NO PDV %2 (banco 127.0.0.1:%3). "
                          "O ARQUIVO FICA NA FILA E SERÁ TENTADO DE NOVO NO PRÓXIMO CICLO.")
        .arg(codigo)
        .arg(pdv, banco);
}

} // namespace

class TesteTravas : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cicloComRegistroEmUso_data();
    void cicloComRegistroEmUso();
    void comandosComRegistroEmUso_data();
    void comandosComRegistroEmUso();
    void cargaComTabelaEmUso_data();
    void cargaComTabelaEmUso();
};

void TesteTravas::initTestCase()
{
    // Short waits: what is tested is that they end, not how long they are.
    qputenv("SINCRONIZADOR_LOCK_TIMEOUT_MS", "1000");
    qputenv("SINCRONIZADOR_LOCK_TIMEOUT_CARGA_MS", "1000");
}

void TesteTravas::cicloComRegistroEmUso_data()
{
    QTest::addColumn<bool>("fechaNaEspera");
    QTest::newRow("venda-aberta") << false;                 // the wait runs out (lock time-out)
    QTest::newRow("venda-fechada-durante-a-espera") << true;  // update conflict
}

// The first of two PDVs has three entries, the second of which changes a row
// that a sale holds there. The entry before it is applied, it and the one
// after it stay queued with one line in both logs and no message, nothing in
// SQL_ERROR; the second PDV is served in the same cycle. Once the sale has
// ended, the next cycle applies the rest in order.
void TesteTravas::cicloComRegistroEmUso()
{
    QFETCH(bool, fechaNaEspera);
    Cenario c;
    const QString b1 = c.pdv(1, QStringLiteral("CX1"));
    const QString b2 = c.pdv(2, QStringLiteral("CX2"));
    for (int k = 1; k <= 3; ++k)
        c.entrada(QStringLiteral("CX1"), k);
    c.entrada(QStringLiteral("CX2"), 4);
    teste::executa(b1, QStringLiteral("INSERT INTO EMPRESA (CODIGO, FANTASIA) VALUES (2, 'ANTIGA')"));
    c.p->LigarBancodeDados1Click();
    if (fechaNaEspera)
        c.p->registro().basePDV().setLockTimeoutMs(60000);   // the wait ends when the sale does
    c.g.limpa();

    Venda venda(b1, QStringLiteral("UPDATE EMPRESA SET FANTASIA = 'NA VENDA' WHERE CODIGO = 2"));
    {
        std::unique_ptr<FechaNaEspera> fecha;
        if (fechaNaEspera)
            fecha = std::make_unique<FechaNaEspera>(venda, b1);
        QVERIFY(c.p->despacha([&] { c.p->TIMER_ENVIATimer(); }));
        if (fecha)
            QVERIFY2(fecha->fechou(), qPrintable(fecha->erro()));
    }
    venda.cancela();   // the sale ends (when still open)

    const QString linha = linhaEmUso(QStringLiteral("CX1"), b1, 2);
    QCOMPARE(c.g.erros.size(), 1);
    QVERIFY2(c.g.erros[0].endsWith(linha), qPrintable(c.g.erros[0]));
    QCOMPARE(c.g.eventos.filter(linha).size(), 1);
    QVERIFY(!c.g.contem(Log::Eventos, QStringLiteral("ERRO AO EXECUTAR COMANDO")));
    QVERIFY(c.g.mensagens.isEmpty());
    QVERIFY(c.g.caixasErro.isEmpty());
    QCOMPARE(c.p->fila().falhas(), 1);
    QCOMPARE(teste::linhas(b1, QStringLiteral("SELECT CODIGO || ':' || FANTASIA FROM EMPRESA ORDER BY CODIGO")),
             (QStringList{QStringLiteral("1:LOJA 1"), fechaNaEspera ? QStringLiteral("2:NA VENDA") : QStringLiteral("2:ANTIGA")}));
    QCOMPARE(c.naFila(QStringLiteral("CX1")).size(), 2);
    QCOMPARE(c.emSqlError(QStringLiteral("CX1")), 0);
    QVERIFY(c.col(1, QStringLiteral("ULT_SINC")) != QLatin1String("<null>"));   // the entry before it went
    QCOMPARE(teste::conta(b2, QStringLiteral("EMPRESA")), 1);
    QVERIFY(c.naFila(QStringLiteral("CX2")).isEmpty());
    QVERIFY(c.p->vigiaLigada() && c.p->envioLigado());
    QCOMPARE(c.col(1, QStringLiteral("ONLINE")), QStringLiteral("1"));

    c.g.limpa();
    c.p->TIMER_ENVIATimer();
    QVERIFY(c.g.erros.isEmpty());
    QCOMPARE(teste::linhas(b1, QStringLiteral("SELECT CODIGO || ':' || FANTASIA FROM EMPRESA ORDER BY CODIGO")),
             (QStringList{QStringLiteral("1:LOJA 1"), QStringLiteral("2:LOJA 2"), QStringLiteral("3:LOJA 3")}));
    QVERIFY(c.naFila(QStringLiteral("CX1")).isEmpty());
}

void TesteTravas::comandosComRegistroEmUso_data()
{
    QTest::addColumn<bool>("enviar");
    QTest::newRow("fila") << false;
    QTest::newRow("enviar") << true;
}

// The headless commands with a row in use: the line on standard output and
// standard error, no message, the file still queued, exit status 1.
void TesteTravas::comandosComRegistroEmUso()
{
    QFETCH(bool, enviar);
    if (!QFile::exists(teste::programa()))
        QSKIP("the program is not built in this build tree");
    Cenario c;
    teste::escreveIni(QStringLiteral("127.0.0.1:") + c.ret);
    const QString b1 = c.pdv(1, QStringLiteral("CX1"));
    const QString arquivo = c.entrada(QStringLiteral("CX1"), 2);
    teste::executa(b1, QStringLiteral("INSERT INTO EMPRESA (CODIGO, FANTASIA) VALUES (2, 'ANTIGA')"));
    const QStringList args = enviar ? QStringList{QStringLiteral("enviar"), QStringLiteral("--pdv"), QStringLiteral("1"),
                                                  QFileInfo(arquivo).fileName()}
                                    : QStringList{QStringLiteral("fila")};

    Venda venda(b1, QStringLiteral("UPDATE EMPRESA SET FANTASIA = 'NA VENDA' WHERE CODIGO = 2"));
    const teste::Execucao r = teste::rodaPrograma(args);
    venda.cancela();

    const QString linha = linhaEmUso(QStringLiteral("CX1"), b1, 2);
    QCOMPARE(r.codigo, 1);
    QCOMPARE(r.linhasErros().filter(kEmUso).size(), 1);
    QVERIFY2(r.linhasErros().filter(kEmUso).first().endsWith(linha), qPrintable(r.erros));
    QCOMPARE(r.linhasSaida().filter(linha).size(), 1);
    QVERIFY2(!(r.saida + r.erros).contains(kFalha), qPrintable(r.saida + r.erros));
    QVERIFY(!r.saida.contains(QStringLiteral("ERRO AO EXECUTAR COMANDO")));
    QVERIFY(QFile::exists(arquivo));
    QCOMPARE(c.emSqlError(QStringLiteral("CX1")), 0);
    QCOMPARE(teste::consulta(b1, QStringLiteral("SELECT FANTASIA FROM EMPRESA WHERE CODIGO = 2")), QStringLiteral("ANTIGA"));
}

void TesteTravas::cargaComTabelaEmUso_data()
{
    QTest::addColumn<QByteArray>("espera");      // SINCRONIZADOR_LOCK_TIMEOUT_CARGA_MS
    QTest::addColumn<QByteArray>("semResposta"); // SINCRONIZADOR_STALL_TIMEOUT_MS
    QTest::newRow("espera-da-carga") << QByteArray("1000") << QByteArray("60000");
    // A wait as long as the stall time-out is cut below it, or the row in
    // use would read as a PDV that stopped answering.
    QTest::newRow("espera-maior-que-o-tempo-sem-resposta") << QByteArray("30000") << QByteArray("2000");
}

// A customer load while a sale holds a customer row of the PDV: the load
// gives up within its bound, rolls back, and says that the table is in use on
// that PDV; the connection stays, and once the sale has ended the same load
// runs whole on it without connecting again.
void TesteTravas::cargaComTabelaEmUso()
{
    QFETCH(QByteArray, espera);
    QFETCH(QByteArray, semResposta);
    qputenv("SINCRONIZADOR_LOCK_TIMEOUT_CARGA_MS", espera);
    qputenv("SINCRONIZADOR_STALL_TIMEOUT_MS", semResposta);
    Cenario c;
    qputenv("SINCRONIZADOR_LOCK_TIMEOUT_CARGA_MS", "1000");
    qunsetenv("SINCRONIZADOR_STALL_TIMEOUT_MS");
    const QString b1 = c.pdv(1, QStringLiteral("CX1"));
    for (int k = 1; k <= 3; ++k)
        teste::executa(c.ret, QStringLiteral("INSERT INTO CAD_CLIENTES (CODIGO, NOME, BLOQUEADO) VALUES (%1, 'CLIENTE %1', 0)").arg(k));
    teste::executa(b1, QStringLiteral("INSERT INTO CAD_CLIENTES (CODIGO, NOME) VALUES (5, 'ANTIGO')"));
    c.p->LigarBancodeDados1Click();
    QVERIFY(c.p->registro().selecionaPDV(QStringLiteral("1")));
    QVERIFY(c.p->registro().ConectaBasePDV());
    int conexoes = 0;
    const auto confere = c.p->registro().basePDV().afterConnect;
    c.p->registro().basePDV().afterConnect = [&] {
        ++conexoes;
        confere();
    };
    c.g.limpa();

    Venda venda(b1, QStringLiteral("UPDATE CAD_CLIENTES SET NOME = 'NA VENDA' WHERE CODIGO = 5"));
    QVERIFY(!c.p->despacha([&] { c.p->cargas().executa(*cargaDaTabela(QStringLiteral("CAD_CLIENTES"))); }));
    venda.cancela();

    const QString emUso = QStringLiteral("A TABELA CAD_CLIENTES ESTÁ EM USO NO PDV CX1 (banco 127.0.0.1:") + b1
                          + QStringLiteral(") (UM REGISTRO DELA ESTÁ SENDO ALTERADO NO CAIXA).");
    QCOMPARE(c.g.caixasErro.size(), 1);
    QVERIFY2(c.g.caixasErro[0].contains(emUso), qPrintable(c.g.caixasErro[0]));
    QVERIFY2(c.g.contem(Log::Erros, emUso), qPrintable(c.g.erros.join(QLatin1Char('\n'))));
    QVERIFY(!c.g.caixasErro[0].contains(QStringLiteral("Sem resposta")));
    QVERIFY(c.p->registro().basePDV().connected());
    QCOMPARE(teste::linhas(b1, QStringLiteral("SELECT CODIGO || ':' || NOME FROM CAD_CLIENTES")),
             QStringList{QStringLiteral("5:ANTIGO")});

    c.g.limpa();
    QVERIFY(c.p->despacha([&] { c.p->cargas().executa(*cargaDaTabela(QStringLiteral("CAD_CLIENTES"))); }));
    QCOMPARE(conexoes, 0);
    QCOMPARE(teste::linhas(b1, QStringLiteral("SELECT CODIGO FROM CAD_CLIENTES ORDER BY CODIGO")),
             (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
}

QTEST_GUILESS_MAIN(TesteTravas)
#include "test_travas.moc"
