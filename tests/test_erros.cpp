// Errors are never swallowed and one PDV's trouble stays its own: the
// command line's exit status, texts that name the database and carry the
// server's message, a rolled-back load said so, a command's PDV fixed while
// the register moves, and a queue folder that cannot be made.
#include "queue/arquivo.h"
#include "app/principal.h"
#include "support/fixture.h"
#include "support/retaguarda.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace sinc;

namespace {

const QString kOffLine = QStringLiteral(" - TENTATIVA DE SINCRONISMO AUTOMÁTICO FALHOU (OFF LINE). ");

struct Cenario : teste::Retaguarda {
    // PDV `nome` at ip with a database of its own, or with none.
    QString pdv(int codigo, const QString &nome, bool comBanco = true, const QString &ip = QStringLiteral("127.0.0.1"))
    {
        const QString banco = comBanco ? teste::criaBanco(QStringLiteral("err_pdv%1").arg(codigo))
                                       : teste::pastaExecucao() + QStringLiteral("/sem-banco.fdb");
        registra(codigo, nome, ip, banco, QStringLiteral("1"));
        return banco;
    }
    void entrada(const QString &nome, int codigo, const QString &tabela = QStringLiteral("EMPRESA"))
    {
        const QString pasta = p->fila().pastaFila(nome);
        QDir().mkpath(pasta);
        fila::gravaArquivo(pasta + QLatin1Char('/')
                               + fila::compoeNome(tabela, QStringLiteral("A"), QStringLiteral("CODIGO"),
                                                  QString::number(codigo)),
                           {QStringLiteral("CODIGO=%1").arg(codigo)});
    }
    void cliente(int codigo, const QString &nome)
    {
        teste::executa(ret, QStringLiteral("INSERT INTO CAD_CLIENTES (CODIGO, NOME) VALUES (%1, '%2')").arg(codigo).arg(nome));
    }
};

} // namespace

class TesteErros : public QObject {
    Q_OBJECT
private slots:
    void saidaDaFila_data();
    void saidaDaFila();
    void textosNomeiamOBanco_data();
    void textosNomeiamOBanco();
    void pdvFixoComOCadastroMovido();
    void pastaDaFilaBloqueada();
};

void TesteErros::saidaDaFila_data()
{
    QTest::addColumn<QString>("caso");
    QTest::addColumn<int>("status");
    QTest::newRow("tudo aplicado") << "ok" << 0;
    QTest::newRow("arquivo que falha") << "arquivo" << 1;
    QTest::newRow("PDV inalcançável") << "pdv" << 1;
    QTest::newRow("PDV fora do ar com fila") << "fora-do-ar" << 1;
}

// "fila" serves every PDV and still ends with 1 when an entry failed or a
// PDV with waiting entries could not be reached (its database does not
// open, or it is offline), naming that PDV on standard error.
void TesteErros::saidaDaFila()
{
    QFETCH(QString, caso);
    QFETCH(int, status);
    Cenario c;
    teste::escreveIni(QStringLiteral("127.0.0.1:") + c.ret);
    const bool alcancavel = caso == QLatin1String("ok") || caso == QLatin1String("arquivo");
    const QString b1 = c.pdv(1, QStringLiteral("CX1"), alcancavel,
                             caso == QLatin1String("fora-do-ar") ? QStringLiteral("cx1.invalid") : QStringLiteral("127.0.0.1"));
    const QString b2 = c.pdv(2, QStringLiteral("CX2"));
    c.entrada(QStringLiteral("CX1"), 1,
              caso == QLatin1String("arquivo") ? QStringLiteral("NAO_EXISTE") : QStringLiteral("EMPRESA"));
    c.entrada(QStringLiteral("CX2"), 2);
    c.p.reset();

    const teste::Execucao r = teste::rodaPrograma({QStringLiteral("fila")});
    QVERIFY(r.terminou);
    QVERIFY2(r.codigo == status, qPrintable(r.saida + r.erros));
    QCOMPARE(teste::conta(b2, QStringLiteral("EMPRESA")), 1);   // the other PDV is served all the same
    if (!alcancavel)
        QVERIFY2(r.erros.contains(QLatin1String("CX1")), qPrintable(r.erros));
}

