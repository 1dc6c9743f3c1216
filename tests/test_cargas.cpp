// Full loads against real databases: every table load on a small back office,
// the stock load's refused rows, the unit of work that a failure rolls back,
// and the product load.
#include "app/principal.h"
#include "support/fixture.h"

#include <QLocale>
#include <QRegularExpression>
#include <QtTest>

using namespace sinc;

namespace {

// A back office (UTF8) whose register holds the PDV CAIXA1 at 127.0.0.1, and
// that PDV's database (WIN1252), both connected as a load command leaves them.
struct Cena {
    QString ret, pdv;
    teste::Gravador g;
    std::unique_ptr<TFrmPrincipal> p;

    bool prepara()
    {
        teste::raiz();
        ret = teste::criaBanco(QStringLiteral("cargas_ret"), QStringLiteral("retaguarda"), QStringLiteral("UTF8"));
        pdv = teste::criaBanco(QStringLiteral("cargas_pdv"), QStringLiteral("pdv"), QStringLiteral("WIN1252"));
        if (ret.isEmpty() || pdv.isEmpty())
            return false;
        teste::executa(ret, QStringLiteral("INSERT INTO CAD_PDV (CODIGO, NOME, IP, END_BASE, ONLINE) "
                                           "VALUES (1, 'CAIXA1', '127.0.0.1', '%1', 1)").arg(pdv));
        p = std::make_unique<TFrmPrincipal>(g, Config::doAmbiente());
        p->cargas().defineIntervaloBombeio(0);
        p->retaguarda().setDatabase(ret);
        p->retaguarda().connect();
        p->registro().cadastro().open();
        p->registro().basePDV().setDatabase(teste::dsn(pdv));
        p->registro().basePDV().connect();
        g.limpa();   // the connects' own lines
        return !QTest::currentTestFailed();
    }
    void naRetaguarda(const QStringList &sqls) { for (const QString &s : sqls) teste::executa(ret, s); }
    void noPdv(const QStringList &sqls) { for (const QString &s : sqls) teste::executa(pdv, s); }
    // Read-only snapshots open on the back office (a load's source left
    // open would hold back its garbage collection).
    QStringList snapshotsNaRetaguarda()
    {
        return teste::linhas(ret, QStringLiteral("SELECT COUNT(*) FROM MON$TRANSACTIONS "
                                                 "WHERE MON$READ_ONLY = 1 AND MON$ISOLATION_MODE = 1"));
    }
    // Runs the load of a PDV table as a command would: an escaping error goes to the error box.
    bool roda(const QString &tabela)
    {
        const Carga *carga = cargaDaTabela(tabela);
        return carga && p->despacha([&] { p->cargas().executa(*carga); });
    }
    // The rows the load of a PDV table would write now, as "a|b|<null>" in
    // the order of its key, and that table's rows in the PDV, its columns
    // read through the program's own layer in the same order: the same
    // after a load that emptied the table.
    QStringList aEscrever(const QString &tabela)
    {
        QStringList r;
        linhasDaCarga(*cargaDaTabela(tabela), p->retaguarda(), p->registro().basePDV(), true, [&](const LinhaDeCarga &l) {
            QStringList v = l.valores;
            for (qsizetype i = 0; i < v.size(); ++i)
                if (l.nulas[size_t(i)])
                    v[i] = QStringLiteral("<null>");
            r << v.join(QLatin1Char('|'));
            return true;
        });
        return r;
    }
    QStringList naTabelaDoPdv(const QString &tabela)
    {
        const Carga &carga = *cargaDaTabela(tabela);
        db::Query q(p->registro().basePDV());
        q.setSql({QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
                      .arg(carga.colunasDoPdv().join(QStringLiteral(", ")), tabela,
                           carga.colunasDaChave().join(QStringLiteral(", ")))});
        q.open();
        QStringList r;
        for (; !q.eof(); q.next()) {
            QStringList v;
            for (int i = 0; i < q.fieldCount(); ++i)
                v << (q.field(i).isNull() ? QStringLiteral("<null>") : q.field(i).asString());
            r << v.join(QLatin1Char('|'));
        }
        q.close();
        return r;
    }
};

// The rows of a PDV table (every one, or those `onde` selects) held by an
// uncommitted change of another attachment (sales in progress), until it goes.
class TodasEmUso {
public:
    TodasEmUso(const QString &banco, const QString &tabela, const QString &coluna, const QString &onde = {})
    {
        m_c.setDatabase(teste::dsn(banco));
        m_c.setUser(QStringLiteral("SYSDBA"));
        m_c.setPassword(teste::senha());
        m_c.startTransaction();
        db::Query q(m_c);
        q.setSql({QStringLiteral("UPDATE %1 SET %2 = %2").arg(tabela, coluna)
                  + (onde.isEmpty() ? QString() : QStringLiteral(" WHERE ") + onde)});
        q.execSql();
    }
    ~TodasEmUso()
    {
        try {
            m_c.rollback();
        } catch (const std::exception &) {
        }
    }

private:
    db::Connection m_c;
};

// The loads' lock wait cut short while it lives, for the connections made meanwhile.
struct EsperaCurta {
    EsperaCurta() { qputenv("SINCRONIZADOR_LOCK_TIMEOUT_CARGA_MS", "1000"); }
    ~EsperaCurta() { qunsetenv("SINCRONIZADOR_LOCK_TIMEOUT_CARGA_MS"); }
};

// A stamped line: date, " - ", time, then the message (which starts with " - ").
bool carimbada(const QString &linha, const QString &mensagem)
{
    if (!linha.endsWith(mensagem))
        return false;
    const QString carimbo = linha.left(linha.size() - mensagem.size());
    const int meio = carimbo.indexOf(QStringLiteral(" - "));
    return meio > 0 && meio + 3 < carimbo.size();
}

} // namespace

class TesteCargas : public QObject {
    Q_OBJECT
private slots:
    void cargas_data();
    void cargas();
    void origemVazia_data();
    void origemVazia();
    void composicaoProgresso();
    void estoqueRecusado_data();
    void estoqueRecusado();
    void valoresPerdidos_data();
    void valoresPerdidos();
    void falhaDesfazTudo_data();
    void falhaDesfazTudo();
    void conexaoPerdidaNoMeio_data();
    void conexaoPerdidaNoMeio();
    void produtosSimNao_data();
    void produtosSimNao();
    void chaveNaoUnica();
    void produtosConversoes();
    void produtosMuitos();
    void produtosVazio();
    void origemSoParaFrente_data();
    void origemSoParaFrente();
};

