// The drift check against real databases: a PDV filled by its loads and then
// changed by hand, counted row by row; what the queue already holds; the
// stock's refused rows; the product load's repeated bar codes; a PDV table
// without a column; the repair through the queue and straight into the PDV;
// the command line as a user runs it.
#include "app/principal.h"
#include "conferencia/relatorio.h"
#include "queue/arquivo.h"
#include "db/db.h"
#include "support/fixture.h"
#include "support/retaguarda.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace sinc;
using conferencia::Resultado;
using conferencia::ResultadoDaTabela;

namespace {

// A back office (UTF8) whose register holds CAIXA1 at 127.0.0.1 and that
// PDV's database (WIN1252), the program's root folder, and the unit over
// them with the back office connected and CAIXA1 selected.
struct Loja {
    QString ret, pdv;
    teste::Gravador g;
    std::unique_ptr<TFrmPrincipal> p;

    bool prepara()
    {
        teste::raiz();
        ret = teste::criaBanco(QStringLiteral("conf_ret"), QStringLiteral("retaguarda"), QStringLiteral("UTF8"));
        pdv = teste::criaBanco(QStringLiteral("conf_pdv"), QStringLiteral("pdv"), QStringLiteral("WIN1252"));
        if (ret.isEmpty() || pdv.isEmpty())
            return false;
        teste::executa(ret, QStringLiteral("INSERT INTO CAD_PDV (CODIGO, NOME, IP, END_BASE, ONLINE) "
                                           "VALUES (1, 'CAIXA1', '127.0.0.1', '%1', 1)").arg(pdv));
        teste::escreveIni(QStringLiteral("127.0.0.1:") + ret);
        p = std::make_unique<TFrmPrincipal>(g, Config::doAmbiente());
        p->cargas().defineIntervaloBombeio(0);
        p->cargas().defineRespostaZerarProdutos(RespostaZerar::Sim);
        p->retaguarda().setDatabase(ret);
        p->retaguarda().connect();
        p->registro().cadastro().open();
        if (!p->registro().selecionaPDV(QStringLiteral("1")))
            return false;
        g.limpa();
        return !QTest::currentTestFailed();
    }
    void naRetaguarda(const QStringList &sqls) { for (const QString &s : sqls) teste::executa(ret, s); }
    void noPdv(const QStringList &sqls) { for (const QString &s : sqls) teste::executa(pdv, s); }
    bool carga(const QString &nome)
    {
        return p->despacha([&] { teste::carga(*p, nome); }) && !QTest::currentTestFailed();
    }
    Resultado confere(const QStringList &comandos, bool corrige = false)
    {
        Resultado r;
        if (!p->despacha([&] { r = p->conferePDV(p->registro().pdvSelecionado(), comandos, corrige); }))
            QTest::qFail(qPrintable(g.caixasErro.join(QLatin1Char('\n'))), __FILE__, __LINE__);
        return r;
    }
    QString pasta() const { return teste::raizAtual() + QStringLiteral("PDV/EXPORT/CAIXA1"); }
    QStringList arquivosNaFila() const { return QDir(pasta()).entryList(QDir::Files, QDir::Name); }
};

const ResultadoDaTabela *tabela(const Resultado &r, const QString &nome)
{
    for (const ResultadoDaTabela &t : r.tabelas)
        if (t.tabela == nome)
            return &t;
    return nullptr;
}

// "tipo:chave" or "tipo:chave:COL,COL" for each example.
QStringList exemplos(const ResultadoDaTabela &t)
{
    QStringList r;
    for (const conferencia::Exemplo &e : t.exemplos)
        r << e.tipo + QLatin1Char(':') + e.chave
                 + (e.colunas.isEmpty() ? QString() : QLatin1Char(':') + e.colunas.join(QLatin1Char(',')));
    return r;
}

QString contagem(const ResultadoDaTabela &t)
{
    return QStringLiteral("%1/%2/%3/%4").arg(t.faltando).arg(t.sobrando).arg(t.diferentes).arg(t.naFila);
}

// Four customers; the fourth one's name is longer than the PDV's column and
// is cut there by the load.
const QString kNomeLongo = QString(58, QLatin1Char('N')) + QStringLiteral("ÇÃOÉÍ") + QString(7, QLatin1Char('Z'));
QStringList clientes()
{
    return {QStringLiteral("INSERT INTO CAD_CLIENTES (CODIGO, NOME, LIMITECRED, ESTADO) VALUES (1, 'ANA', 10, 'SP')"),
            QStringLiteral("INSERT INTO CAD_CLIENTES (CODIGO, NOME, LIMITECRED) VALUES (2, 'BRUNO', 20.5)"),
            QStringLiteral("INSERT INTO CAD_CLIENTES (CODIGO, NOME, LIMITECRED, OBSERVACAO) VALUES (3, 'CARLA', 30, 'x')"),
            QStringLiteral("INSERT INTO CAD_CLIENTES (CODIGO, NOME) VALUES (4, '%1')").arg(kNomeLongo)};
}

} // namespace