void TesteErros::textosNomeiamOBanco_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("comBanco");
    QTest::addColumn<QString>("prefixo");   // the line the program always wrote, kept
    QTest::addColumn<QString>("mensagem");   // the server's own
    QTest::newRow("carga, PDV inalcançável") << QStringList{"carga", "clientes", "--pdv", "1"} << false
                                             << QStringLiteral("FALHA AO CONECTAR NO PDV CX1") << QStringLiteral("I/O error");
    QTest::newRow("fila, PDV inalcançável") << QStringList{"fila"} << false << kOffLine + QStringLiteral("CX1")
                                            << QStringLiteral("I/O error");
    QTest::newRow("carga sem a tabela de origem") << QStringList{"carga", "clientes", "--pdv", "1"} << true
                                                  << QStringLiteral("ERRO NA CARGA DE CAD_CLIENTES PARA O PDV CX1")
                                                  << QStringLiteral("Table unknown");
    QTest::newRow("carga recusada pelo PDV") << QStringList{"carga", "clientes", "--pdv", "1"} << true
                                             << QStringLiteral("ERRO NA CARGA DE CAD_CLIENTES PARA O PDV CX1")
                                             << QStringLiteral("CHECK");
}

// Error lines name the PDV and its database (host:path) and carry the
// server's message; a load undone says that the PDV table was kept.
void TesteErros::textosNomeiamOBanco()
{
    QFETCH(QStringList, args);
    QFETCH(bool, comBanco);
    QFETCH(QString, prefixo);
    QFETCH(QString, mensagem);
    Cenario c;
    teste::escreveIni(QStringLiteral("127.0.0.1:") + c.ret);
    const QString banco = c.pdv(1, QStringLiteral("CX1"), comBanco);
    c.entrada(QStringLiteral("CX1"), 1);
    const bool semOrigem = mensagem == QLatin1String("Table unknown");
    if (semOrigem)
        teste::executa(c.ret, QStringLiteral("DROP TABLE CAD_CLIENTES"));
    if (comBanco) {
        teste::executa(banco, QStringLiteral("INSERT INTO CAD_CLIENTES (CODIGO, NOME) VALUES (7, 'ANTIGO')"));
        teste::executa(banco, QStringLiteral("ALTER TABLE CAD_CLIENTES ADD CONSTRAINT SEM_ZE CHECK (NOME <> 'ZE')"));
        if (!semOrigem) {
            c.cliente(1, QStringLiteral("ANA"));
            c.cliente(2, QStringLiteral("ZE"));
        }
    }
    c.p.reset();

    const teste::Execucao r = teste::rodaPrograma(args);
    QVERIFY(r.terminou);
    QCOMPARE(r.codigo, 1);
    // The side that failed: the PDV's database, or the back office's.
    const QString onde = semOrigem ? QStringLiteral("retaguarda (banco 127.0.0.1:") + c.ret + QStringLiteral("): ")
                                   : QStringLiteral("PDV CX1 (banco 127.0.0.1:") + banco + QStringLiteral("): ");
    bool achou = false;
    for (const QString &l : r.linhasErros())
        achou = achou || (l.contains(prefixo) && l.contains(onde) && l.contains(mensagem));
    QVERIFY2(achou, qPrintable(r.erros));
    if (comBanco) {
        QVERIFY(r.saida.contains(
            QStringLiteral(" - CARGA DESFEITA: A TABELA CAD_CLIENTES DO PDV CX1 FOI MANTIDA COMO ESTAVA.")));
        QCOMPARE(teste::linhas(banco, QStringLiteral("SELECT CODIGO, NOME FROM CAD_CLIENTES")),
                 QStringList{QStringLiteral("7|ANTIGO")});
    }
}

