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
#include <memory>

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
    void arquivosSeguidosDeUmaForma_data();
    void arquivosSeguidosDeUmaForma();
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

namespace {

// A file of the queue: its name, then its lines.
QStringList arquivo(const char *tabela, const char *tipo, const char *campo, const char *chave, const QStringList &linhas)
{
    return QStringList{fila::compoeNome(tabela, tipo, campo, chave)} + linhas;
}

// The applier's lines at the bottom of the event log, in their order, each
// file's reduced to what tells them apart: its key, what became of its row,
// its end.
QStringList relatoDosArquivos(const QStringList &eventos)
{
    QStringList r;
    for (const QString &l : eventos) {
        if (l.startsWith(QLatin1String("CODIGO: ")) || l.startsWith(QLatin1String("FEITO: ")))
            r << l;
        else if (l == QLatin1String("INSERINDO NOVO REGISTRO NA TABELA"))
            r << QStringLiteral("insere");
        else if (l.startsWith(QLatin1String("ALTERANDO NO LUGAR O REGISTRO")))
            r << QStringLiteral("altera");
        else if (l == QLatin1String("SUCESSO AO INSERIR REGISTRO NO PDV!"))
            r << QStringLiteral("sucesso");
        else if (l.startsWith(QLatin1String("ERRO AO EXECUTAR COMANDO.")))
            r << QStringLiteral("erro");
        else if (l == QLatin1String("---------------------------------***"))
            r << QStringLiteral("fim");
    }
    return r;
}

} // namespace