class TesteConfere : public QObject {
    Q_OBJECT
private slots:
    void diferencas_data();
    void diferencas();
    void estoque();
    void estoqueEmUso();
    void produtosRepetidos();
    void colunaQueFalta();
    void corrigePelaFila();
    void janelaPergunta();
    void linhaDeComando();
};

void TesteConfere::diferencas_data()
{
    QTest::addColumn<QStringList>("noPdv");         // changes on the PDV after the load
    QTest::addColumn<QString>("arquivoNaFila");     // key of a CAD_CLIENTES file waiting ("" none)
    QTest::addColumn<QString>("contado");           // faltando/sobrando/diferentes/na fila
    QTest::addColumn<QStringList>("comExemplos");

    QTest::newRow("igual, com o nome cortado") << QStringList{} << QString() << "0/0/0/0" << QStringList{};
    QTest::newRow("linhas apagadas")
        << QStringList{"DELETE FROM CAD_CLIENTES WHERE CODIGO IN (1, 4)"} << QString() << "2/0/0/0"
        << QStringList{"faltando:1", "faltando:4"};
    QTest::newRow("linha a mais")
        << QStringList{"INSERT INTO CAD_CLIENTES (CODIGO, NOME) VALUES (99, 'NOVO')"} << QString() << "0/1/0/0"
        << QStringList{"sobrando:99"};
    QTest::newRow("valores trocados")
        << QStringList{"UPDATE CAD_CLIENTES SET NOME = 'CARLA S', LIMITECRED = 7 WHERE CODIGO = 3",
                       "UPDATE CAD_CLIENTES SET ESTADO = 'RJ' WHERE CODIGO = 1"}
        << QString() << "0/0/2/0" << QStringList{"diferentes:1:ESTADO", "diferentes:3:NOME,LIMITECRED"};
    QTest::newRow("coluna que a carga não grava")
        << QStringList{"UPDATE CAD_CLIENTES SET SALDO_DEVEDOR = 50 WHERE CODIGO = 2"} << QString() << "0/0/0/0"
        << QStringList{};
    QTest::newRow("espera na fila")
        << QStringList{"DELETE FROM CAD_CLIENTES WHERE CODIGO = 2",
                       "UPDATE CAD_CLIENTES SET NOME = 'X' WHERE CODIGO = 3"}
        << "2" << "0/0/1/1" << QStringList{"diferentes:3:NOME"};
}