// A click on another PDV while a load runs: the rows and every line still
// belong to the PDV the command started with.
void TesteErros::pdvFixoComOCadastroMovido()
{
    Cenario c;
    const QString b1 = c.pdv(1, QStringLiteral("CX1"));
    const QString b2 = c.pdv(2, QStringLiteral("CX2"));
    teste::executa(c.ret, QStringLiteral("UPDATE CAD_PDV SET IP = 'localhost' WHERE CODIGO = 2"));
    for (int i = 1; i <= 3; ++i)
        c.cliente(i, QStringLiteral("CLIENTE %1").arg(i));
    TFrmPrincipal &p = *c.p;
    p.LigarBancodeDados1Click();
    QVERIFY(p.registro().selecionaPDV(QStringLiteral("1")));
    p.cargas().defineIntervaloBombeio(0);
    p.cargas().defineLinhasPorLote(1);
    c.g.aoBombear = [&] {
        if (p.registro().cadastro().active() && !p.registro().cadastro().eof() && p.registro().cadastro().field(QStringLiteral("CODIGO")).asString() == QLatin1String("1"))
            p.registro().selecionaPDV(QStringLiteral("2"));
    };
    c.g.limpa();
    teste::carga(p, QStringLiteral("clientes"));
    c.g.aoBombear = nullptr;

    QVERIFY(c.g.caixasErro.isEmpty());
    QCOMPARE(teste::conta(b1, QStringLiteral("CAD_CLIENTES")), 3);
    QCOMPARE(teste::conta(b2, QStringLiteral("CAD_CLIENTES")), 0);
    QCOMPARE(c.g.eventos.filter(QStringLiteral(" - SINCRONISMO COMPLETO [CLIENTES]. 127.0.0.1")).size(), 4);
    QVERIFY(c.g.eventos.filter(QStringLiteral("localhost")).isEmpty());
    QVERIFY(c.g.eventos.first().endsWith(QStringLiteral(" - OK - SINCRONISMO COMPLETO [CLIENTES]. CX1")));
}

// A file where CX1's queue folder should be: that PDV is logged, the
// watchdog's pass and the send cycle go on with the others.
void TesteErros::pastaDaFilaBloqueada()
{
    Cenario c;
    c.pdv(1, QStringLiteral("CX1"));
    const QString b2 = c.pdv(2, QStringLiteral("CX2"));
    QDir().mkpath(c.p->fila().pastaFila(QString()));
    QFile bloqueio(c.p->fila().pastaFila(QStringLiteral("CX1")));
    QVERIFY(bloqueio.open(QIODevice::WriteOnly));
    bloqueio.close();
    c.entrada(QStringLiteral("CX2"), 2);
    TFrmPrincipal &p = *c.p;

    QVERIFY(p.despacha([&] { p.TimerBancoTimer(); }));
    const QString aviso = QStringLiteral(" - NÃO FOI POSSÍVEL CRIAR A PASTA DA FILA DO PDV CX1");
    QVERIFY(c.g.contem(Log::Erros, aviso));
    QVERIFY(QDir(p.fila().pastaFila(QStringLiteral("CX2")) + QStringLiteral("/SQL_ERROR")).exists());
    QCOMPARE(c.col(2, QStringLiteral("ONLINE")), QStringLiteral("1"));

    c.g.limpa();
    QVERIFY(p.despacha([&] { p.TIMER_ENVIATimer(); }));
    QVERIFY(c.g.caixasErro.isEmpty());
    QVERIFY(c.g.contem(Log::Erros, aviso));
    QCOMPARE(teste::conta(b2, QStringLiteral("EMPRESA")), 1);
    QVERIFY(p.vigiaLigada() && p.envioLigado());
}

QTEST_GUILESS_MAIN(TesteErros)
#include "test_erros.moc"