void TesteCargas::cargas_data()
{
    QTest::addColumn<QString>("carga");
    QTest::addColumn<QStringList>("origem");      // back-office rows
    QTest::addColumn<QString>("consulta");        // read back from the PDV
    QTest::addColumn<QStringList>("esperado");
    QTest::addColumn<QString>("inicio");          // start line's message
    QTest::addColumn<QString>("ok");              // OK line's message
    QTest::addColumn<QString>("progresso");       // label text
    QTest::addColumn<QStringList>("porLinha");    // per-row lines, from the top
    QTest::addColumn<int>("linhasOrigem");

    const QString longo = QString(55, QLatin1Char('A')) + QStringLiteral("ÇÃOÉÍ") + QString(10, QLatin1Char('B'));
    QTest::newRow("clientes")
        << "CAD_CLIENTES"
        << QStringList{
               QStringLiteral("INSERT INTO CAD_CLIENTES (CODIGO, NOME, LIMITECRED, ESTADO, BLOQUEADO, NFE_CIDADE_COD, "
                              "DATA_CADASTRO) VALUES (123, 'JOÃO DAS NEVES', 1500.5, 'SP', 0, 3550308, '2024-01-31')"),
               QStringLiteral("INSERT INTO CAD_CLIENTES (CODIGO, NOME, BLOQUEADO) VALUES (7, '%1', 1)").arg(longo)}
        << "SELECT BKP_CODIGO, CODIGO, NOME, LIMITECRED, ESTADO, BLOQUEADO, NFE_CIDADE_COD, SALDO_DEVEDOR "
           "FROM CAD_CLIENTES ORDER BY CODIGO"
        << QStringList{QStringLiteral("7|7|") + longo.left(60) + QStringLiteral("|<null>||1|<null>|0.00"),
                       QStringLiteral("123|123|JOÃO DAS NEVES|1500.50|SP|0|3550308|0.00")}
        << " - SINCRONISMO COMPLETO [CLIENTES]. 127.0.0.1" << " - OK - SINCRONISMO COMPLETO [CLIENTES]. CAIXA1"
        << "SINCRONIZANDO CLIENTES."
        << QStringList{QStringLiteral("* - AVISO: PDV CAIXA1: 1 VALOR DE CAD_CLIENTES.NOME CORTADO EM 60 CARACTERES "
                                      "(TAMANHO DA COLUNA NO PDV). EXEMPLO: CODIGO 7."),
                       QStringLiteral("* - SINCRONISMO COMPLETO [CLIENTES]. 127.0.0.1 | ") + longo,
                       QStringLiteral("* - SINCRONISMO COMPLETO [CLIENTES]. 127.0.0.1 | JOÃO DAS NEVES")}
        << 2;

    QTest::newRow("estoque")
        << "CAD_PRODUTOS_ESTOQUE"
        << QStringList{QStringLiteral("INSERT INTO CAD_PRODUTOS_ESTOQUE (EMPRESA, DEPARTAMENTO, COD_BARRAS, QTD, QTDX) "
                                      "VALUES (1, 2, 7891000100103, 10.5, 0.25)"),
                       QStringLiteral("INSERT INTO CAD_PRODUTOS_ESTOQUE (EMPRESA, DEPARTAMENTO, COD_BARRAS, QTD, QTDX) "
                                      "VALUES (1, 1, 789, NULL, 3)")}
        << "SELECT EMPRESA, DEPARTAMENTO, COD_BARRAS, QTD, QTDX FROM CAD_PRODUTOS_ESTOQUE ORDER BY COD_BARRAS"
        << QStringList{"1|1|789|<null>|3.0000", "1|2|7891000100103|10.5000|0.2500"}
        << " - SINCRONISMO COMPLETO [PRODUTOS]. CAIXA1" << " - OK - SINCRONISMO COMPLETO [ESTOQUE PRODUTOS]. CAIXA1"
        << "ENVIANDO ESTOQUE." << QStringList{} << 2;

    QTest::newRow("funcionarios")
        << "CAD_FUNCIONARIOS"
        << QStringList{QStringLiteral("INSERT INTO CAD_FUNCIONARIOS VALUES (1, 'ANA', 'RUA A', 'CENTRO', 'SÃO PAULO', "
                                      "'01310-100', 'SP', 1000, '2020-01-01')"),
                       QStringLiteral("INSERT INTO CAD_FUNCIONARIOS (CODIGO, NOME) VALUES (2, 'BETO')")}
        << "SELECT CODIGO, NOME, ENDERECO, BAIRRO, CIDADE, CEP, UF, COMISSAO, ATIVO FROM CAD_FUNCIONARIOS ORDER BY CODIGO"
        << QStringList{QStringLiteral("1|ANA|RUA A|CENTRO|SÃO PAULO|01310-100|SP|0.00|1"), "2|BETO||||||0.00|1"}
        << " - SINCRONISMO COMPLETO [VENDEDORES]. CAIXA1" << " - OK - SINCRONISMO COMPLETO [VENDEDORES]. CAIXA1"
        << "SINCRONIZANDO FUNCIONARIOS." << QStringList{} << 2;

    QTest::newRow("usuarios")
        << "CAD_USUARIOS"
        << QStringList{"INSERT INTO CAD_USUARIOS VALUES (1, 'ADMIN', 'x1', 9, 2, 'caixa', 's2', 1, 'a@b')",
                       "INSERT INTO CAD_USUARIOS (ID, NOME, SENHA, NIVEL) VALUES (2, 'OPER', 'x3', 1)"}
        << "SELECT ID, NOME, SENHA, NIVEL, ID_VENDEDOR, USUARIO_CX, SENHA_CX, SOMENTE_PDV, ULT_ACESSO "
           "FROM CAD_USUARIOS ORDER BY ID"
        << QStringList{"1|ADMIN|x1|9|2|caixa|s2|1|<null>", "2|OPER|x3|1|<null>|||<null>|<null>"}
        << " - SINCRONISMO COMPLETO [USUARIOS]. CAIXA1" << " - OK - SINCRONISMO COMPLETO [CAD_USUARIOS]. CAIXA1"
        << "SINCRONIZANDO CADASTRO DE USUARIOS." << QStringList{} << 2;

    QTest::newRow("condpgto")
        << "CAD_CONDPGTO"
        << QStringList{"INSERT INTO CAD_CONDPGTO VALUES (1, 'A VISTA', 1, 'N', 'N', 0, 5.5, 'S', 'N', 100, "
                       "1, 0, 0, 0, 0, 0, 0, 3)",
                       "INSERT INTO CAD_CONDPGTO VALUES (2, '30 DIAS', 2, 'S', 'S', 2.25, NULL, 'N', 'S', NULL, "
                       "0, 1, 1, 1, 1, 1, 1, NULL)"}
        << "SELECT CODIGO, DESCRICAO, PARCELAS, VALE, PROMOCAO, PERCACRESCIMO, PERCDESCONTO, RESPEITA_LIMITECRED, "
           "CONDICIONAL, DESCONTOAPARTIR, DINHEIRO, CHEQUE, CHEQUEPRE, CARTCRED, CARTDEB, CREDIARIO, CREDITO, ATIVA "
           "FROM CAD_CONDPGTO ORDER BY CODIGO"
        << QStringList{"1|A VISTA|1|N|N|0.0000|5.5000|S|N|100.00|1|0|0|0|0|0|0|1",
                       "2|30 DIAS|2|S|S|2.2500|<null>|N|S|<null>|0|1|1|1|1|1|1|1"}
        << " - SINCRONISMO COMPLETO [COND_PGTO]. CAIXA1" << " - OK - SINCRONISMO COMPLETO [COND. PGTO.]. CAIXA1"
        << "SINCRONIZANDO COND PGTO." << QStringList{} << 2;

    QTest::newRow("tabelaprecos")
        << "CAD_TABELA_PRECOS"
        << QStringList{"INSERT INTO CAD_TABELA_PRECOS VALUES (1, 'VAREJO')",
                       "INSERT INTO CAD_TABELA_PRECOS VALUES (2, 'ATACADO')"}
        << "SELECT CODIGO, DESCRICAO FROM CAD_TABELA_PRECOS ORDER BY CODIGO" << QStringList{"1|VAREJO", "2|ATACADO"}
        << QStringLiteral(" - SINCRONISMO COMPLETO [TABELAS DE PREÇOS]. CAIXA1")
        << " - OK - SINCRONISMO COMPLETO [CAD_TABELA_PRECOS]. CAIXA1" << "SINCRONIZANDO CAD_TABELA_PRECOS."
        << QStringList{} << 2;

    QTest::newRow("precosprodutos")
        << "CAD_PRECOS_PRODUTOS"
        << QStringList{"INSERT INTO CAD_PRECOS_PRODUTOS VALUES (1, 999, 7, 6, 4.99, NULL)"}
        << "SELECT CODIGO, PRODUTO, TABELA, QTD, PRECO, PRECO_PRAZO FROM CAD_PRECOS_PRODUTOS"
        << QStringList{"1|999|7|6.0000|4.99|<null>"}
        << QStringLiteral(" - SINCRONISMO COMPLETO [PREÇOS DEIFERENCIADOS DOS PRODUTOS]. CAIXA1")
        << QStringLiteral(" - OK - SINCRONISMO COMPLETO [PREÇOS DEIFERENCIADOS DOS PRODUTOS]. CAIXA1")
        << QStringLiteral("SINCRONIZANDO PREÇOS DEIFERENCIADOS DOS PRODUTOS.") << QStringList{} << 1;

    // Ends today: not sent; tomorrow: sent; no end: not sent; begins later: sent.
    const QDate hoje = QDate::currentDate();
    QTest::newRow("promocao")
        << "CAD_PROMOCAO"
        << QStringList{"INSERT INTO CAD_PROMOCAO VALUES (1, 'HOJE', CURRENT_DATE - 5, CURRENT_DATE)",
                       "INSERT INTO CAD_PROMOCAO VALUES (2, 'AMANHA', CURRENT_DATE - 1, CURRENT_DATE + 1)",
                       "INSERT INTO CAD_PROMOCAO VALUES (3, 'SEM FIM', CURRENT_DATE, NULL)",
                       "INSERT INTO CAD_PROMOCAO VALUES (4, 'FUTURA', CURRENT_DATE + 3, CURRENT_DATE + 10)"}
        << "SELECT CODIGO, NOME, DATEDIFF(DAY FROM CURRENT_DATE TO DATAINICIAL), "
           "DATEDIFF(DAY FROM CURRENT_DATE TO DATAFINAL) FROM CAD_PROMOCAO ORDER BY CODIGO"
        << QStringList{"2|AMANHA|-1|1", "4|FUTURA|3|10"}
        << QStringLiteral(" - SINCRONISMO COMPLETO [PROMOÇÕES]. CAIXA1") << " - OK - SINCRONISMO COMPLETO [CAD_PROMOCAO]. CAIXA1"
        << "SINCRONIZANDO CAD_PROMOCAO."
        << QStringList{QStringLiteral("ENVIEI PROMOCAO: FUTURA | VALIDA ATE: ") + db::text::fromDate(hoje.addDays(10)),
                       QStringLiteral("ENVIEI PROMOCAO: AMANHA | VALIDA ATE: ") + db::text::fromDate(hoje.addDays(1))}
        << 2;

    const QString ponto = QLocale::system().decimalPoint();
    QTest::newRow("promocaoitens")
        << "CAD_PROMOCAO_ITENS"
        << QStringList{QStringLiteral("INSERT INTO CAD_PROMOCAO_ITENS VALUES (1, 2, 789, 'CAFÉ', 12, 15)"),
                       "INSERT INTO CAD_PROMOCAO_ITENS VALUES (2, 99, 790, NULL, 7.5, NULL)"}
        << "SELECT CODIGO, COD_PROMOCAO, ITEM, DESC_ITEM, PRECO, PRECONORMAL FROM CAD_PROMOCAO_ITENS ORDER BY CODIGO"
        << QStringList{QStringLiteral("1|2|789|CAFÉ|12.00|15.00"), "2|99|790||7.50|<null>"}
        << QStringLiteral(" - SINCRONISMO COMPLETO [ITENS DAS PROMOÇÕES]. CAIXA1")
        << " - OK - SINCRONISMO COMPLETO [CAD_PROMOCAO_ITENS]. CAIXA1" << "SINCRONIZANDO CAD_PROMOCAO_ITENS."
        << QStringList{QStringLiteral("CAIXA1 - ENVIEI PRODUTO:  - 7") + ponto + QStringLiteral("5"),
                       QStringLiteral("CAIXA1 - ENVIEI PRODUTO: CAFÉ - 12")}
        << 2;

    // A row without a code is skipped; a zero code is sent.
    QTest::newRow("composicao")
        << "CAD_PRODUTOS_COMPOSICAO"
        << QStringList{"INSERT INTO CAD_PRODUTOS_COMPOSICAO VALUES (1, 10, 789, 2, 'UN', 1.5, 3, 'A1', 'S')",
                       "INSERT INTO CAD_PRODUTOS_COMPOSICAO VALUES (NULL, 11, 790, 1, 'UN', 1, 1, 'A2', 'S')",
                       "INSERT INTO CAD_PRODUTOS_COMPOSICAO VALUES (0, 12, 791, 1, 'CX', NULL, NULL, NULL, 'N')"}
        << "SELECT CODIGO, ID_PRODUTO, COD_BARRAS, QTD, UM, VALOR_UNIT, TOTAL, ATALHO, PERMITE_VENDA "
           "FROM CAD_PRODUTOS_COMPOSICAO ORDER BY CODIGO"
        << QStringList{"0|12|791|1.0000|CX|<null>|<null>||N", "1|10|789|2.0000|UN|1.5000|3.00|A1|S"}
        << " - SINCRONISMO COMPLETO [COMPOSICAO]. CAIXA1"
        << " - OK - SINCRONISMO COMPLETO [EMBALAGEM DOS PRODUTOS]. CAIXA1" << "SINCRONIZANDO CAD_PRODUTOS_COMPOSICAO"
        << QStringList{} << 3;

    QTest::newRow("ibpt")
        << "CAD_IBPT"
        << QStringList{QStringLiteral("INSERT INTO CAD_IBPT VALUES ('01012100', '', 0, 'Cavalos reprodutores', '1', "
                                      "'2024-01-01', '2024-06-30', 'ABC123', 4.2, 5.8, 17, NULL, '24.1.A')"),
                       QStringLiteral("INSERT INTO CAD_IBPT VALUES ('09012100', '01', 0, 'Café torrado', '1', "
                                      "NULL, NULL, NULL, 4.2, 5.8, 18, 0, '24.1.A')")}
        << "SELECT CODIGO, EX, TIPO, DESCRICAO, TABELA, DATAINI, DATAFIM, CHAVE, NACIONAL_FEDERAL, IMPORTADOS_FEDERAL, "
           "ESTADUAL, MUNICIPAL, VERSAO FROM CAD_IBPT ORDER BY CODIGO"
        << QStringList{"01012100||0|Cavalos reprodutores|1|2024-01-01|2024-06-30|ABC123|4.20|5.80|17.00|<null>|24.1.A",
                       QStringLiteral("09012100|01|0|Café torrado|1|<null>|<null>||4.20|5.80|18.00|0.00|24.1.A")}
        << " - SINCRONISMO COMPLETO [TABELA IBPT]. CAIXA1" << " - OK - SINCRONISMO COMPLETO [CAD_IBPT]. CAIXA1"
        << "SINCRONIZANDO CAD_IBPT." << QStringList{} << 2;
}