// After a load the check finds nothing (a name cut to the PDV's column is
// what the load stores); rows deleted, added or changed by hand on the PDV
// are counted with their keys and columns; a row whose key waits in the
// queue is counted apart. Nothing is written anywhere.
void TesteConfere::diferencas()
{
    QFETCH(QStringList, noPdv);
    QFETCH(QString, arquivoNaFila);
    QFETCH(QString, contado);
    QFETCH(QStringList, comExemplos);
    Loja l;
    QVERIFY(l.prepara());
    l.naRetaguarda(clientes());
    QVERIFY(l.carga(QStringLiteral("clientes")));
    l.noPdv(noPdv);
    if (!arquivoNaFila.isEmpty())
        teste::escreveArquivo(QStringLiteral("PDV/EXPORT/CAIXA1/")
                                  + fila::compoeNome(QStringLiteral("CAD_CLIENTES"), QStringLiteral("A"),
                                                     QStringLiteral("CODIGO"), arquivoNaFila),
                              "CODIGO=" + arquivoNaFila.toUtf8() + "\r\n");
    const QStringList antes = l.arquivosNaFila();

    const Resultado r = l.confere({QStringLiteral("clientes")});
    QCOMPARE(r.tabelas.size(), 1);
    const ResultadoDaTabela &t = r.tabelas.first();
    QVERIFY2(t.erro.isEmpty(), qPrintable(t.erro));
    QCOMPARE(t.tabela, QStringLiteral("CAD_CLIENTES"));
    QCOMPARE(contagem(t), contado);
    QCOMPARE(exemplos(t), comExemplos);
    QCOMPARE(r.difere(), contado.left(5) != QLatin1String("0/0/0"));
    QCOMPARE(l.arquivosNaFila(), antes);
    QVERIFY(l.g.erros.isEmpty());
}

