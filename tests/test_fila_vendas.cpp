// The change queue on a PDV whose own sales reference its customers and
// products (and whose stock references the products), under each delete
// rule of those keys: a change file changes its row in place, and no file
// deletes a row that the PDV's other rows reference.
#include "queue/arquivo.h"
#include "app/principal.h"
#include "support/fixture.h"
#include "support/retaguarda.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QtTest>

using namespace sinc;

namespace {

QString sep() { return QLocale::system().decimalPoint(); }

// A back office with one PDV "CX1" online. Its database: customers 1 (one
// sale) and 2 (none); products 789001 (code 10, sold
// and stocked), 789002 (code 11, nothing) and
// 789003 (code 12, stocked only). SALDO_DEVEDOR and ESTOQUE_LOCAL are the
// PDV's own columns: no file names them.
struct Loja : teste::Retaguarda {
    QString pdv;
    explicit Loja(const QString &regra)
    {
        pdv = teste::criaBanco(QStringLiteral("vendas_pdv"));
        if (pdv.isEmpty())
            return;
        teste::criaVendas(pdv, regra);
        for (const char *sql :
             {"insert into CAD_CLIENTES (CODIGO, NOME, LIMITECRED, SALDO_DEVEDOR) values (1, 'ANA', 100, 123.45)",
              "insert into CAD_CLIENTES (CODIGO, NOME) values (2, 'BIA')",
              "insert into CAD_PRODUTOS (COD_BARRAS, CODIGO, EMPRESA, MERCADORIA, VALOR1, ESTOQUE_LOCAL) "
              "values (789001, 10, 1, 'ARROZ', 5, 7)",
              "insert into CAD_PRODUTOS (COD_BARRAS, CODIGO, EMPRESA, MERCADORIA, ESTOQUE_LOCAL) "
              "values (789002, 11, 1, 'FEIJAO', 3)",
              "insert into CAD_PRODUTOS (COD_BARRAS, CODIGO, EMPRESA, MERCADORIA) values (789003, 12, 1, 'SAL')",
              "insert into CAD_PRODUTOS_ESTOQUE (EMPRESA, DEPARTAMENTO, COD_BARRAS, QTD) values (1, 1, 789001, 5)",
              "insert into CAD_PRODUTOS_ESTOQUE (EMPRESA, DEPARTAMENTO, COD_BARRAS, QTD) values (1, 1, 789003, 2)"})
            teste::executa(pdv, QString::fromUtf8(sql));
        teste::registraVenda(pdv, 1, {789001});
        registra(1, QStringLiteral("CX1"), QStringLiteral("127.0.0.1"), pdv, QStringLiteral("1"));
        p->LigarBancodeDados1Click();
        g.limpa();
    }
    QString pasta() { return p->fila().pastaFila(QStringLiteral("CX1")); }
    void poe(const QString &nome, const QStringList &linhas)
    {
        QDir().mkpath(pasta());
        fila::gravaArquivo(pasta() + QLatin1Char('/') + nome, linhas);
    }
    QStringList naFila() { return QDir(pasta()).entryList(QDir::Files, QDir::Name); }
    QStringList emSqlError() { return QDir(pasta() + QStringLiteral("/SQL_ERROR")).entryList(QDir::Files, QDir::Name); }
};

const QString kRegras[] = {QStringLiteral("CASCADE"), QStringLiteral("SET NULL"), QString()};

QString rotulo(const QString &regra) { return regra.isEmpty() ? QStringLiteral("simples") : regra.toLower(); }

} // namespace

class TestFilaVendas : public QObject {
    Q_OBJECT
private slots:
    void arquivoNoPdvComVendas_data();
    void arquivoNoPdvComVendas();
    void chaveRepetidaSemReferencia();
};