// Each load fills the PDV table, copies its column map by the rules of copying
// a value, and writes its start line, per-row lines and OK line; gauge, label
// and pumping follow the rows. Run again, it finds the table equal.
void TesteCargas::cargas()
{
    QFETCH(QString, carga);
    QFETCH(QStringList, origem);
    QFETCH(QString, consulta);
    QFETCH(QStringList, esperado);
    QFETCH(QString, inicio);
    QFETCH(QString, ok);
    QFETCH(QString, progresso);
    QFETCH(QStringList, porLinha);
    QFETCH(int, linhasOrigem);

    const EsperaCurta espera;
    Cena c;
    QVERIFY(c.prepara());
    c.naRetaguarda(origem);
    QVERIFY2(c.roda(carga), qPrintable(c.g.caixasErro.join(QLatin1Char('\n'))));
    QCOMPARE(teste::linhas(c.pdv, consulta), esperado);
    // What a check of the PDV reads as the rows this load writes.
    QCOMPARE(c.aEscrever(carga), c.naTabelaDoPdv(carga));

    QCOMPARE(c.g.eventos.size(), porLinha.size() + 2);
    QVERIFY2(carimbada(c.g.eventos.first(), ok), qPrintable(c.g.eventos.first()));
    QVERIFY2(carimbada(c.g.eventos.last(), inicio), qPrintable(c.g.eventos.last()));
    for (int i = 0; i < porLinha.size(); ++i) {
        const QString &linha = c.g.eventos.at(i + 1);
        if (porLinha[i].startsWith(QLatin1Char('*')))
            QVERIFY2(carimbada(linha, porLinha[i].mid(1)), qPrintable(linha));
        else
            QCOMPARE(linha, porLinha[i]);
    }
    QVERIFY(c.g.erros.isEmpty());
    QVERIFY(c.g.mensagens.isEmpty());

    QCOMPARE(c.g.progressos.size(), linhasOrigem);
    QCOMPARE(c.g.progressos.last(), qMakePair(linhasOrigem, linhasOrigem));
    QCOMPARE(c.g.etapa, progresso);
    QCOMPARE(c.g.bombeamentos, linhasOrigem);
    QVERIFY(c.p->cargas().erroDoExecsql().isEmpty());

    // The same load again finds the table equal and writes none of its rows:
    // it is not held by sales in progress on every one of them.
    {
        TodasEmUso emUso(c.pdv, carga, cargaDaTabela(carga)->chave.front());
        c.g.limpa();
        QVERIFY2(c.roda(carga), qPrintable(c.g.caixasErro.join(QLatin1Char('\n'))));
    }
    QCOMPARE(teste::linhas(c.pdv, consulta), esperado);
    QVERIFY2(c.g.erros.isEmpty(), qPrintable(c.g.erros.join(QLatin1Char('\n'))));
}

void TesteCargas::origemVazia_data()
{
    QTest::addColumn<QString>("carga");
    QTest::addColumn<QString>("tabela");
    QTest::addColumn<QString>("velho");
    QTest::newRow("clientes") << "CAD_CLIENTES" << "CAD_CLIENTES" << "INSERT INTO CAD_CLIENTES (CODIGO) VALUES (1)";
    QTest::newRow("usuarios") << "CAD_USUARIOS" << "CAD_USUARIOS" << "INSERT INTO CAD_USUARIOS (ID) VALUES (1)";
    QTest::newRow("estoque") << "CAD_PRODUTOS_ESTOQUE" << "CAD_PRODUTOS_ESTOQUE"
                             << "INSERT INTO CAD_PRODUTOS_ESTOQUE (EMPRESA, DEPARTAMENTO, COD_BARRAS) VALUES (1, 1, 1)";
}