// Stock rows the PDV refused during the load (a repeated key, a NULL in the
// key) count as missing; the repair, in one unit of work on the PDV, changes
// a differing row in place, inserts a missing one, deletes an extra one but
// keeps an extra one that another PDV row references (a stock movement of
// the point-of-sale program, whose key would take it along), and leaves the
// refused ones out.
void TesteConfere::estoque()
{
    Loja l;
    QVERIFY(l.prepara());
    l.naRetaguarda({"INSERT INTO CAD_PRODUTOS_ESTOQUE (EMPRESA, DEPARTAMENTO, COD_BARRAS, QTD) VALUES (1, 1, 789, 5)",
                    "INSERT INTO CAD_PRODUTOS_ESTOQUE (EMPRESA, DEPARTAMENTO, COD_BARRAS, QTD) VALUES (1, 1, 789, 7)",
                    "INSERT INTO CAD_PRODUTOS_ESTOQUE (EMPRESA, DEPARTAMENTO, COD_BARRAS, QTD) VALUES (1, NULL, 790, 1)",
                    "INSERT INTO CAD_PRODUTOS_ESTOQUE (EMPRESA, DEPARTAMENTO, COD_BARRAS, QTD) VALUES (1, 2, 789, 3.25)",
                    "INSERT INTO CAD_PRODUTOS_ESTOQUE (EMPRESA, DEPARTAMENTO, COD_BARRAS, QTD) VALUES (2, 1, 10, 1)"});
    QVERIFY(l.carga(QStringLiteral("estoque")));
    QCOMPARE(teste::conta(l.pdv, QStringLiteral("CAD_PRODUTOS_ESTOQUE")), 3);

    Resultado r = l.confere({QStringLiteral("estoque")});
    QCOMPARE(contagem(r.tabelas.first()), QStringLiteral("2/0/0/0"));
    QCOMPARE(exemplos(r.tabelas.first()), (QStringList{"faltando:1|NULL|790", "faltando:1|1|789"}));

    teste::executa(l.pdv, QStringLiteral("CREATE TABLE MOV_ESTOQUE (ID INTEGER NOT NULL PRIMARY KEY, EMPRESA INTEGER, "
                                         "DEPARTAMENTO INTEGER, COD_BARRAS BIGINT, FOREIGN KEY (EMPRESA, DEPARTAMENTO, "
                                         "COD_BARRAS) REFERENCES CAD_PRODUTOS_ESTOQUE ON DELETE CASCADE)"));
    l.noPdv({"DELETE FROM CAD_PRODUTOS_ESTOQUE WHERE EMPRESA = 1 AND DEPARTAMENTO = 2",
             "UPDATE CAD_PRODUTOS_ESTOQUE SET QTDX = 1 WHERE EMPRESA = 1 AND DEPARTAMENTO = 1",
             "INSERT INTO CAD_PRODUTOS_ESTOQUE (EMPRESA, DEPARTAMENTO, COD_BARRAS, QTD) VALUES (3, 3, 3, 3)",
             "INSERT INTO CAD_PRODUTOS_ESTOQUE (EMPRESA, DEPARTAMENTO, COD_BARRAS, QTD) VALUES (4, 4, 4, 4)",
             "INSERT INTO MOV_ESTOQUE (ID, EMPRESA, DEPARTAMENTO, COD_BARRAS) VALUES (1, 4, 4, 4)"});
    r = l.confere({QStringLiteral("estoque")}, true);
    const ResultadoDaTabela &t = r.tabelas.first();
    QCOMPARE(contagem(t), QStringLiteral("3/2/1/0"));
    QVERIFY(t.correcao.direto);
    QCOMPARE(t.correcao.alteracoes + t.correcao.exclusoes, 0);
    QCOMPARE(t.correcao.alteradas, 1);    // the changed row, in place
    QCOMPARE(t.correcao.apagadas, 1);     // the extra one nothing references
    QCOMPARE(t.correcao.mantidas, 1);     // the extra one a movement references
    QVERIFY2(t.correcao.primeiraMantida.contains(QStringLiteral("MOV_ESTOQUE")), qPrintable(t.correcao.primeiraMantida));
    QCOMPARE(t.correcao.inseridas, 1);    // the deleted one
    QCOMPARE(t.correcao.recusadas, 1);    // the NULL key, as in the load
    QCOMPARE(t.correcao.deixadas, 1);     // the repeated key
    QVERIFY(l.arquivosNaFila().isEmpty());
    QCOMPARE(teste::linhas(l.pdv, QStringLiteral("SELECT EMPRESA, DEPARTAMENTO, COD_BARRAS, QTD, QTDX "
                                                 "FROM CAD_PRODUTOS_ESTOQUE ORDER BY 1, 2, 3")),
             (QStringList{"1|1|789|5.0000|<null>", "1|2|789|3.2500|<null>", "2|1|10|1.0000|<null>",
                          "4|4|4|4.0000|<null>"}));
    QCOMPARE(teste::conta(l.pdv, QStringLiteral("MOV_ESTOQUE")), 1);

    r = l.confere({QStringLiteral("estoque")});
    QCOMPARE(contagem(r.tabelas.first()), QStringLiteral("2/1/0/0"));
}