void TestFilaVendas::arquivoNoPdvComVendas_data()
{
    QTest::addColumn<QString>("regra");
    QTest::addColumn<QString>("arquivo");
    QTest::addColumn<QStringList>("linhas");
    QTest::addColumn<QString>("consulta");     // the rows the file is about, after it
    QTest::addColumn<QStringList>("esperado");
    QTest::addColumn<QString>("referencia");   // kept: the tables named as referencing it (empty: applied)

    const QString clientes = QStringLiteral("select CODIGO, NOME, LIMITECRED, SALDO_DEVEDOR from CAD_CLIENTES order by CODIGO");
    const QString produtos = QStringLiteral(
        "select COD_BARRAS, CODIGO, MERCADORIA, VALOR1, ESTOQUE_LOCAL from CAD_PRODUTOS order by COD_BARRAS");
    const QStringList clientesAntes{"1|ANA|100.00|123.45", "2|BIA|<null>|0.00"};
    const QStringList produtosAntes{"789001|10|ARROZ|5.00|7.0000", "789002|11|FEIJAO|<null>|3.0000",
                                    "789003|12|SAL|<null>|0.0000"};
    for (const QString &regra : kRegras) {
        const QByteArray r = rotulo(regra).toUtf8();
        QTest::newRow(r + ": cliente com vendas, nome e limite novos")
            << regra << fila::compoeNome("CAD_CLIENTES", "A", "CODIGO", "1")
            << QStringList{"CODIGO=1", "NOME=ANA MARIA", "LIMITECRED=1500"} << clientes
            << QStringList{"1|ANA MARIA|1500.00|123.45", "2|BIA|<null>|0.00"} << "";
        QTest::newRow(r + ": preço de produto vendido e em estoque")
            << regra << fila::compoeNome("CAD_PRODUTOS", "A", "COD_BARRAS", "789001")
            << QStringList{"COD_BARRAS=789001", "CODIGO=10", "MERCADORIA=ARROZ TIPO 1", "VALOR1=9" + sep() + "99"}
            << produtos
            << QStringList{"789001|10|ARROZ TIPO 1|9.99|7.0000", produtosAntes[1], produtosAntes[2]} << "";
        // The row holding the bar code under another key is brought in line.
        QTest::newRow(r + ": código de barras de outro código")
            << regra << fila::compoeNome("CAD_PRODUTOS", "A", "CODIGO", "20")
            << QStringList{"CODIGO=20", "COD_BARRAS=789001", "MERCADORIA=ARROZ NOVO"} << produtos
            << QStringList{"789001|20|ARROZ NOVO|5.00|7.0000", produtosAntes[1], produtosAntes[2]} << "";
        // ... and the key's own row, which nothing references, goes.
        QTest::newRow(r + ": código de barras de outro código, o do código sem vendas")
            << regra << fila::compoeNome("CAD_PRODUTOS", "A", "CODIGO", "11")
            << QStringList{"CODIGO=11", "COD_BARRAS=789001", "MERCADORIA=ARROZ NOVO"} << produtos
            << QStringList{"789001|11|ARROZ NOVO|5.00|7.0000", produtosAntes[2]} << "";
        QTest::newRow(r + ": código de barras novo de produto sem vendas")
            << regra << fila::compoeNome("CAD_PRODUTOS", "A", "CODIGO", "11")
            << QStringList{"CODIGO=11", "COD_BARRAS=789009", "MERCADORIA=FEIJAO PRETO"} << produtos
            << QStringList{produtosAntes[0], produtosAntes[2], "789009|11|FEIJAO PRETO|<null>|3.0000"} << "";
        QTest::newRow(r + ": código de barras novo de produto vendido")
            << regra << fila::compoeNome("CAD_PRODUTOS", "A", "CODIGO", "10")
            << QStringList{"CODIGO=10", "COD_BARRAS=789009", "MERCADORIA=ARROZ NOVO"} << produtos << produtosAntes
            << "AS TABELAS CAD_PRODUTOS_ESTOQUE, VENDAS_ITENS";
        // The file's own line gives the key another value.
        QTest::newRow(r + ": cliente com vendas, código novo no arquivo")
            << regra << fila::compoeNome("CAD_CLIENTES", "A", "CODIGO", "1") << QStringList{"CODIGO=3", "NOME=ANA"}
            << clientes << clientesAntes << "A TABELA VENDAS";
        QTest::newRow(r + ": exclusão de cliente com vendas")
            << regra << fila::compoeNome("CAD_CLIENTES", "D", "CODIGO", "1") << QStringList{} << clientes
            << clientesAntes << "A TABELA VENDAS";
        // A key that goes into the block as a literal, not as a parameter.
        QTest::newRow(r + ": cliente com vendas, chave 01")
            << regra << fila::compoeNome("CAD_CLIENTES", "A", "CODIGO", "01") << QStringList{"CODIGO=1", "NOME=ANA MARIA"}
            << clientes << QStringList{"1|ANA MARIA|100.00|123.45", "2|BIA|<null>|0.00"} << "";
        QTest::newRow(r + ": exclusão de cliente com vendas, chave 01")
            << regra << fila::compoeNome("CAD_CLIENTES", "D", "CODIGO", "01") << QStringList{} << clientes
            << clientesAntes << "A TABELA VENDAS";
        QTest::newRow(r + ": exclusão de cliente sem vendas")
            << regra << fila::compoeNome("CAD_CLIENTES", "D", "CODIGO", "2") << QStringList{} << clientes
            << QStringList{clientesAntes[0]} << "";
        QTest::newRow(r + ": exclusão de produto só em estoque")
            << regra << fila::compoeNome("CAD_PRODUTOS", "D", "COD_BARRAS", "789003") << QStringList{} << produtos
            << produtosAntes << "A TABELA CAD_PRODUTOS_ESTOQUE";
        QTest::newRow(r + ": exclusão de produto sem nada")
            << regra << fila::compoeNome("CAD_PRODUTOS", "D", "COD_BARRAS", "789002") << QStringList{} << produtos
            << QStringList{produtosAntes[0], produtosAntes[2]} << "";
    }
}