// An empty back-office table empties the PDV table; only the start and OK
// lines are written, and gauge and label keep what they showed.
void TesteCargas::origemVazia()
{
    QFETCH(QString, carga);
    QFETCH(QString, tabela);
    QFETCH(QString, velho);
    Cena c;
    QVERIFY(c.prepara());
    c.noPdv({velho});
    c.g.progresso(QStringLiteral("ANTES"), 9, 4);
    c.g.progressos.clear();
    QVERIFY(c.roda(carga));
    QCOMPARE(teste::conta(c.pdv, tabela), 0);
    QCOMPARE(c.g.eventos.size(), 2);
    QVERIFY(c.g.eventos[0].contains(QStringLiteral(" - OK - SINCRONISMO COMPLETO [")));
    QVERIFY(c.g.eventos[1].contains(QStringLiteral(" - SINCRONISMO COMPLETO [")));
    QVERIFY(c.g.progressos.isEmpty());
    QCOMPARE(c.g.progressoPosicao, 4);
    QCOMPARE(c.g.etapa, QStringLiteral("ANTES"));
}

// A load shows the full count of its source from the first row on,
// and a skipped row still moves the gauge.
void TesteCargas::composicaoProgresso()
{
    Cena c;
    QVERIFY(c.prepara());
    c.naRetaguarda({"INSERT INTO CAD_PRODUTOS_COMPOSICAO (CODIGO) VALUES (1)",
                    "INSERT INTO CAD_PRODUTOS_COMPOSICAO (CODIGO) VALUES (NULL)",
                    "INSERT INTO CAD_PRODUTOS_COMPOSICAO (CODIGO) VALUES (3)"});
    QVERIFY(c.roda(QStringLiteral("CAD_PRODUTOS_COMPOSICAO")));
    const QList<QPair<int, int>> esperado{{3, 1}, {3, 2}, {3, 3}};
    QCOMPARE(c.g.progressos, esperado);
    QCOMPARE(teste::linhas(c.pdv, "SELECT CODIGO FROM CAD_PRODUTOS_COMPOSICAO ORDER BY CODIGO"), QStringList({"1", "3"}));
}

void TesteCargas::estoqueRecusado_data()
{
    QTest::addColumn<int>("lote");
    QTest::newRow("linha a linha") << 1;
    QTest::newRow("lotes de 2") << 2;
    QTest::newRow("lotes de 3") << 3;
    QTest::newRow("um lote") << 256;
}

// Rows the PDV refuses (a repeated key, a NULL in a key column) are left out
// and the load goes on to its OK line, whatever the size of the blocks.
void TesteCargas::estoqueRecusado()
{
    QFETCH(int, lote);
    Cena c;
    QVERIFY(c.prepara());
    c.p->cargas().defineLinhasPorLote(lote);
    c.noPdv({"INSERT INTO CAD_PRODUTOS_ESTOQUE (EMPRESA, DEPARTAMENTO, COD_BARRAS, QTD) VALUES (9, 9, 999, 1)"});
    c.naRetaguarda({"INSERT INTO CAD_PRODUTOS_ESTOQUE (EMPRESA, DEPARTAMENTO, COD_BARRAS, QTD) VALUES (1, 1, 789, 1)",
                    "INSERT INTO CAD_PRODUTOS_ESTOQUE (EMPRESA, DEPARTAMENTO, COD_BARRAS, QTD) VALUES (1, 1, 789, 2)",
                    "INSERT INTO CAD_PRODUTOS_ESTOQUE (EMPRESA, DEPARTAMENTO, COD_BARRAS, QTD) VALUES (NULL, 1, 790, 3)",
                    "INSERT INTO CAD_PRODUTOS_ESTOQUE (EMPRESA, DEPARTAMENTO, COD_BARRAS, QTD) VALUES (1, 1, 791, 4)",
                    "INSERT INTO CAD_PRODUTOS_ESTOQUE (EMPRESA, DEPARTAMENTO, COD_BARRAS, QTD) VALUES (1, 2, 789, 5)"});
    QVERIFY(c.roda(QStringLiteral("CAD_PRODUTOS_ESTOQUE")));
    QCOMPARE(teste::linhas(c.pdv, "SELECT EMPRESA, DEPARTAMENTO, COD_BARRAS, QTD FROM CAD_PRODUTOS_ESTOQUE "
                                  "ORDER BY DEPARTAMENTO, COD_BARRAS"),
             QStringList({"1|1|789|1.0000", "1|1|791|4.0000", "1|2|789|5.0000"}));
    QCOMPARE(c.g.eventos.size(), 3);
    QVERIFY(carimbada(c.g.eventos[0], QStringLiteral(" - OK - SINCRONISMO COMPLETO [ESTOQUE PRODUTOS]. CAIXA1")));
    QVERIFY(c.g.caixasErro.isEmpty());
    // The rows left out are said in both logs, the first one by its key (the
    // rows come in key order, a NULL first).
    QCOMPARE(c.g.erros.size(), 1);
    QVERIFY2(c.g.erros[0].contains(QStringLiteral("PDV CAIXA1: 2 LINHA(S) DE CAD_PRODUTOS_ESTOQUE RECUSADA(S)"))
                 && c.g.erros[0].contains(QStringLiteral("LINHA DE ORIGEM COD_BARRAS 790")),
             qPrintable(c.g.erros[0]));
    const QString aviso = c.g.erros[0].mid(c.g.erros[0].indexOf(QStringLiteral(" - AVISO: ")));
    QVERIFY(c.g.eventos[1].endsWith(aviso));
    QCOMPARE(c.g.progressos.last(), qMakePair(5, 5));
}

void TesteCargas::valoresPerdidos_data()
{
    QTest::addColumn<QString>("carga");
    QTest::addColumn<QStringList>("retaguarda");
    QTest::addColumn<QStringList>("pdv");          // a PDV column narrower than the back office's
    QTest::addColumn<int>("lote");
    QTest::addColumn<QString>("aviso");            // the one line that says it
    QTest::addColumn<QString>("consulta");
    QTest::addColumn<QStringList>("noPdv");        // what the PDV holds afterwards

    const QString longo = QStringLiteral("Maria Aparecida dos Santos Oliveira de Souza Pereira Lima e Silva Neto");
    const QStringList clientes{
        QStringLiteral("INSERT INTO CAD_CLIENTES (CODIGO, NOME, LIMITECRED) VALUES (7, '%1', 10.25)").arg(longo),
        QStringLiteral("INSERT INTO CAD_CLIENTES (CODIGO, NOME, LIMITECRED) VALUES (8, 'Ana', 10.20)"),
        QStringLiteral("INSERT INTO CAD_CLIENTES (CODIGO, NOME, LIMITECRED) VALUES (9, '%1 II', 3)").arg(longo)};
    for (int lote : {256, 1})
        QTest::addRow("clientes, nome cortado, lotes de %d", lote)
            << "CAD_CLIENTES" << clientes << QStringList{} << lote
            << "2 VALORES DE CAD_CLIENTES.NOME CORTADOS EM 60 CARACTERES (TAMANHO DA COLUNA NO PDV). EXEMPLO: CODIGO 7."
            << "SELECT NOME FROM CAD_CLIENTES ORDER BY CODIGO"
            << QStringList{longo.left(60), "Ana", longo.left(60)};
    QTest::newRow("clientes, limite arredondado")
        << "CAD_CLIENTES" << clientes
        << QStringList{"ALTER TABLE CAD_CLIENTES DROP LIMITECRED", "ALTER TABLE CAD_CLIENTES ADD LIMITECRED NUMERIC(15,1)",
                       "ALTER TABLE CAD_CLIENTES DROP NOME", "ALTER TABLE CAD_CLIENTES ADD NOME VARCHAR(100)"}
        << 256 << "1 VALOR DE CAD_CLIENTES.LIMITECRED ARREDONDADO PARA 1 CASAS DECIMAIS (ESCALA DA COLUNA NO PDV). EXEMPLO: CODIGO 7."
        << "SELECT LIMITECRED FROM CAD_CLIENTES ORDER BY CODIGO" << QStringList{"10.3", "10.2", "3.0"};
    QTest::newRow("estoque, quantidade arredondada")
        << "CAD_PRODUTOS_ESTOQUE"
        << QStringList{"INSERT INTO CAD_PRODUTOS_ESTOQUE (EMPRESA, DEPARTAMENTO, COD_BARRAS, QTD) VALUES (1, 1, 789, 1.2345)"}
        << QStringList{"ALTER TABLE CAD_PRODUTOS_ESTOQUE DROP QTD", "ALTER TABLE CAD_PRODUTOS_ESTOQUE ADD QTD NUMERIC(15,2)"}
        << 256 << "1 VALOR DE CAD_PRODUTOS_ESTOQUE.QTD ARREDONDADO PARA 2 CASAS DECIMAIS (ESCALA DA COLUNA NO PDV). EXEMPLO: COD_BARRAS 789."
        << "SELECT QTD FROM CAD_PRODUTOS_ESTOQUE" << QStringList{"1.23"};
    const QStringList produtos{
        "INSERT INTO CAD_PRODUTOS (CODIGO, COD_BARRAS, MERCADORIA, PRECOCOMPRA) VALUES (1, 789, 'ARROZ TIPO 1 5KG', 1.2345)"};
    QTest::newRow("produtos, mercadoria cortada")
        << "CAD_PRODUTOS" << produtos
        << QStringList{"ALTER TABLE CAD_PRODUTOS DROP MERCADORIA", "ALTER TABLE CAD_PRODUTOS ADD MERCADORIA VARCHAR(10)"}
        << 256 << "1 VALOR DE CAD_PRODUTOS.MERCADORIA CORTADO EM 10 CARACTERES (TAMANHO DA COLUNA NO PDV). EXEMPLO: COD_BARRAS 789."
        << "SELECT MERCADORIA FROM CAD_PRODUTOS" << QStringList{"ARROZ TIPO"};
    QTest::newRow("produtos, preço arredondado")
        << "CAD_PRODUTOS" << produtos
        << QStringList{"ALTER TABLE CAD_PRODUTOS DROP PRECOCOMPRA", "ALTER TABLE CAD_PRODUTOS ADD PRECOCOMPRA NUMERIC(15,2)"}
        << 256 << "1 VALOR DE CAD_PRODUTOS.PRECOCOMPRA ARREDONDADO PARA 2 CASAS DECIMAIS (ESCALA DA COLUNA NO PDV). EXEMPLO: COD_BARRAS 789."
        << "SELECT PRECOCOMPRA FROM CAD_PRODUTOS" << QStringList{"1.23"};
}