// A stock row held by a sale in progress (another attachment's transaction)
// stops the direct repair within the loads' lock time: all of it is undone
// (the missing row too), the counts stand and the result says why.
void TesteConfere::estoqueEmUso()
{
    qputenv("SINCRONIZADOR_LOCK_TIMEOUT_CARGA_MS", "1000");
    Loja l;
    const bool pronta = l.prepara();
    qunsetenv("SINCRONIZADOR_LOCK_TIMEOUT_CARGA_MS");
    QVERIFY(pronta);
    l.naRetaguarda({"INSERT INTO CAD_PRODUTOS_ESTOQUE (EMPRESA, DEPARTAMENTO, COD_BARRAS, QTD) VALUES (1, 1, 789, 5)",
                    "INSERT INTO CAD_PRODUTOS_ESTOQUE (EMPRESA, DEPARTAMENTO, COD_BARRAS, QTD) VALUES (1, 2, 789, 3)"});
    QVERIFY(l.carga(QStringLiteral("estoque")));
    l.noPdv({"DELETE FROM CAD_PRODUTOS_ESTOQUE WHERE DEPARTAMENTO = 1",
             "INSERT INTO CAD_PRODUTOS_ESTOQUE (EMPRESA, DEPARTAMENTO, COD_BARRAS, QTD) VALUES (1, 3, 789, 1)"});

    db::Connection caixa;
    caixa.setDatabase(teste::dsn(l.pdv));
    caixa.setUser(QStringLiteral("SYSDBA"));
    caixa.setPassword(teste::senha());
    db::UnitOfWork venda(caixa);
    db::Query q(caixa);
    q.setSql({QStringLiteral("UPDATE CAD_PRODUTOS_ESTOQUE SET QTDX = 1 WHERE DEPARTAMENTO = 3")});
    q.execSql();

    const Resultado r = l.confere({QStringLiteral("estoque")}, true);
    const ResultadoDaTabela &t = r.tabelas.first();
    QVERIFY2(t.erro.isEmpty(), qPrintable(t.erro));
    QCOMPARE(contagem(t), QStringLiteral("1/1/0/0"));
    QVERIFY2(t.correcao.erro.contains(QStringLiteral("A TABELA CAD_PRODUTOS_ESTOQUE ESTÁ EM USO NO PDV CAIXA1")),
             qPrintable(t.correcao.erro));
    QCOMPARE(t.correcao.inseridas + t.correcao.apagadas, 0);
    QVERIFY(r.temErro());
    venda.rollback();
    QCOMPARE(teste::linhas(l.pdv, QStringLiteral("SELECT DEPARTAMENTO FROM CAD_PRODUTOS_ESTOQUE ORDER BY 1")),
             (QStringList{"2", "3"}));
}

// Products: the load matches on the bar code, so of two source rows with one
// bar code the PDV keeps the later; blocked products are not written; values
// converted by the load (a letter in SERVICO becomes 0) are no difference.
void TesteConfere::produtosRepetidos()
{
    Loja l;
    QVERIFY(l.prepara());
    l.naRetaguarda({"INSERT INTO CAD_PRODUTOS (CODIGO, COD_BARRAS, MERCADORIA, SERVICO, VALOR1) VALUES (1, 789, 'VELHO', 'X', 1)",
                    "INSERT INTO CAD_PRODUTOS (CODIGO, COD_BARRAS, MERCADORIA, SERVICO, VALOR1) VALUES (2, 100, 'OUTRO', '1', 2.5)",
                    "INSERT INTO CAD_PRODUTOS (CODIGO, COD_BARRAS, MERCADORIA, SERVICO, VALOR1) VALUES (3, 789, 'NOVO', 'X', 3)",
                    "INSERT INTO CAD_PRODUTOS (CODIGO, COD_BARRAS, MERCADORIA, BLOQUEADO) VALUES (4, 555, 'BLOQ', 1)"});
    QVERIFY(l.carga(QStringLiteral("produtos")));
    QCOMPARE(teste::linhas(l.pdv, QStringLiteral("SELECT COD_BARRAS, MERCADORIA FROM CAD_PRODUTOS ORDER BY 1")),
             (QStringList{"100|OUTRO", "789|NOVO"}));

    Resultado r = l.confere({QStringLiteral("produtos")});
    QCOMPARE(contagem(r.tabelas.first()), QStringLiteral("0/0/0/0"));

    l.noPdv({"INSERT INTO CAD_PRODUTOS (COD_BARRAS, MERCADORIA) VALUES (555, 'BLOQ')",
             "UPDATE CAD_PRODUTOS SET VALOR1 = 4 WHERE COD_BARRAS = 789"});
    r = l.confere({QStringLiteral("produtos")});
    QCOMPARE(exemplos(r.tabelas.first()), (QStringList{"sobrando:555", "diferentes:789:VALOR1"}));
}

