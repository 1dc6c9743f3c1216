// The foreign keys of a PDV as the program reads them, and the question it
// asks before deleting a row: does another row reference it?
#include "support/fixture.h"

#include "db/references.h"

#include <QtTest>

// Checks how db::References reads foreign keys from a PDV database and turns them into SQL that
// tells whether a row is in use. Each test creates the database anew, adds the tables and rows it
// needs, connects with abre and builds References once those tables exist. The condition it
// returns is a fragment to splice into a where clause under the alias passed in; codigos runs such
// a query and gives back the codes that match.
class TestReferencias : public QObject {
    Q_OBJECT
private slots:
    void chavesDoPdv_data();
    void chavesDoPdv();
    void linhaReferenciada();
    void autoReferencia();
};

namespace {

void abre(db::Connection &c, const QString &banco)
{
    c.setDatabase(teste::dsn(banco));
    c.setUser(QStringLiteral("SYSDBA"));
    c.setPassword(teste::senha());
    c.connect();
}

// Gathers the first column of each row as text, in the order the query gives them; no rows gives
// an empty list. The callers order by 1 so that the lists can be compared.
QStringList codigos(db::Connection &c, const QString &sql)
{
    db::Query q(c);
    q.setSql({sql});
    q.open();
    QStringList r;
    for (; !q.eof(); q.next())
        r << q.field(0).asString();
    return r;
}

} // namespace

void TestReferencias::chavesDoPdv_data()
{
    QTest::addColumn<QString>("regra");
    QTest::addColumn<QString>("lida");
    QTest::newRow("cascade") << "CASCADE" << "CASCADE";
    QTest::newRow("set null") << "SET NULL" << "SET NULL";
    QTest::newRow("plain") << "" << "RESTRICT";
}

void TestReferencias::chavesDoPdv()
{
    QFETCH(QString, regra);
    QFETCH(QString, lida);
    const QString pdv = teste::criaBanco(QStringLiteral("ref"), QStringLiteral("pdv"));
    QVERIFY(!pdv.isEmpty());
    db::Connection c;
    abre(c, pdv);
    // The schema has no foreign keys yet, so the four counted below all come from criaVendas.
    QVERIFY(db::References(c).keys().empty());

    teste::criaVendas(pdv, regra);
    const db::References refs(c);
    // One key points at CAD_CLIENTES and two at CAD_PRODUTOS, which leaves one for VENDAS.
    QCOMPARE(int(refs.keys().size()), 4);

    // Asked in lower case: the lookup must still find the table.
    const auto clientes = refs.referencing(QStringLiteral("cad_clientes"));
    QCOMPARE(int(clientes.size()), 1);
    QCOMPARE(clientes[0].table, QStringLiteral("VENDAS"));
    QCOMPARE(clientes[0].columns, QStringList{QStringLiteral("CLIENTE")});
    QCOMPARE(clientes[0].refColumns, QStringList{QStringLiteral("CODIGO")});
    // A plain key reads as RESTRICT or NO ACTION, as the server stores it.
    if (lida == QLatin1String("RESTRICT"))
        QVERIFY2(clientes[0].deleteRule == QLatin1String("RESTRICT")
                     || clientes[0].deleteRule == QLatin1String("NO ACTION"),
                 qPrintable(clientes[0].deleteRule));
    else
        QCOMPARE(clientes[0].deleteRule, lida);

    QStringList deProdutos;
    for (const db::ForeignKey &k : refs.referencing(QStringLiteral("CAD_PRODUTOS")))
        deProdutos << k.table;
    // Sorted so that the order in which the keys are read does not matter.
    deProdutos.sort();
    QCOMPARE(deProdutos, (QStringList{QStringLiteral("CAD_PRODUTOS_ESTOQUE"), QStringLiteral("VENDAS_ITENS")}));
    QVERIFY(refs.isReferenced(QStringLiteral("VENDAS")));
    QVERIFY(!refs.isReferenced(QStringLiteral("CAD_FUNCIONARIOS")));
    // With no key pointing at the table the condition is an empty string, so a caller must test
    // for that before putting it after a where.
    QVERIFY(refs.referencedCondition(QStringLiteral("CAD_FUNCIONARIOS"), QStringLiteral("T")).isEmpty());
}