// Values cut or rounded by the PDV's column are kept that way, and said once
// per column on the event log; the load still ends with its OK line.
void TesteCargas::valoresPerdidos()
{
    QFETCH(QString, carga);
    QFETCH(QStringList, retaguarda);
    QFETCH(QStringList, pdv);
    QFETCH(int, lote);
    QFETCH(QString, aviso);
    QFETCH(QString, consulta);
    QFETCH(QStringList, noPdv);

    Cena c;
    QVERIFY(c.prepara());
    c.naRetaguarda(retaguarda);
    c.noPdv(pdv);
    c.p->cargas().defineLinhasPorLote(lote);
    c.p->cargas().defineRespostaZerarProdutos(RespostaZerar::Sim);
    QVERIFY(c.roda(carga));
    QCOMPARE(teste::linhas(c.pdv, consulta), noPdv);
    QCOMPARE(c.aEscrever(carga), c.naTabelaDoPdv(carga));   // cut and rounded alike
    const QStringList avisos = c.g.eventos.filter(QStringLiteral(" - AVISO: "));
    QVERIFY2(avisos.size() == 1, qPrintable(avisos.join(QLatin1Char('\n'))));
    QVERIFY2(avisos[0].endsWith(QStringLiteral(" - AVISO: PDV CAIXA1: ") + aviso), qPrintable(avisos[0]));
    QVERIFY(c.g.eventos[0].contains(QStringLiteral(" - OK - SINCRONISMO COMPLETO [")));
    QVERIFY(c.g.erros.isEmpty() && c.g.caixasErro.isEmpty());
}

void TesteCargas::falhaDesfazTudo_data()
{
    QTest::addColumn<QString>("carga");
    QTest::addColumn<QStringList>("retaguarda");
    QTest::addColumn<QStringList>("pdv");
    QTest::addColumn<QString>("tabela");
    QTest::addColumn<QStringList>("trechos");   // the error box names these
    QTest::addColumn<bool>("caixaSql");         // execsql's message box shown
    QTest::addColumn<int>("lote");

    const QStringList clientes{"INSERT INTO CAD_CLIENTES (CODIGO, NOME) VALUES (1, 'PRIMEIRO')",
                               "INSERT INTO CAD_CLIENTES (CODIGO, NOME) VALUES (2, 'RECUSADO')",
                               "INSERT INTO CAD_CLIENTES (CODIGO, NOME) VALUES (3, 'TERCEIRO')"};
    const QStringList pdvClientes{"ALTER TABLE CAD_CLIENTES ADD CONSTRAINT CK_NOME_ACEITO CHECK (NOME <> 'RECUSADO')",
                                  "INSERT INTO CAD_CLIENTES (CODIGO, NOME) VALUES (50, 'ANTIGO')"};
    // A refused value names the source row and the column, whatever the blocks.
    const QStringList recusado{"CK_NOME_ACEITO", "VALOR RECUSADO NA LINHA DE ORIGEM CODIGO 2, COLUNA NOME"};
    QTest::newRow("cliente recusado, um lote") << "CAD_CLIENTES" << clientes << pdvClientes << "CAD_CLIENTES"
                                               << recusado << false << 256;
    QTest::newRow("cliente recusado, lotes de 2") << "CAD_CLIENTES" << clientes << pdvClientes << "CAD_CLIENTES"
                                                  << recusado << false << 2;
    QTest::newRow("cliente recusado, linha a linha") << "CAD_CLIENTES" << clientes << pdvClientes << "CAD_CLIENTES"
                                                     << recusado << false << 1;
    QTest::newRow("promoção com chave repetida no PDV")
        << "CAD_PROMOCAO_ITENS"
        << QStringList{"INSERT INTO CAD_PROMOCAO_ITENS (CODIGO, DESC_ITEM) VALUES (1, 'A')",
                       "INSERT INTO CAD_PROMOCAO_ITENS (CODIGO, DESC_ITEM) VALUES (2, 'B')",
                       "INSERT INTO CAD_PROMOCAO_ITENS (CODIGO, DESC_ITEM) VALUES (3, 'A')"}
        << QStringList{"ALTER TABLE CAD_PROMOCAO_ITENS ADD CONSTRAINT UQ_DESC UNIQUE (DESC_ITEM)",
                       "INSERT INTO CAD_PROMOCAO_ITENS (CODIGO, DESC_ITEM) VALUES (7, 'X')"}
        << "CAD_PROMOCAO_ITENS" << QStringList{"UQ_DESC", "LINHA DE ORIGEM CODIGO 3, COLUNA DESC_ITEM"} << false << 256;
    QTest::newRow("coluna ausente no PDV")
        << "CAD_USUARIOS" << QStringList{"INSERT INTO CAD_USUARIOS (ID, NOME) VALUES (1, 'A')"}
        << QStringList{"INSERT INTO CAD_USUARIOS (ID, NOME) VALUES (9, 'ANTIGO')",
                       "ALTER TABLE CAD_USUARIOS DROP SOMENTE_PDV"}
        << "CAD_USUARIOS" << QStringList{"SOMENTE_PDV"} << false << 256;
    QTest::newRow("coluna ausente na retaguarda")
        << "CAD_USUARIOS"
        << QStringList{"ALTER TABLE CAD_USUARIOS DROP SOMENTE_PDV", "INSERT INTO CAD_USUARIOS (ID, NOME) VALUES (1, 'A')"}
        << QStringList{"INSERT INTO CAD_USUARIOS (ID, NOME) VALUES (9, 'ANTIGO')"} << "CAD_USUARIOS"
        << QStringList{"SOMENTE_PDV"} << false << 256;
    QTest::newRow("texto que o PDV não converte")
        << "CAD_FUNCIONARIOS"
        << QStringList{"INSERT INTO CAD_FUNCIONARIOS (CODIGO, NOME, CEP) VALUES (1, 'ANA', '01310-100')"}
        << QStringList{"ALTER TABLE CAD_FUNCIONARIOS DROP CEP", "ALTER TABLE CAD_FUNCIONARIOS ADD CEP INTEGER",
                       "INSERT INTO CAD_FUNCIONARIOS (CODIGO, NOME) VALUES (9, 'ANTIGO')"}
        << "CAD_FUNCIONARIOS" << QStringList{"01310-100", "LINHA DE ORIGEM CODIGO 1, COLUNA CEP"} << false << 256;
    QTest::newRow("tabela ausente, leitura completa")
        << "CAD_IBPT" << QStringList{"DROP TABLE CAD_IBPT"}
        << QStringList{"INSERT INTO CAD_IBPT (CODIGO, EX, TIPO) VALUES ('1', '', 0)"} << "CAD_IBPT"
        << QStringList{"CAD_IBPT"} << true << 256;
    QTest::newRow("tabela ausente, leitura aos poucos")
        << "CAD_USUARIOS" << QStringList{"DROP TABLE CAD_USUARIOS"}
        << QStringList{"INSERT INTO CAD_USUARIOS (ID, NOME) VALUES (9, 'ANTIGO')"} << "CAD_USUARIOS"
        << QStringList{"CAD_USUARIOS"} << true << 256;
    // A refused product names its barcode and the column, whatever the blocks.
    const QStringList produtos{"INSERT INTO CAD_PRODUTOS (CODIGO, COD_BARRAS, MERCADORIA) VALUES (1, 789, 'BOM')",
                               "INSERT INTO CAD_PRODUTOS (CODIGO, COD_BARRAS, MERCADORIA) VALUES (2, 790, 'RECUSADO')",
                               "INSERT INTO CAD_PRODUTOS (CODIGO, COD_BARRAS, MERCADORIA) VALUES (3, 791, 'BOM')"};
    const QStringList pdvProdutos{"ALTER TABLE CAD_PRODUTOS ADD CONSTRAINT CK_MERC CHECK (MERCADORIA <> 'RECUSADO')",
                                  "INSERT INTO CAD_PRODUTOS (COD_BARRAS, MERCADORIA) VALUES (555, 'ANTIGO')"};
    const QStringList produtoRecusado{"CK_MERC", "VALOR RECUSADO NA LINHA DE ORIGEM COD_BARRAS 790, COLUNA MERCADORIA"};
    for (int lote : {256, 2, 1})
        QTest::addRow("produtos, produto recusado, lotes de %d", lote)
            << "CAD_PRODUTOS" << produtos << pdvProdutos << "CAD_PRODUTOS" << produtoRecusado << false << lote;
    QTest::newRow("produtos, texto que o PDV não converte")
        << "CAD_PRODUTOS"
        << QStringList{"INSERT INTO CAD_PRODUTOS (CODIGO, COD_BARRAS, CODIGO_EAN) VALUES (1, 789, '789')",
                       "INSERT INTO CAD_PRODUTOS (CODIGO, COD_BARRAS, CODIGO_EAN) VALUES (2, 790, '790A')"}
        << QStringList{"ALTER TABLE CAD_PRODUTOS DROP CODIGO_EAN", "ALTER TABLE CAD_PRODUTOS ADD CODIGO_EAN BIGINT",
                       "INSERT INTO CAD_PRODUTOS (COD_BARRAS, MERCADORIA) VALUES (555, 'ANTIGO')"}
        << "CAD_PRODUTOS" << QStringList{"790A", "LINHA DE ORIGEM COD_BARRAS 790, COLUNA CODIGO_EAN"} << false << 256;
}