// A PDV table without a column its load writes is named, and the other
// tables are still checked.
void TesteConfere::colunaQueFalta()
{
    Loja l;
    QVERIFY(l.prepara());
    l.naRetaguarda({"INSERT INTO CAD_FUNCIONARIOS (CODIGO, NOME, UF) VALUES (1, 'ANA', 'SP')",
                    "INSERT INTO CAD_CONDPGTO (CODIGO, DESCRICAO) VALUES (1, 'A VISTA')"});
    l.noPdv({"ALTER TABLE CAD_FUNCIONARIOS DROP UF"});
    const Resultado r = l.confere({QStringLiteral("funcionarios"), QStringLiteral("condpgto")});
    QCOMPARE(r.tabelas.size(), 2);
    const ResultadoDaTabela *f = tabela(r, QStringLiteral("CAD_FUNCIONARIOS"));
    QVERIFY(f && f->erro.contains(QStringLiteral("não tem a coluna UF")));
    QVERIFY(l.g.contem(Log::Erros, QStringLiteral("CAD_FUNCIONARIOS")));
    const ResultadoDaTabela *c = tabela(r, QStringLiteral("CAD_CONDPGTO"));
    QVERIFY(c && c->erro.isEmpty());
    QCOMPARE(contagem(*c), QStringLiteral("1/0/0/0"));
    QVERIFY(r.temErro());
}

// The repair through the queue: a change file of type "A" for each missing
// or differing row, a delete file for the extra one, in the change-file
// format; a row already waiting is left to its file. Applied by a send
// cycle, they leave nothing to find.
void TesteConfere::corrigePelaFila()
{
    Loja l;
    QVERIFY(l.prepara());
    l.naRetaguarda(clientes());
    QVERIFY(l.carga(QStringLiteral("clientes")));
    l.noPdv({"DELETE FROM CAD_CLIENTES WHERE CODIGO = 2",
             "UPDATE CAD_CLIENTES SET NOME = 'X' WHERE CODIGO IN (3, 4)",
             "INSERT INTO CAD_CLIENTES (CODIGO, NOME) VALUES (99, 'NOVO')"});
    const QString esperando = fila::compoeNome(QStringLiteral("CAD_CLIENTES"), QStringLiteral("A"),
                                               QStringLiteral("CODIGO"), QStringLiteral("4"));
    // The file of customer 4 as the load would write its row (every column;
    // the columns with no value empty).
    QByteArray linhas4;
    const std::vector<conferencia::Definicao> definicoes = conferencia::definicoesDoComando(QStringLiteral("clientes"));
    for (const QString &c : definicoes.front().colunas)
        linhas4 += c.toUtf8() + '='
                   + (c == QLatin1String("NOME") ? kNomeLongo : c.endsWith(QLatin1String("CODIGO")) ? QStringLiteral("4") : QString()).toUtf8()
                   + "\r\n";
    teste::escreveArquivo(QStringLiteral("PDV/EXPORT/CAIXA1/") + esperando, linhas4);

    const Resultado r = l.confere({QStringLiteral("clientes")}, true);
    const ResultadoDaTabela &t = r.tabelas.first();
    QCOMPARE(contagem(t), QStringLiteral("1/1/1/1"));
    QCOMPARE(t.correcao.alteracoes, 2);
    QCOMPARE(t.correcao.exclusoes, 1);
    QVERIFY(!t.correcao.direto);
    const auto nome = [](const char *tipo, const char *chave) {
        return fila::compoeNome(QStringLiteral("CAD_CLIENTES"), QLatin1String(tipo), QStringLiteral("CODIGO"), QLatin1String(chave));
    };
    QStringList esperado{nome("A", "2"), nome("A", "3"), esperando, nome("D", "99")};
    esperado.sort();
    QCOMPARE(l.arquivosNaFila(), esperado);
    const QStringList linhas = fila::leArquivo(l.pasta() + QLatin1Char('/') + nome("A", "3"));
    QCOMPARE(linhas.mid(0, 3), (QStringList{"BKP_CODIGO=3", "CODIGO=3", "NOME=CARLA"}));
    QVERIFY(linhas.contains(QStringLiteral("LIMITECRED=30")) && linhas.contains(QStringLiteral("OBSERVACAO=x")));
    QCOMPARE(linhas.size(), 27);   // every column the load writes

    // Waiting in the queue, the difference is no longer drift.
    Resultado depois = l.confere({QStringLiteral("clientes")});
    QCOMPARE(contagem(depois.tabelas.first()), QStringLiteral("0/0/0/4"));
    QVERIFY(!depois.difere());

    const teste::Execucao e = teste::rodaPrograma({QStringLiteral("fila")});
    QVERIFY2(e.codigo == 0, qPrintable(e.erros));
    QVERIFY(l.arquivosNaFila().isEmpty());
    depois = l.confere({QStringLiteral("clientes")});
    QCOMPARE(contagem(depois.tabelas.first()), QStringLiteral("0/0/0/0"));
}