// Each file in the send cycle, with a company file after it: the PDV's
// sales, items and stock are the same before and after, and a file that
// would delete a row they need leaves the queue into SQL_ERROR while the
// queue goes on.
void TestFilaVendas::arquivoNoPdvComVendas()
{
    QFETCH(QString, regra);
    QFETCH(QString, arquivo);
    QFETCH(QStringList, linhas);
    QFETCH(QString, consulta);
    QFETCH(QString, referencia);
    Loja loja(regra);
    QVERIFY(!loja.pdv.isEmpty());
    const QString vendas = teste::contaVendas(loja.pdv);
    QCOMPARE(vendas, QStringLiteral("1|1|2|0|0"));
    loja.poe(arquivo, linhas);
    const QString depois = fila::compoeNome("EMPRESA", "A", "CODIGO", "1");
    loja.poe(depois, {"CODIGO=1", "FANTASIA=LOJA"});

    loja.p->TIMER_ENVIATimer();

    QCOMPARE(teste::contaVendas(loja.pdv), vendas);
    QTEST(teste::linhas(loja.pdv, consulta), "esperado");
    QCOMPARE(teste::consulta(loja.pdv, QStringLiteral("select FANTASIA from EMPRESA where CODIGO = 1")),
             QStringLiteral("LOJA"));
    QVERIFY2(loja.g.caixasErro.isEmpty(), qPrintable(loja.g.caixasErro.join(QLatin1Char('\n'))));
    QCOMPARE(loja.naFila(), QStringList{});
    if (referencia.isEmpty()) {
        QVERIFY2(loja.g.erros.isEmpty(), qPrintable(loja.g.erros.join(QLatin1Char('\n'))));
        QCOMPARE(loja.emSqlError(), QStringList{});
        QVERIFY(loja.col(1, QStringLiteral("ULT_SINC")) != QLatin1String("<null>"));
        return;
    }
    // One line in both logs: the PDV and its database, the table, the key
    // and the table whose rows reference it.
    const fila::NomeArquivo n = fila::leNome(arquivo);
    const QString linha = QStringLiteral(" - O REGISTRO %1 = %2 DA TABELA %3 FICA NO PDV CX1 (banco %4): %5 ")
                              .arg(n.campo, n.codigo, n.tabela, teste::dsn(loja.pdv), referencia);
    QCOMPARE(loja.g.erros.size(), 1);
    QVERIFY2(loja.g.erros[0].contains(linha), qPrintable(loja.g.erros[0] + QLatin1Char('\n') + linha));
    QCOMPARE(loja.g.eventos.filter(linha).size(), 1);
    QVERIFY(!loja.g.contem(Log::Eventos, QStringLiteral("PARALIZADO")));
    // Nothing is lost: the file, as it was, and its reason.
    QCOMPARE(loja.emSqlError(), (QStringList{arquivo, arquivo + QStringLiteral(".MOTIVO.TXT")}));
    QFile guardado(loja.pasta() + QStringLiteral("/SQL_ERROR/") + arquivo);
    QVERIFY(guardado.open(QIODevice::ReadOnly));
    QCOMPARE(guardado.readAll(), fila::codifica(linhas));
    QVERIFY(fila::leArquivo(loja.pasta() + QStringLiteral("/SQL_ERROR/") + arquivo + QStringLiteral(".MOTIVO.TXT"))
                .join(QString())
                .contains(linha.mid(3)));
}

// A table whose key is not unique (the stock, keyed by bar code alone): a
// change leaves one row of the key, changed in place, and deletes only the
// extra rows that nothing references.
void TestFilaVendas::chaveRepetidaSemReferencia()
{
    Loja loja(QStringLiteral("CASCADE"));
    QVERIFY(!loja.pdv.isEmpty());
    teste::executa(loja.pdv, QStringLiteral("insert into CAD_PRODUTOS_ESTOQUE (EMPRESA, DEPARTAMENTO, COD_BARRAS, QTD, QTDX) "
                                            "values (1, 2, 789001, 8, 3)"));
    loja.poe(fila::compoeNome("CAD_PRODUTOS_ESTOQUE", "A", "COD_BARRAS", "789001"),
             {"EMPRESA=1", "DEPARTAMENTO=1", "COD_BARRAS=789001", "QTD=4"});
    loja.p->TIMER_ENVIATimer();
    QCOMPARE(teste::linhas(loja.pdv, QStringLiteral("select EMPRESA, DEPARTAMENTO, QTD from CAD_PRODUTOS_ESTOQUE "
                                                    "where COD_BARRAS = 789001")),
             QStringList{"1|1|4.0000"});
    QVERIFY(loja.g.eventos.contains(QStringLiteral("1 REGISTRO REPETIDO DA CHAVE, QUE NADA REFERENCIA, FOI APAGADO")));
    QCOMPARE(teste::contaVendas(loja.pdv), QStringLiteral("1|1|2|0|0"));
    QVERIFY(loja.g.erros.isEmpty());
}

QTEST_GUILESS_MAIN(TestFilaVendas)
#include "test_fila_vendas.moc"