void TestFilaVendas::arquivosSeguidosDeUmaForma_data()
{
    QTest::addColumn<QStringList>("antes");         // statements on the PDV first
    QTest::addColumn<QString>("venda");             // a row a sale holds during the cycle (empty: none)
    QTest::addColumn<QList<QStringList>>("arquivos");
    QTest::addColumn<QString>("consulta");
    QTest::addColumn<QStringList>("esperado");
    QTest::addColumn<QStringList>("relato");        // relatoDosArquivos
    QTest::addColumn<QStringList>("ficam");         // keys of the files left in the queue
    QTest::addColumn<QStringList>("guardados");     // keys of the files moved to SQL_ERROR
    QTest::addColumn<QString>("aviso");             // in both logs (empty: the error log stays empty)
    QTest::addColumn<QString>("caixa");             // in the one error box (empty: none)

    const QString clientes = QStringLiteral("select CODIGO, NOME, LIMITECRED from CAD_CLIENTES order by CODIGO");
    const QString produtos = QStringLiteral("select COD_BARRAS, CODIGO, MERCADORIA from CAD_PRODUTOS order by COD_BARRAS");
    const auto cli = [](const char *chave, const QStringList &linhas) {
        return arquivo("CAD_CLIENTES", "A", "CODIGO", chave, linhas);
    };
    const auto pro = [](const char *chave, const QStringList &linhas) {
        return arquivo("CAD_PRODUTOS", "A", "CODIGO", chave, linhas);
    };
    const QString feitoNoLugar = QStringLiteral("FEITO: O PRODUTO FOI ALTERADO NO LUGAR (COD_BARRAS = %1); NENHUM PRODUTO FOI APAGADO");
    const QString feitoNovo = QStringLiteral("FEITO: NOVO PRODUTO INSERIDO (COD_BARRAS = %1); NENHUM PRODUTO FOI APAGADO");

    // The middle file would give a customer with a sale another key: the
    // server refuses it inside the group; it alone goes to SQL_ERROR and
    // the files after it are applied in the same cycle.
    QTest::newRow("cliente com venda recebendo outra chave no meio")
        << QStringList{} << QString()
        << QList<QStringList>{cli("1", {"CODIGO=1", "NOME=ANA NOVA"}), cli("2", {"CODIGO=30", "NOME=BIA"}),
                              cli("3", {"CODIGO=3", "NOME=CAIO"})}
        << clientes << QStringList{"1|ANA NOVA|100.00", "2|BIA|<null>", "3|CAIO|<null>"}
        << QStringList{"CODIGO: 1", "altera", "sucesso", "fim", "CODIGO: 2", "fim", "CODIGO: 3", "insere", "sucesso", "fim"}
        << QStringList{} << QStringList{"2"} << QStringLiteral("CODIGO = 2 DA TABELA CAD_CLIENTES FICA NO PDV CX1")
        << QString();
    // The middle file would give a product with a sale another bar code:
    // its section changes nothing and says so.
    QTest::newRow("produto vendido com código de barras novo no meio")
        << QStringList{} << QString()
        << QList<QStringList>{pro("10", {"CODIGO=10", "COD_BARRAS=789001", "MERCADORIA=ARROZ 2"}),
                              pro("11", {"CODIGO=11", "COD_BARRAS=789008", "MERCADORIA=ARROZ 2"}),
                              pro("12", {"CODIGO=12", "COD_BARRAS=789003", "MERCADORIA=SAL 2"})}
        << produtos << QStringList{"789001|10|ARROZ 2", "789002|11|FEIJAO", "789003|12|SAL 2"}
        << QStringList{"CODIGO: 10", "altera", feitoNoLugar.arg(789001), "sucesso", "fim", "CODIGO: 11", "fim",
                       "CODIGO: 12", "altera", feitoNoLugar.arg(789003), "sucesso", "fim"}
        << QStringList{} << QStringList{"11"}
        << QStringLiteral("CODIGO = 11 DA TABELA CAD_PRODUTOS FICA NO PDV CX1") << QString();
    // Each file sees the row as the one before it left it: the customer
    // inserted under key 5 by the file of key 4 is changed in place by the
    // file of key 5, the product inserted with bar code 789005 takes the
    // code of the second file.
    QTest::newRow("a mesma linha duas vezes")
        << QStringList{} << QString()
        << QList<QStringList>{cli("4", {"CODIGO=5", "NOME=DORA"}), cli("5", {"CODIGO=5", "NOME=DORA 2"}),
                              pro("20", {"CODIGO=20", "COD_BARRAS=789005", "MERCADORIA=OLEO"}),
                              pro("21", {"CODIGO=21", "COD_BARRAS=789005", "MERCADORIA=OLEO 2"})}
        << QStringLiteral("select CODIGO || '|' || NOME from CAD_CLIENTES union all "
                          "select COD_BARRAS || '|' || CODIGO || '|' || MERCADORIA from CAD_PRODUTOS where COD_BARRAS = 789005")
        << QStringList{"1|ANA", "2|BIA", "5|DORA 2", "789005|21|OLEO 2"}
        << QStringList{"CODIGO: 4", "insere", "sucesso", "fim", "CODIGO: 5", "altera", "sucesso", "fim",
                       "CODIGO: 20", "insere", feitoNovo.arg(789005), "sucesso", "fim",
                       "CODIGO: 21", "altera", feitoNoLugar.arg(789005), "sucesso", "fim"}
        << QStringList{} << QStringList{} << QString() << QString();
    // Files of other columns, another type and another table between and
    // after them: each shape in its own group, the queue's order kept.
    QTest::newRow("formas misturadas")
        << QStringList{} << QString()
        << QList<QStringList>{cli("1", {"CODIGO=1", "NOME=ANA 1"}), cli("2", {"CODIGO=2", "NOME=BIA 2", "LIMITECRED=50"}),
                              cli("3", {"CODIGO=3", "NOME=CAIO"}), arquivo("CAD_CLIENTES", "D", "CODIGO", "3", {}),
                              arquivo("EMPRESA", "A", "CODIGO", "1", {"CODIGO=1", "FANTASIA=LOJA"})}
        << QStringLiteral("select CODIGO || '|' || NOME || '|' || COALESCE(LIMITECRED, '') from CAD_CLIENTES union all "
                          "select CODIGO || '|' || FANTASIA from EMPRESA")
        << QStringList{"1|ANA 1|100.00", "2|BIA 2|50.00", "1|LOJA"}
        << QStringList{"CODIGO: 1", "altera", "sucesso", "fim", "CODIGO: 2", "altera", "sucesso", "fim",
                       "CODIGO: 3", "insere", "sucesso", "fim", "CODIGO: 3", "sucesso", "fim",
                       "CODIGO: 1", "insere", "sucesso", "fim"}
        << QStringList{} << QStringList{} << QString() << QString();
    // A file the server refuses in the middle: the ones before it are in,
    // it stops the queue with its lines and the server's error, and it and
    // the later ones stay.
    QTest::newRow("arquivo recusado no meio")
        << QStringList{"ALTER TABLE CAD_CLIENTES ADD CONSTRAINT SEM_RUIM CHECK (NOME <> 'RUIM')"} << QString()
        << QList<QStringList>{cli("1", {"CODIGO=1", "NOME=ANA 1"}), cli("2", {"CODIGO=2", "NOME=BIA 2"}),
                              cli("3", {"CODIGO=3", "NOME=RUIM"}), cli("4", {"CODIGO=4", "NOME=DINA"})}
        << clientes << QStringList{"1|ANA 1|100.00", "2|BIA 2|<null>"}
        << QStringList{"CODIGO: 1", "altera", "sucesso", "fim", "CODIGO: 2", "altera", "sucesso", "fim",
                       "CODIGO: 3", "insere", "erro"}
        << QStringList{"3", "4"} << QStringList{} << QStringLiteral("ARQUIVO ") + fila::compoeNome("CAD_CLIENTES", "A", "CODIGO", "3")
        << QStringLiteral("SEM_RUIM");
    // A row a sale holds in the middle: the one before it is in, it and the
    // later ones wait without a box.
    QTest::newRow("linha em uso no meio")
        << QStringList{} << QStringLiteral("UPDATE CAD_CLIENTES SET NOME = 'NA VENDA' WHERE CODIGO = 2")
        << QList<QStringList>{cli("1", {"CODIGO=1", "NOME=ANA 1"}), cli("2", {"CODIGO=2", "NOME=BIA 2"}),
                              cli("3", {"CODIGO=3", "NOME=CAIO"})}
        << clientes << QStringList{"1|ANA 1|100.00", "2|BIA|<null>"}
        << QStringList{"CODIGO: 1", "altera", "sucesso", "fim"} << QStringList{"2", "3"} << QStringList{}
        << QStringLiteral("CODIGO = 2 DA TABELA CAD_CLIENTES ESTÁ EM USO NO PDV CX1") << QString();
}