// Any failure inside a load leaves the PDV table exactly as it was (the
// delete included), writes no OK line and reaches the error box.
void TesteCargas::falhaDesfazTudo()
{
    QFETCH(QString, carga);
    QFETCH(QStringList, retaguarda);
    QFETCH(QStringList, pdv);
    QFETCH(QString, tabela);
    QFETCH(QStringList, trechos);
    QFETCH(bool, caixaSql);
    QFETCH(int, lote);

    Cena c;
    QVERIFY(c.prepara());
    c.naRetaguarda(retaguarda);
    c.noPdv(pdv);
    c.p->cargas().defineLinhasPorLote(lote);
    c.p->cargas().defineRespostaZerarProdutos(RespostaZerar::Sim);
    const QString todas = QStringLiteral("SELECT * FROM %1").arg(tabela);
    const QStringList antes = teste::linhas(c.pdv, todas);
    QVERIFY(!antes.isEmpty());

    QVERIFY(!c.roda(carga));
    QCOMPARE(teste::linhas(c.pdv, todas), antes);
    QCOMPARE(c.g.caixasErro.size(), 1);
    for (const QString &t : trechos)
        QVERIFY2(c.g.caixasErro[0].contains(t), qPrintable(c.g.caixasErro[0]));
    QCOMPARE(c.g.mensagens.size(), caixaSql ? 1 : 0);
    if (caixaSql)
        QVERIFY(c.g.mensagens[0].startsWith(QStringLiteral("Erro no seguinte comando SQL1:\r")));
    for (const QString &l : c.g.eventos)
        QVERIFY2(!l.contains(QStringLiteral(" - OK - ")) && !l.contains(QStringLiteral("sincronizados")), qPrintable(l));
    QVERIFY(carimbada(c.g.eventos.last(), QStringLiteral(" - SINCRONISMO COMPLETO [")
                                              + c.g.eventos.last().section(QStringLiteral(" - SINCRONISMO COMPLETO ["), 1)));
    // The read of the source ended with the load.
    QCOMPARE(c.snapshotsNaRetaguarda(), QStringList{QStringLiteral("0")});

    // The connection is still usable: the next load runs.
    c.g.limpa();
    teste::executa(c.ret, "INSERT INTO CAD_TABELA_PRECOS VALUES (1, 'VAREJO')");
    QVERIFY(c.roda(QStringLiteral("CAD_TABELA_PRECOS")));
    QCOMPARE(teste::conta(c.pdv, QStringLiteral("CAD_TABELA_PRECOS")), 1);
}

void TesteCargas::conexaoPerdidaNoMeio_data()
{
    QTest::addColumn<bool>("noPdv");   // the attachment killed: the PDV's, else the back office's
    QTest::newRow("PDV") << true;
    QTest::newRow("retaguarda") << false;
}

