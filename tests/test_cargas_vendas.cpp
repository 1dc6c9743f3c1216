// Full loads into a PDV that holds the point-of-sale program's own rows: sales
// referencing customers, sale items and stock referencing products, under
// each delete rule. A load makes its table equal by key: it never deletes a
// row that other rows reference (nor what cascades from it), keeps the PDV's
// own columns, leaves equal rows untouched (a sale held open on one does not
// hold the load), and a load that fails leaves the table as it was.
#include "db/db.h"
#include "support/fixture.h"

#include <QtTest>

namespace {

// A store as the program finds it: the back office (UTF8) with its register
// (CAIXA1 at 127.0.0.1) and 01.INI, and the PDV's database (WIN1252) with
// its sales tables under the delete rule `regra`.
struct Loja {
    QString ret, pdv;

    bool prepara(const QString &regra)
    {
        teste::raiz();
        ret = teste::criaBanco(QStringLiteral("vendas_ret"), QStringLiteral("retaguarda"), QStringLiteral("UTF8"));
        pdv = teste::criaBanco(QStringLiteral("vendas_pdv"), QStringLiteral("pdv"), QStringLiteral("WIN1252"));
        if (ret.isEmpty() || pdv.isEmpty())
            return false;
        teste::escreveIni(QStringLiteral("127.0.0.1:") + ret);
        teste::criaVendas(pdv, regra);
        for (const char *s : {
                 "INSERT INTO CAD_PDV (CODIGO, NOME, IP, END_BASE, ONLINE) VALUES (1, 'CAIXA1', '127.0.0.1', '%1', 1)",
                 "INSERT INTO CAD_CLIENTES (CODIGO, NOME) VALUES (1, 'ANA NOVA')",
                 "INSERT INTO CAD_CLIENTES (CODIGO, NOME) VALUES (2, 'BETO')",
                 "INSERT INTO CAD_CLIENTES (CODIGO, NOME) VALUES (5, 'EVA')",
                 "INSERT INTO CAD_PRODUTOS (CODIGO, COD_BARRAS, MERCADORIA, BLOQUEADO) VALUES (1, 789, 'CAFE NOVO', 0)",
                 "INSERT INTO CAD_PRODUTOS (CODIGO, COD_BARRAS, MERCADORIA, BLOQUEADO) VALUES (2, 790, 'ACUCAR', 0)",
                 "INSERT INTO CAD_PRODUTOS (CODIGO, COD_BARRAS, MERCADORIA, BLOQUEADO) VALUES (3, 555, 'FORA', 1)",
                 "INSERT INTO CAD_PRODUTOS_ESTOQUE (EMPRESA, DEPARTAMENTO, COD_BARRAS, QTD) VALUES (1, 1, 789, 10)",
                 "INSERT INTO CAD_PRODUTOS_ESTOQUE (EMPRESA, DEPARTAMENTO, COD_BARRAS, QTD) VALUES (1, 1, 555, 3)"})
            teste::executa(ret, QString::fromUtf8(s).replace(QStringLiteral("%1"), pdv));
        // The PDV: customer 1 and product 789 changed in the back office,
        // customer 3 and product 555 sold but no longer sent, customer 4 and
        // product 556 neither sold nor sent, customer 5 equal.
        for (const char *s : {
                 "INSERT INTO CAD_CLIENTES (CODIGO, BKP_CODIGO, NOME, SALDO_DEVEDOR) VALUES (1, 1, 'ANA', 50)",
                 "INSERT INTO CAD_CLIENTES (CODIGO, BKP_CODIGO, NOME) VALUES (3, 3, 'CARLA')",
                 "INSERT INTO CAD_CLIENTES (CODIGO, BKP_CODIGO, NOME) VALUES (4, 4, 'DIEGO')",
                 "INSERT INTO CAD_CLIENTES (CODIGO, BKP_CODIGO, NOME) VALUES (5, 5, 'EVA')",
                 "INSERT INTO CAD_PRODUTOS (COD_BARRAS, EMPRESA, MERCADORIA, BLOQUEADO, ESTOQUE_LOCAL) "
                 "VALUES (789, 1, 'CAFE VELHO', 0, 7)",
                 "INSERT INTO CAD_PRODUTOS (COD_BARRAS, EMPRESA, MERCADORIA, BLOQUEADO) VALUES (555, 1, 'FORA', 0)",
                 "INSERT INTO CAD_PRODUTOS (COD_BARRAS, EMPRESA, MERCADORIA, BLOQUEADO) VALUES (556, 1, 'SEM VENDA', 0)",
                 "INSERT INTO CAD_PRODUTOS_ESTOQUE (EMPRESA, DEPARTAMENTO, COD_BARRAS, QTD) VALUES (1, 1, 789, 10)",
                 "INSERT INTO CAD_PRODUTOS_ESTOQUE (EMPRESA, DEPARTAMENTO, COD_BARRAS, QTD) VALUES (1, 1, 555, 3)"})
            teste::executa(pdv, QString::fromUtf8(s));
        teste::registraVenda(pdv, 1, {789, 555});
        teste::registraVenda(pdv, 3, {789});
        return !QTest::currentTestFailed();
    }
    QStringList clientes() const
    {
        return teste::linhas(pdv, QStringLiteral("SELECT CODIGO, NOME, SALDO_DEVEDOR FROM CAD_CLIENTES ORDER BY CODIGO"));
    }
    QStringList produtos() const
    {
        return teste::linhas(pdv, QStringLiteral("SELECT COD_BARRAS, MERCADORIA, ESTOQUE_LOCAL FROM CAD_PRODUTOS "
                                                 "ORDER BY COD_BARRAS"));
    }
};

// A sale open at the till: a row held by a second attachment.
using Venda = teste::LinhaEmUso;

const QStringList kClientesDepois{"1|ANA NOVA|50.00", "2|BETO|0.00", "3|CARLA|0.00", "5|EVA|0.00"};
const QStringList kClientesAntes{"1|ANA|50.00", "3|CARLA|0.00", "4|DIEGO|0.00", "5|EVA|0.00"};
const QStringList kProdutosAntes{"555|FORA|0.0000", "556|SEM VENDA|0.0000", "789|CAFE VELHO|7.0000"};
const QStringList kProdutosSim{"555|FORA|0.0000", "789|CAFE NOVO|7.0000", "790|ACUCAR|0.0000"};
const QStringList kProdutosNao{"555|FORA|0.0000", "556|SEM VENDA|0.0000", "789|CAFE NOVO|7.0000",
                               "790|ACUCAR|0.0000"};

} // namespace