// Consecutive files of one shape go to the PDV together: every file is
// still applied, reported and retired as itself, in the queue's order.
void TestFilaVendas::arquivosSeguidosDeUmaForma()
{
    QFETCH(QStringList, antes);
    QFETCH(QString, venda);
    QFETCH(QList<QStringList>, arquivos);
    QFETCH(QString, consulta);
    QFETCH(QStringList, ficam);
    QFETCH(QStringList, guardados);
    QFETCH(QString, aviso);
    QFETCH(QString, caixa);
    qputenv("SINCRONIZADOR_LOCK_TIMEOUT_MS", "1000");
    Loja loja{QString()};
    QVERIFY(!loja.pdv.isEmpty());
    teste::registraVenda(loja.pdv, 2, {789002});
    for (const QString &sql : antes)
        teste::executa(loja.pdv, sql);
    for (const QStringList &a : arquivos)
        loja.poe(a.first(), a.mid(1));
    const auto chaves = [](const QStringList &nomes) {
        QStringList r;
        for (const QString &n : nomes)
            if (!n.endsWith(QLatin1String(".MOTIVO.TXT")))
                r << fila::leNome(n).codigo;
        return r;
    };

    {
        std::unique_ptr<teste::LinhaEmUso> emUso;
        if (!venda.isEmpty())
            emUso = std::make_unique<teste::LinhaEmUso>(loja.pdv, venda);
        loja.p->TIMER_ENVIATimer();
    }

    QTEST(teste::linhas(loja.pdv, consulta), "esperado");
    QTEST(relatoDosArquivos(loja.g.eventos), "relato");
    QCOMPARE(chaves(loja.naFila()), ficam);
    QCOMPARE(chaves(loja.emSqlError()), guardados);
    if (aviso.isEmpty()) {
        QVERIFY2(loja.g.erros.isEmpty(), qPrintable(loja.g.erros.join(QLatin1Char('\n'))));
    } else {
        QCOMPARE(loja.g.erros.size(), 1);
        QVERIFY2(loja.g.erros[0].contains(aviso), qPrintable(loja.g.erros[0]));
    }
    if (caixa.isEmpty()) {
        QVERIFY2(loja.g.caixasErro.isEmpty(), qPrintable(loja.g.caixasErro.join(QLatin1Char('\n'))));
    } else {
        QCOMPARE(loja.g.caixasErro.size(), 1);
        QVERIFY2(loja.g.caixasErro[0].contains(caixa), qPrintable(loja.g.caixasErro[0]));
        QVERIFY2(!loja.g.caixasErro[0].contains(QLatin1String("block")), qPrintable(loja.g.caixasErro[0]));
    }
}