// An attachment killed on the server while a load is halfway (rows read from
// the back office as blocks go to the PDV in the background): the load ends
// with an error naming that side, the PDV keeps its table, nothing is left
// open on the back office, and once reconnected the next load runs whole.
void TesteCargas::conexaoPerdidaNoMeio()
{
    QFETCH(bool, noPdv);
    Cena c;
    QVERIFY(c.prepara());
    const int n = 3000;
    c.naRetaguarda({QStringLiteral("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= %1) DO BEGIN "
                                   "INSERT INTO CAD_CLIENTES (CODIGO, NOME) VALUES (:I, 'CLIENTE ' || :I); I = I + 1; END END")
                        .arg(n)});
    c.noPdv({QStringLiteral("INSERT INTO CAD_CLIENTES (CODIGO, NOME) VALUES (50, 'ANTIGO')")});
    c.p->cargas().defineLinhasPorLote(100);
    int bombeadas = 0;
    c.g.aoBombear = [&] {
        if (++bombeadas == n / 2)
            teste::executa(noPdv ? c.pdv : c.ret,
                           QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION"));
    };

    QVERIFY(!c.roda(QStringLiteral("CAD_CLIENTES")));
    QVERIFY(bombeadas >= n / 2);
    QCOMPARE(teste::linhas(c.pdv, QStringLiteral("SELECT CODIGO, NOME FROM CAD_CLIENTES")), QStringList{QStringLiteral("50|ANTIGO")});
    QCOMPARE(c.g.caixasErro.size(), 1);
    const QString lado = noPdv ? QStringLiteral("PDV CAIXA1 (banco ") : QStringLiteral("retaguarda (banco ");
    QVERIFY2(c.g.caixasErro[0].contains(lado), qPrintable(c.g.caixasErro[0]));
    QCOMPARE(c.snapshotsNaRetaguarda(), QStringList{QStringLiteral("0")});

    c.g.aoBombear = nullptr;
    c.g.limpa();
    if (!c.p->registro().basePDV().connected())
        c.p->registro().basePDV().connect();
    if (!c.p->retaguarda().connected())
        c.p->retaguarda().connect();
    QVERIFY(c.roda(QStringLiteral("CAD_CLIENTES")));
    QCOMPARE(teste::conta(c.pdv, QStringLiteral("CAD_CLIENTES")), n);
}

void TesteCargas::produtosSimNao_data()
{
    QTest::addColumn<int>("opcao");           // respostaZerarProdutos
    QTest::addColumn<bool>("resposta");       // the operator's answer when asked
    QTest::addColumn<QStringList>("esperado");

    const QStringList nao{"555|SUMIU|1|0|2.0000", QStringLiteral("789|CAFÉ NOVO|1|0|5.0000"),
                          QStringLiteral("790|AÇÚCAR|1|0|0.0000"), "791|NO PDV|1|0|1.0000"};
    // The PDV's own column (ESTOQUE_LOCAL) keeps its value either way.
    const QStringList sim{QStringLiteral("789|CAFÉ NOVO|1|0|5.0000"), QStringLiteral("790|AÇÚCAR|1|0|0.0000")};
    QTest::newRow("pergunta, Não") << -1 << false << nao;
    QTest::newRow("pergunta, Sim") << -1 << true << sim;
    QTest::newRow("opção não") << 0 << false << nao;
    QTest::newRow("opção sim") << 1 << false << sim;
}

// No keeps the PDV's products and updates or adds by barcode; Yes also
// deletes the products the back office does not send. Blocked products are not sent; EMPRESA 1 and BLOQUEADO 0 always.
void TesteCargas::produtosSimNao()
{
    QFETCH(int, opcao);
    QFETCH(bool, resposta);
    QFETCH(QStringList, esperado);
    const EsperaCurta espera;
    Cena c;
    QVERIFY(c.prepara());
    c.noPdv({"INSERT INTO CAD_PRODUTOS (COD_BARRAS, MERCADORIA, EMPRESA, BLOQUEADO, ESTOQUE_LOCAL) "
             "VALUES (789, 'CAFE VELHO', 3, 1, 5)",
             "INSERT INTO CAD_PRODUTOS (COD_BARRAS, MERCADORIA, EMPRESA, BLOQUEADO, ESTOQUE_LOCAL) "
             "VALUES (555, 'SUMIU', 1, 0, 2)",
             "INSERT INTO CAD_PRODUTOS (COD_BARRAS, MERCADORIA, EMPRESA, BLOQUEADO, ESTOQUE_LOCAL) "
             "VALUES (791, 'NO PDV', 1, 0, 1)"});
    c.naRetaguarda({QStringLiteral("INSERT INTO CAD_PRODUTOS (CODIGO, EMPRESA, COD_BARRAS, MERCADORIA, BLOQUEADO) "
                                   "VALUES (1, 7, 789, 'CAFÉ NOVO', 0)"),
                    QStringLiteral("INSERT INTO CAD_PRODUTOS (CODIGO, COD_BARRAS, MERCADORIA) VALUES (2, 790, 'AÇÚCAR')"),
                    "INSERT INTO CAD_PRODUTOS (CODIGO, COD_BARRAS, MERCADORIA, BLOQUEADO) VALUES (3, 791, 'BLOQ', 1)"});
    c.p->cargas().defineRespostaZerarProdutos(RespostaZerar(opcao));
    c.g.respostas = {resposta};
    QVERIFY2(c.roda(QStringLiteral("CAD_PRODUTOS")), qPrintable(c.g.caixasErro.join(QLatin1Char('\n'))));

    QCOMPARE(teste::linhas(c.pdv, "SELECT COD_BARRAS, MERCADORIA, EMPRESA, BLOQUEADO, ESTOQUE_LOCAL FROM CAD_PRODUTOS "
                                  "ORDER BY COD_BARRAS"),
             esperado);
    // Every product a check would expect is in the PDV as the load wrote it.
    const QStringList noPdv = c.naTabelaDoPdv(QStringLiteral("CAD_PRODUTOS"));
    for (const QString &l : c.aEscrever(QStringLiteral("CAD_PRODUTOS")))
        QVERIFY2(noPdv.contains(l), qPrintable(l + QStringLiteral("\n") + noPdv.join(QLatin1Char('\n'))));
    if (opcao < 0) {
        QCOMPARE(c.g.perguntas.size(), 1);
        QCOMPARE(c.g.perguntas[0].texto, QStringLiteral("Zerar todo cadastro de produtos antes da sincronia? PDV 1 - CAIXA1"));
        QCOMPARE(c.g.perguntas[0].titulo, QStringLiteral("Resposta Requerida"));
        QVERIFY(!c.g.perguntas[0].padraoSim);
    } else {
        QVERIFY(c.g.perguntas.isEmpty());
    }
    QCOMPARE(c.g.eventos.size(), 3);
    QVERIFY(carimbada(c.g.eventos[0], QStringLiteral(" - OK - SINCRONISMO COMPLETO [PRODUTOS]. CAIXA1")));
    const QString sep = QStringLiteral("[^0-9]");
    QVERIFY2(QRegularExpression(QStringLiteral("^Produtos sincronizados com sucesso! Total: 2 Time elapsed: "
                                               "\\d\\d%1\\d\\d%1\\d\\d%1\\d\\d\\d$").arg(sep))
                 .match(c.g.eventos[1]).hasMatch(),
             qPrintable(c.g.eventos[1]));
    QVERIFY(carimbada(c.g.eventos[2], QStringLiteral(" - SINCRONISMO COMPLETO [PRODUTOS]. CAIXA1")));
    QCOMPARE(c.g.progressos, (QList<QPair<int, int>>{{2, 1}, {2, 2}}));
    QCOMPARE(c.g.etapa, QStringLiteral("SINCRONIZANDO PRODUTOS."));

    // Again: the products are equal now, none is written.
    {
        TodasEmUso emUso(c.pdv, QStringLiteral("CAD_PRODUTOS"), QStringLiteral("COD_BARRAS"));
        c.g.limpa();
        c.g.respostas = {resposta};
        QVERIFY2(c.roda(QStringLiteral("CAD_PRODUTOS")), qPrintable(c.g.caixasErro.join(QLatin1Char('\n'))));
    }
    QCOMPARE(teste::linhas(c.pdv, "SELECT COD_BARRAS, MERCADORIA, EMPRESA, BLOQUEADO, ESTOQUE_LOCAL FROM CAD_PRODUTOS "
                                  "ORDER BY COD_BARRAS"),
             esperado);
}

// A table whose key no unique index holds: the rows of one key are made
// equal as a group. A PDV row equal to a source row stays as it is (not even
// locked), another one of the key is changed in place (its own column kept),
// what is left of the key on the PDV is deleted and what is left in the
// source inserted.
void TesteCargas::chaveNaoUnica()
{
    const EsperaCurta espera;
    Cena c;
    QVERIFY(c.prepara());
    teste::script(c.ret, QStringLiteral("DROP TABLE CAD_TABELA_PRECOS;\n"
                                        "CREATE TABLE CAD_TABELA_PRECOS (CODIGO INTEGER, DESCRICAO VARCHAR(60));\n"));
    teste::script(c.pdv, QStringLiteral("DROP TABLE CAD_TABELA_PRECOS;\n"
                                        "CREATE TABLE CAD_TABELA_PRECOS (CODIGO INTEGER, DESCRICAO VARCHAR(60), "
                                        "PROPRIA VARCHAR(10));\n"));
    c.naRetaguarda({"INSERT INTO CAD_TABELA_PRECOS VALUES (1, 'A')", "INSERT INTO CAD_TABELA_PRECOS VALUES (1, 'B')",
                    "INSERT INTO CAD_TABELA_PRECOS VALUES (2, 'C')"});
    c.noPdv({"INSERT INTO CAD_TABELA_PRECOS VALUES (1, 'B', 'x')", "INSERT INTO CAD_TABELA_PRECOS VALUES (1, 'Z', 'y')",
             "INSERT INTO CAD_TABELA_PRECOS VALUES (1, 'Z', 'y')", "INSERT INTO CAD_TABELA_PRECOS VALUES (3, 'Q', 'q')"});
    {
        TodasEmUso emUso(c.pdv, QStringLiteral("CAD_TABELA_PRECOS"), QStringLiteral("PROPRIA"),
                         QStringLiteral("DESCRICAO = 'B'"));
        QVERIFY2(c.roda(QStringLiteral("CAD_TABELA_PRECOS")), qPrintable(c.g.caixasErro.join(QLatin1Char('\n'))));
    }
    QCOMPARE(teste::linhas(c.pdv, "SELECT CODIGO, DESCRICAO, PROPRIA FROM CAD_TABELA_PRECOS ORDER BY CODIGO, DESCRICAO"),
             QStringList({"1|A|y", "1|B|x", "2|C|<null>"}));
    QVERIFY(c.g.erros.isEmpty());
}

// Integers: 0 for anything that is not one; decimals under the regional
// settings, 0 for NULL; texts with NULL as empty; a NULL barcode as 0; of two
// rows with one barcode the later wins.
void TesteCargas::produtosConversoes()
{
    Cena c;
    QVERIFY(c.prepara());
    c.naRetaguarda({
        "INSERT INTO CAD_PRODUTOS (CODIGO, COD_BARRAS, MERCADORIA, SERVICO, BALANCA, VALOR1) "
        "VALUES (1, 100, 'PRIMEIRO', '1', '1', 1)",
        "INSERT INTO CAD_PRODUTOS (CODIGO, COD_BARRAS, MERCADORIA) VALUES (2, NULL, 'SEM CODIGO')",
        "INSERT INTO CAD_PRODUTOS (CODIGO, COD_BARRAS, MERCADORIA, MERCADORIA_2, PRECOCOMPRA, SERVICO, BALANCA, "
        "VALOR1, QTD, ALIQICMS, MARCA, PERTENCE_X, NCM, PRODUTO_COMPOSTO, CST) "
        "VALUES (3, 100, 'SEGUNDO', NULL, NULL, 'S', '1', 12.34, 1234.5678, 18, NULL, -3, '09012100', 'N', '060')",
    });
    c.p->cargas().defineRespostaZerarProdutos(RespostaZerar::Sim);
    QVERIFY2(c.roda(QStringLiteral("CAD_PRODUTOS")), qPrintable(c.g.caixasErro.join(QLatin1Char('\n'))));
    QCOMPARE(teste::linhas(c.pdv, "SELECT COD_BARRAS, MERCADORIA, MERCADORIA_2, PRECOCOMPRA, SERVICO, BALANCA, VALOR1, "
                                  "QTD, ALIQICMS, MARCA, PERTENCE_X, NCM, PRODUTO_COMPOSTO, CST, EMPRESA, BLOQUEADO "
                                  "FROM CAD_PRODUTOS ORDER BY COD_BARRAS"),
             QStringList({"0|SEM CODIGO||0.0000|0|0|0.00|0.0000|0.00|0|0||||1|0",
                          "100|SEGUNDO||0.0000|0|1|12.34|1234.5678|18.00|0|-3|09012100|N|060|1|0"}));
    QVERIFY(c.g.eventos[1].startsWith(QStringLiteral("Produtos sincronizados com sucesso! Total: 3 Time elapsed: ")));
    // A check reads the rows of one barcode in the load's order: the last one is the PDV's.
    QStringList ultimas;
    for (const QString &l : c.aEscrever(QStringLiteral("CAD_PRODUTOS"))) {
        if (!ultimas.isEmpty() && ultimas.last().section(QLatin1Char('|'), 1, 1) == l.section(QLatin1Char('|'), 1, 1))
            ultimas.removeLast();
        ultimas << l;
    }
    QCOMPARE(ultimas, c.naTabelaDoPdv(QStringLiteral("CAD_PRODUTOS")));
}

// Many rows go out in several blocks: every barcode arrives once.
void TesteCargas::produtosMuitos()
{
    Cena c;
    QVERIFY(c.prepara());
    teste::script(c.ret, QStringLiteral(
        "SET TERM ^;\n"
        "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN\n"
        "  WHILE (I <= 2500) DO BEGIN\n"
        "    INSERT INTO CAD_PRODUTOS (CODIGO, COD_BARRAS, MERCADORIA, VALOR1) VALUES (:I, 7890000000000 + :I, 'P' || :I, :I / 4.0);\n"
        "    I = I + 1;\n"
        "  END\n"
        "END^\n"
        "SET TERM ;^\n"
        "COMMIT;\n"));
    c.p->cargas().defineRespostaZerarProdutos(RespostaZerar::Sim);
    c.p->cargas().defineIntervaloBombeio(25);
    QVERIFY2(c.roda(QStringLiteral("CAD_PRODUTOS")), qPrintable(c.g.caixasErro.join(QLatin1Char('\n'))));
    const QString resumo = QStringLiteral("SELECT COUNT(DISTINCT COD_BARRAS), MIN(COD_BARRAS), MAX(COD_BARRAS), "
                                          "SUM(VALOR1), SUM(CHAR_LENGTH(MERCADORIA)) FROM CAD_PRODUTOS");
    const QStringList daRetaguarda = teste::linhas(c.ret, resumo);
    QVERIFY(daRetaguarda.value(0).startsWith(QStringLiteral("2500|7890000000001|7890000002500|")));
    QCOMPARE(teste::linhas(c.pdv, resumo), daRetaguarda);
    // The gauge moves by thousandths (0 to 1000): the window hears of 1001 positions, the last one included.
    QCOMPARE(c.g.progressos.size(), 1001);
    QCOMPARE(c.g.progressos.first(), qMakePair(2500, 1));
    QCOMPARE(c.g.progressos.last(), qMakePair(2500, 2500));
    QCOMPARE(c.g.etapa, QStringLiteral("SINCRONIZANDO PRODUTOS."));
    QVERIFY(c.g.bombeamentos >= 1);
}

// No product to send: no batch, the total line with 0, then the OK line.
void TesteCargas::produtosVazio()
{
    Cena c;
    QVERIFY(c.prepara());
    c.naRetaguarda({"INSERT INTO CAD_PRODUTOS (CODIGO, COD_BARRAS, BLOQUEADO) VALUES (1, 789, 1)"});
    c.p->cargas().defineRespostaZerarProdutos(RespostaZerar::Nao);
    QVERIFY(c.roda(QStringLiteral("CAD_PRODUTOS")));
    QCOMPARE(c.g.eventos.size(), 3);
    QVERIFY(c.g.eventos[1].startsWith(QStringLiteral("Produtos sincronizados com sucesso! Total: 0 Time elapsed: ")));
    QVERIFY(c.g.progressos.isEmpty());
    QCOMPARE(teste::conta(c.pdv, QStringLiteral("CAD_PRODUTOS")), 0);
}

void TesteCargas::origemSoParaFrente_data()
{
    // The rows of I from 1 to 600 in the back office and the PDV (each an
    // EXECUTE BLOCK statement's body for one row).
    QTest::addColumn<QString>("tabela");
    QTest::addColumn<QString>("retaguarda");
    QTest::addColumn<QString>("pdv");       // empty: the PDV table is empty
    QTest::addColumn<QString>("extra");     // one more back-office row
    QTest::addColumn<int>("escritas");      // rows of the PDV table afterwards
    const QString cliente = QStringLiteral("INSERT INTO CAD_CLIENTES (CODIGO, NOME) VALUES (:I, 'CLIENTE ' || :I);");
    QTest::newRow("clientes, PDV vazio") << "CAD_CLIENTES" << cliente << QString() << QString() << 600;
    QTest::newRow("clientes, PDV com 9 de 10, alguns diferentes")
        << "CAD_CLIENTES" << cliente
        << "IF (MOD(I, 10) <> 0) THEN INSERT INTO CAD_CLIENTES (CODIGO, NOME) "
           "VALUES (:I, IIF(MOD(:I, 7) = 0, 'OUTRO', 'CLIENTE ' || :I));"
        << QString() << 600;
    // Blocks under a savepoint, each of 8 rows spread over 80 source rows;
    // the first one is refused (a NULL in the key) and sent again row by row.
    QTest::newRow("estoque, PDV com 9 de 10, uma linha recusada")
        << "CAD_PRODUTOS_ESTOQUE"
        << "INSERT INTO CAD_PRODUTOS_ESTOQUE (EMPRESA, DEPARTAMENTO, COD_BARRAS, QTD) VALUES (1, 1, :I, :I);"
        << "IF (MOD(I, 10) <> 0) THEN INSERT INTO CAD_PRODUTOS_ESTOQUE (EMPRESA, DEPARTAMENTO, COD_BARRAS, QTD) "
           "VALUES (1, 1, :I, :I);"
        << "INSERT INTO CAD_PRODUTOS_ESTOQUE (EMPRESA, DEPARTAMENTO, COD_BARRAS, QTD) VALUES (NULL, 1, 5, 1)" << 600;
}

// A load reads its source forward only: it holds a few blocks of rows at
// most, never the table, and still goes back to the rows of a block the PDV
// refused.
void TesteCargas::origemSoParaFrente()
{
    QFETCH(QString, tabela);
    QFETCH(QString, retaguarda);
    QFETCH(QString, pdv);
    QFETCH(QString, extra);
    QFETCH(int, escritas);
    Cena c;
    QVERIFY(c.prepara());
    const auto bloco = [](const QString &corpo) {
        return QStringLiteral("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 600) DO BEGIN %1 "
                              "I = I + 1; END END").arg(corpo);
    };
    c.naRetaguarda({bloco(retaguarda)});
    if (!extra.isEmpty())
        c.naRetaguarda({extra});
    if (!pdv.isEmpty())
        c.noPdv({bloco(pdv)});
    c.p->cargas().defineLinhasPorLote(8);
    int maior = 0;
    c.g.aoBombear = [&] { maior = std::max(maior, c.p->cargas().origem().bufferedRowCount()); };
    QVERIFY2(c.roda(tabela), qPrintable(c.g.caixasErro.join(QLatin1Char('\n'))));
    QVERIFY2(maior > 0 && maior <= 120, qPrintable(QString::number(maior)));
    QCOMPARE(teste::conta(c.pdv, tabela), escritas);
    QStringList esperado = c.aEscrever(tabela);
    if (!extra.isEmpty())
        esperado.removeFirst();   // the refused row, first in key order
    QCOMPARE(c.naTabelaDoPdv(tabela), esperado);
    QCOMPARE(c.g.erros.size(), extra.isEmpty() ? 0 : 1);
}

QTEST_GUILESS_MAIN(TesteCargas)
#include "test_cargas.moc"