class TesteCargasVendas : public QObject {
    Q_OBJECT
private slots:
    void vendasFicam_data();
    void vendasFicam();
    void vendaAberta_data();
    void vendaAberta();
};

void TesteCargasVendas::vendasFicam_data()
{
    QTest::addColumn<QString>("regra");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("clientes");
    QTest::addColumn<QStringList>("produtos");
    QTest::addColumn<QStringList>("mantidos");   // the kept rows' lines, as "table: key"

    const QString cliente3 = QStringLiteral("CAD_CLIENTES: CODIGO = 3");
    const QString produto555 = QStringLiteral("CAD_PRODUTOS: COD_BARRAS = 555");
    for (const QString &regra : {QStringLiteral("CASCADE"), QStringLiteral("SET NULL"), QString()}) {
        const QString r = regra.isEmpty() ? QStringLiteral("simples") : regra;
        const auto linha = [&](const char *nome) -> QTestData & { return QTest::newRow(qPrintable(r + QStringLiteral(", ") + nome)); };
        linha("clientes") << regra << QStringList{"carga", "clientes", "--pdv", "1"} << kClientesDepois
                          << kProdutosAntes << QStringList{cliente3};
        linha("produtos sim") << regra << QStringList{"carga", "produtos", "--pdv", "1", "--zerar-produtos", "sim"}
                              << kClientesAntes << kProdutosSim << QStringList{produto555};
        linha("produtos nao") << regra << QStringList{"carga", "produtos", "--pdv", "1", "--zerar-produtos", "nao"}
                              << kClientesAntes << kProdutosNao << QStringList{};
        linha("tudo sim") << regra << QStringList{"carga", "tudo", "--pdv", "1", "--zerar-produtos", "sim"}
                          << kClientesDepois << kProdutosSim << QStringList{cliente3, produto555};
        linha("tudo nao") << regra << QStringList{"carga", "tudo", "--pdv", "1", "--zerar-produtos", "nao"}
                          << kClientesDepois << kProdutosNao << QStringList{cliente3};
    }
}