// "Conferir PDV": the counts in the question's box; answered Yes, the
// difference goes to the queue and a box says what was done.
void TesteConfere::janelaPergunta()
{
    Loja l;
    QVERIFY(l.prepara());
    l.naRetaguarda(clientes());
    QVERIFY(l.carga(QStringLiteral("clientes")));
    l.noPdv({"DELETE FROM CAD_CLIENTES WHERE CODIGO = 1"});
    l.g.limpa();
    l.g.respostas = {true};
    QVERIFY(l.p->despacha([&] { l.p->ConferirPDVClick(); }));
    QCOMPARE(l.g.perguntas.size(), 1);
    const QString pergunta = l.g.perguntas.first().texto;
    QVERIFY2(pergunta.contains(QStringLiteral("CAD_CLIENTES: 1 faltando, 0 sobrando, 0 diferentes, 0 na fila"))
                 && pergunta.contains(QStringLiteral("CAD_PRODUTOS: 0 faltando")),
             qPrintable(pergunta));
    QVERIFY(!l.g.perguntas.first().padraoSim);
    QCOMPARE(l.arquivosNaFila().size(), 1);
    QCOMPARE(l.g.mensagens.size(), 1);
    QVERIFY2(l.g.mensagens.first().contains(QStringLiteral("1 arquivo(s) de alteração")), qPrintable(l.g.mensagens.first()));
    QVERIFY(l.g.contem(Log::Eventos, QStringLiteral("CONFERÊNCIA: CAD_CLIENTES (clientes): 1 faltando")));
}