// Customers 1 to 4 and products 701 to 704 are created, then some are put to use: sales hold
// customers 2 and 4, a sale item holds 701 and a stock row holds 703.
void TestReferencias::linhaReferenciada()
{
    const QString pdv = teste::criaBanco(QStringLiteral("ref"), QStringLiteral("pdv"));
    QVERIFY(!pdv.isEmpty());
    teste::criaVendas(pdv, QStringLiteral("CASCADE"));
    for (int i = 1; i <= 4; ++i) {
        teste::executa(pdv, QStringLiteral("insert into cad_clientes (codigo, nome) values (%1, 'C%1')").arg(i));
        teste::executa(pdv, QStringLiteral("insert into cad_produtos (cod_barras, mercadoria) values (%1, 'P%1')").arg(700 + i));
    }
    teste::executa(pdv, QStringLiteral("insert into cad_produtos_estoque (empresa, departamento, cod_barras, qtd) values (1, 1, 703, 5)"));
    teste::registraVenda(pdv, 2, {701});
    teste::registraVenda(pdv, 4, {});
    QCOMPARE(teste::contaVendas(pdv), QStringLiteral("2|1|1|0|0"));

    db::Connection c;
    abre(c, pdv);
    const db::References refs(c);
    const QString cli = refs.referencedCondition(QStringLiteral("CAD_CLIENTES"), QStringLiteral("T"));
    QCOMPARE(codigos(c, QStringLiteral("select t.codigo from cad_clientes t where %1 order by 1").arg(cli)),
             (QStringList{QStringLiteral("2"), QStringLiteral("4")}));
    const QString pro = refs.referencedCondition(QStringLiteral("CAD_PRODUTOS"), QStringLiteral("T"));
    // The parentheses make NOT cover the whole condition, which has to take in both tables that
    // reference a product; 701 and 703 drop out.
    QCOMPARE(codigos(c, QStringLiteral("select t.cod_barras from cad_produtos t where not (%1) order by 1").arg(pro)),
             (QStringList{QStringLiteral("702"), QStringLiteral("704")}));

    // The row asked about is picked by a condition with a parameter, and the callback fills that
    // parameter in.
    const auto quem = [&](qint64 cb) {
        return refs.tablesReferencingRow(c, QStringLiteral("CAD_PRODUTOS"), QStringLiteral("T"),
                                         QStringLiteral("T.COD_BARRAS = :CB"),
                                         [cb](db::Query &q) { q.param(QStringLiteral("CB")).setAsInteger(cb); });
    };
    QCOMPARE(quem(701), QStringList{QStringLiteral("VENDAS_ITENS")});
    QCOMPARE(quem(703), QStringList{QStringLiteral("CAD_PRODUTOS_ESTOQUE")});
    QCOMPARE(quem(702), QStringList{});
    // Asking changed nothing.
    QCOMPARE(teste::contaVendas(pdv), QStringLiteral("2|1|1|0|0"));
}

void TestReferencias::autoReferencia()
{
    // A row that references only itself is not held by anything else.
    const QString pdv = teste::criaBanco(QStringLiteral("ref"), QStringLiteral("pdv"));
    QVERIFY(!pdv.isEmpty());
    // Row 1 points at itself, row 2 at row 1, row 3 at nothing.
    teste::script(pdv, QStringLiteral(
        "CREATE TABLE ARVORE (ID INTEGER NOT NULL PRIMARY KEY, PAI INTEGER REFERENCES ARVORE (ID));\n"
        "INSERT INTO ARVORE VALUES (1, 1);\nINSERT INTO ARVORE VALUES (2, 1);\nINSERT INTO ARVORE VALUES (3, NULL);\n"));
    db::Connection c;
    abre(c, pdv);
    const db::References refs(c);
    const QString cond = refs.referencedCondition(QStringLiteral("ARVORE"), QStringLiteral("T"));
    // Row 1 is listed because row 2 points at it, not because of its own link.
    QCOMPARE(codigos(c, QStringLiteral("select t.id from arvore t where %1 order by 1").arg(cond)),
             QStringList{QStringLiteral("1")});
    teste::executa(pdv, QStringLiteral("delete from arvore where id = 2"));
    // The same condition text serves after the delete: with row 2 gone, the one link left is that
    // of row 1 to itself, which does not count.
    QCOMPARE(codigos(c, QStringLiteral("select t.id from arvore t where %1 order by 1").arg(cond)), QStringList{});
}

QTEST_GUILESS_MAIN(TestReferencias)
#include "test_referencias.moc"