// The PDV's sales, items and stock are all there after every load, whatever
// the delete rule; a row they reference stays, named in both logs with the
// table that references it and counted; changed rows keep the PDV's own
// columns (SALDO_DEVEDOR, ESTOQUE_LOCAL).
void TesteCargasVendas::vendasFicam()
{
    QFETCH(QString, regra);
    QFETCH(QStringList, args);
    QFETCH(QStringList, clientes);
    QFETCH(QStringList, produtos);
    QFETCH(QStringList, mantidos);
    if (!QFile::exists(teste::programa()))
        QSKIP("the program is not built in this build tree");
    Loja l;
    QVERIFY(l.prepara(regra));
    const QString vendas = teste::contaVendas(l.pdv);
    QCOMPARE(vendas, QStringLiteral("2|3|2|0|0"));

    const teste::Execucao e = teste::rodaPrograma(args);
    QVERIFY(e.terminou);
    QCOMPARE(teste::contaVendas(l.pdv), vendas);
    QCOMPARE(l.clientes(), clientes);
    QCOMPARE(l.produtos(), produtos);

    // A kept row is not a failure of the load, but it is said in the error
    // log too, so the command ends with status 1.
    QCOMPARE(e.codigo, mantidos.isEmpty() ? 0 : 1);
    QVERIFY2(!e.saida.contains(QStringLiteral("CARGA DESFEITA")), qPrintable(e.saida));
    if (args.contains(QStringLiteral("tudo")))
        QVERIFY2(e.saida.contains(QStringLiteral("SINCRONISMO EFETUADO COM SUCESSO...")), qPrintable(e.saida + e.erros));
    for (const QString &m : mantidos) {
        const QString tabela = m.section(QStringLiteral(": "), 0, 0), chave = m.section(QStringLiteral(": "), 1);
        const QString texto = QStringLiteral("O REGISTRO %1 DA TABELA %2 FOI MANTIDO NO PDV CAIXA1 (banco 127.0.0.1:%3): "
                                             "A TABELA ")
                                  .arg(chave, tabela, l.pdv);
        QCOMPARE(e.linhasSaida().filter(texto).size(), 1);
        QCOMPARE(e.linhasErros().filter(texto).size(), 1);
        const QString quantos = QStringLiteral("1 REGISTRO(S) DE %1 QUE A RETAGUARDA NÃO ENVIA MAIS FORAM MANTIDOS").arg(tabela);
        QCOMPARE(e.linhasErros().filter(quantos).size(), 1);
    }
    if (mantidos.contains(QStringLiteral("CAD_CLIENTES: CODIGO = 3")))
        QVERIFY(e.linhasErros().filter(QStringLiteral("CODIGO = 3 DA TABELA CAD_CLIENTES")).first().contains(
            QStringLiteral("A TABELA VENDAS DO PDV TEM REGISTROS QUE O REFERENCIAM")));
    if (mantidos.isEmpty())
        QVERIFY2(e.erros.isEmpty(), qPrintable(e.erros));
}

void TesteCargasVendas::vendaAberta_data()
{
    QTest::addColumn<QString>("venda");
    QTest::addColumn<bool>("passa");
    // An unchanged customer, one the back office no longer sends that a sale
    // references, and the changed customer itself.
    QTest::newRow("cliente igual") << QStringLiteral("UPDATE CAD_CLIENTES SET SALDO_DEVEDOR = 9 WHERE CODIGO = 5") << true;
    QTest::newRow("cliente mantido") << QStringLiteral("UPDATE CAD_CLIENTES SET SALDO_DEVEDOR = 9 WHERE CODIGO = 3")
                                     << true;
    QTest::newRow("cliente alterado") << QStringLiteral("UPDATE CAD_CLIENTES SET SALDO_DEVEDOR = 9 WHERE CODIGO = 1")
                                      << false;
}

// A sale held open on a row the load does not change does not hold the load;
// one on a row it changes ends it after the lock wait, and the table is then
// as it was, row for row.
void TesteCargasVendas::vendaAberta()
{
    QFETCH(QString, venda);
    QFETCH(bool, passa);
    if (!QFile::exists(teste::programa()))
        QSKIP("the program is not built in this build tree");
    Loja l;
    QVERIFY(l.prepara(QString()));
    // The PDV as a load leaves it; then a customer changes in the back office.
    QCOMPARE(teste::rodaPrograma({"carga", "clientes", "--pdv", "1"}).codigo, 1);   // customer 3 kept
    QCOMPARE(l.clientes(), kClientesDepois);
    teste::executa(l.ret, QStringLiteral("UPDATE CAD_CLIENTES SET NOME = 'ANA MARIA' WHERE CODIGO = 1"));
    const QString vendas = teste::contaVendas(l.pdv);
    teste::Execucao e;
    {
        Venda aberta(l.pdv, venda);
        e = teste::rodaPrograma({"carga", "clientes", "--pdv", "1"},
                                {{QStringLiteral("SINCRONIZADOR_LOCK_TIMEOUT_CARGA_MS"), QStringLiteral("1000")}});
    }
    QVERIFY(e.terminou);
    QCOMPARE(teste::contaVendas(l.pdv), vendas);
    if (passa) {
        QCOMPARE(e.codigo, 1);   // customer 3 kept
        QCOMPARE(l.clientes(), QStringList({"1|ANA MARIA|50.00", "2|BETO|0.00", "3|CARLA|0.00", "5|EVA|0.00"}));
        QVERIFY2(!e.erros.contains(QStringLiteral("EM USO")), qPrintable(e.erros));
    } else {
        QCOMPARE(e.codigo, 1);
        QVERIFY2(e.erros.contains(QStringLiteral("A TABELA CAD_CLIENTES ESTÁ EM USO NO PDV CAIXA1")), qPrintable(e.erros));
        QVERIFY(e.saida.contains(QStringLiteral("CARGA DESFEITA")));
        QCOMPARE(l.clientes(), kClientesDepois);
    }
}

QTEST_GUILESS_MAIN(TesteCargasVendas)
#include "test_cargas_vendas.moc"