// The command as a user runs it: the report on standard output, one line
// per table or JSON, status 1 while something differs; --corrige followed by
// "fila" leaves a PDV that a second check finds equal (status 0). Without
// --corrige nothing is written below the root folder. An unknown PDV is a
// usage error.
void TesteConfere::linhaDeComando()
{
    Loja l;
    QVERIFY(l.prepara());
    l.naRetaguarda(clientes());
    l.naRetaguarda({"INSERT INTO CAD_PRODUTOS_ESTOQUE (EMPRESA, DEPARTAMENTO, COD_BARRAS, QTD) VALUES (1, 1, 789, 5)",
                    "INSERT INTO CAD_PRODUTOS_ESTOQUE (EMPRESA, DEPARTAMENTO, COD_BARRAS, QTD) VALUES (1, 2, 789, 6)"});
    l.p.reset();   // the program's own processes work on the store from here
    teste::Execucao e = teste::rodaPrograma({"carga", "tudo", "--pdv", "1", "--zerar-produtos", "sim"});
    QVERIFY2(e.codigo == 0, qPrintable(e.erros));
    const QStringList raizAntes = QDir(teste::raizAtual()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    e = teste::rodaPrograma({"confere", "--pdv", "1"});
    QVERIFY2(e.codigo == 0, qPrintable(e.saida + e.erros));
    QVERIFY2(e.erros.isEmpty(), qPrintable(e.erros));
    QVERIFY(e.linhasSaida().contains(QStringLiteral("CAD_CLIENTES (clientes): 0 faltando, 0 sobrando, 0 diferentes, 0 na fila")));
    QCOMPARE(e.linhasSaida().size(), 1 + 12);   // the PDV, then every table the loads fill

    l.noPdv({"DELETE FROM CAD_CLIENTES WHERE CODIGO = 2", "UPDATE CAD_CLIENTES SET NOME = 'OUTRA' WHERE CODIGO = 1",
             "INSERT INTO CAD_CLIENTES (CODIGO, NOME) VALUES (50, 'X')",
             "DELETE FROM CAD_PRODUTOS_ESTOQUE WHERE DEPARTAMENTO = 2"});
    e = teste::rodaPrograma({"confere", "--pdv", "1", "clientes", "estoque"});
    QCOMPARE(e.codigo, 1);
    QCOMPARE(e.linhasSaida().mid(1),
             (QStringList{"CAD_CLIENTES (clientes): 1 faltando, 1 sobrando, 1 diferentes, 0 na fila; exemplos: "
                          "faltando 2; sobrando 50; diferentes 1 [NOME]",
                          "CAD_PRODUTOS_ESTOQUE (estoque): 1 faltando, 0 sobrando, 0 diferentes, 0 na fila; exemplos: "
                          "faltando 1|2|789"}));
    e = teste::rodaPrograma({"confere", "--pdv", "1", "clientes", "--json"});
    QCOMPARE(e.codigo, 1);
    const QJsonObject json = QJsonDocument::fromJson(e.saida.toUtf8()).object();
    QCOMPARE(json.value("pdv").toObject().value("codigo").toInt(), 1);
    QCOMPARE(json.value("pdv").toObject().value("nome").toString(), QStringLiteral("CAIXA1"));
    const QJsonObject cli = json.value("tabelas").toArray().first().toObject();
    QCOMPARE(cli.value("tabela").toString(), QStringLiteral("CAD_CLIENTES"));
    QCOMPARE(cli.value("carga").toString(), QStringLiteral("clientes"));
    QCOMPARE(cli.value("faltando").toInt() * 100 + cli.value("sobrando").toInt() * 10 + cli.value("diferentes").toInt(), 111);
    QCOMPARE(cli.value("na_fila").toInt(), 0);
    QJsonObject diferente;
    for (const QJsonValue &x : cli.value("exemplos").toArray())
        if (x.toObject().value("tipo").toString() == QLatin1String("diferentes"))
            diferente = x.toObject();
    QCOMPARE(diferente.value("chave").toString(), QStringLiteral("1"));
    QCOMPARE(diferente.value("tipo").toString(), QStringLiteral("diferentes"));
    QCOMPARE(diferente.value("colunas").toArray(), QJsonArray{QStringLiteral("NOME")});
    QCOMPARE(QDir(teste::raizAtual()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), raizAntes);

    e = teste::rodaPrograma({"confere", "--pdv", "1", "--corrige"});
    QCOMPARE(e.codigo, 1);   // it differed
    QVERIFY2(e.saida.contains(QStringLiteral("corrigida pela fila do PDV: 2 arquivo(s) de alteração (tipo A) e 1 de exclusão"))
                 && e.saida.contains(QStringLiteral("corrigida direto no PDV")),
             qPrintable(e.saida));
    e = teste::rodaPrograma({"fila"});
    QVERIFY2(e.codigo == 0, qPrintable(e.erros));
    e = teste::rodaPrograma({"confere", "--pdv", "1"});
    QVERIFY2(e.codigo == 0, qPrintable(e.saida + e.erros));

    // A PDV the register does not have (the other usage errors: test_cli).
    e = teste::rodaPrograma({"confere", "--pdv", "7"});
    QCOMPARE(e.codigo, 2);
    QVERIFY(e.saida.isEmpty() && e.erros.contains(QStringLiteral("PDV não encontrado no cadastro: 7")));
}

QTEST_GUILESS_MAIN(TesteConfere)
#include "test_confere.moc"
