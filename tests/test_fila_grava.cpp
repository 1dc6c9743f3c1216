// The writer and the company load: one change file per company table in the
// queue folder of every registered PDV, error files of a failed register
// listing, and the headless "carga empresa" command.
#include "queue/arquivo.h"
#include "app/principal.h"
#include "support/fixture.h"
#include "core/erro.h"

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLocale>
#include <QtTest/QtTest>
#include <memory>

using namespace sinc;

namespace {

const QString E1 = fila::compoeNome(QStringLiteral("EMPRESA"), QStringLiteral("A"), QStringLiteral("CODIGO"), QStringLiteral("1"));
const QString E2 = fila::compoeNome(QStringLiteral("EMPRESA_2"), QStringLiteral("A"), QStringLiteral("CODIGO"), QStringLiteral("1"));

QByteArray conteudo(const QString &caminho)
{
    QFile f(caminho);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<ausente>");
}

QStringList arquivos(const QString &pasta)
{
    return QDir(pasta).entryList(QDir::Files, QDir::Name);
}

} // namespace

class TestFilaGrava : public QObject {
    Q_OBJECT

    std::unique_ptr<teste::Gravador> op;
    std::unique_ptr<TFrmPrincipal> p;
    QString raiz, ret, exportar;

    // Back office (UTF8, so a row can hold text that Windows-1252 lacks) with
    // four PDVs: two named (one offline), one with an empty NOME and one
    // whose NOME would leave the queue root.
    void prepara()
    {
        raiz = teste::raiz();
        ret = teste::criaBanco(QStringLiteral("gr_ret"), QStringLiteral("retaguarda"), QStringLiteral("UTF8"));
        QVERIFY(!ret.isEmpty());
        teste::script(ret, QStringLiteral(
            "insert into CAD_PDV (CODIGO, NOME, IP, ONLINE) values (1, 'CAIXA 1', '127.0.0.1', 1);\n"
            "insert into CAD_PDV (CODIGO, NOME, IP, ONLINE) values (2, 'CAIXA 2', '127.0.0.1', 0);\n"
            "insert into CAD_PDV (CODIGO, NOME, IP, ONLINE) values (3, '', '127.0.0.1', 1);\n"
            "insert into CAD_PDV (CODIGO, NOME, IP, ONLINE) values (4, '../fora', '127.0.0.1', 1);\n"
            "insert into EMPRESA (CODIGO, RAZAO_SOCIAL, FANTASIA, CNPJ, UF, CAPITAL_SOCIAL, DATA_ABERTURA, ULT_ALTERACAO)\n"
            "  values (1, 'Padaria São João – Açaí', NULL, '12.345.678/0001-90', 'SP', 1500.5, '2020-01-31', '2021-02-03 04:05:06');\n"
            "insert into EMPRESA_2 (CODIGO, MENSAGEM_CUPOM, REGIME, VALOR_MINIMO) values (1, 'Ω Obrigado = volte', 2, 10);\n"
            "commit;\n"));
        op = std::make_unique<teste::Gravador>();
        p = std::make_unique<TFrmPrincipal>(*op, Config::doAmbiente());
        p->retaguarda().setDatabase(ret);
        exportar = p->fila().pastaFila(QString());
    }

    QStringList linhasEmpresa(const QString &fantasia) const
    {
        const QString sep = QLocale::system().decimalPoint();
        return {QStringLiteral("CODIGO=1"),
                QStringLiteral("RAZAO_SOCIAL=Padaria São João – Açaí"),
                QStringLiteral("FANTASIA=") + fantasia,
                QStringLiteral("CNPJ=12.345.678/0001-90"),
                QStringLiteral("IE="),
                QStringLiteral("ENDERECO="),
                QStringLiteral("MUNICIPIO="),
                QStringLiteral("UF=SP"),
                QStringLiteral("CAPITAL_SOCIAL=1500") + sep + QStringLiteral("5"),
                QStringLiteral("DATA_ABERTURA=") + db::text::fromDate(QDate(2020, 1, 31)),
                QStringLiteral("ULT_ALTERACAO=")
                    + db::text::fromDateTime(QDateTime(QDate(2021, 2, 3), QTime(4, 5, 6)))};
    }

private slots:
    void cleanup()
    {
        p.reset();
        op.reset();
    }

    void cargaEmpresaEmTodosOsPDVs();
    void gravarDeNovoSubstitui();
    void tabelaDeEmpresaVazia();
    void arquivosDeErroNumerados();
    void listagemDosPDVsFalha();
    void comandoSemJanela();
    void daRetaguardaAoPDV();
    void filaDoPDVSelecionado();
    void chaveQueNaoCabeNoNome();
};

void TestFilaGrava::cargaEmpresaEmTodosOsPDVs()
{
    prepara();
    const QStringList antes = teste::linhas(ret, QStringLiteral("select * from EMPRESA"));
    const QStringList antes2 = teste::linhas(ret, QStringLiteral("select * from EMPRESA_2"));

    p->cargas().executa(*comandoDeCarga(QStringLiteral("empresa")));

    const QStringList pastas{exportar + QStringLiteral("/CAIXA 1"), exportar + QStringLiteral("/CAIXA 2"), exportar};
    for (const QString &pasta : pastas) {
        QCOMPARE(arquivos(pasta), (QStringList{E1, E2}));
        // Windows-1252, CR LF, no byte-order mark; NULL as an empty value.
        const QByteArray b1 = conteudo(pasta + QLatin1Char('/') + E1);
        QCOMPARE(b1, fila::codifica(linhasEmpresa(QString())));
        QVERIFY(b1.contains("S\xe3o Jo\xe3o \x96 A\xe7\x61\xed\r\n"));
        // A character Windows-1252 lacks: UTF-8 with a byte-order mark.
        const QByteArray b2 = conteudo(pasta + QLatin1Char('/') + E2);
        QVERIFY(b2.startsWith("\xef\xbb\xbf" "CODIGO=1\r\nMENSAGEM_CUPOM=\xce\xa9 Obrigado = volte\r\nREGIME=2\r\n"));
        QCOMPARE(fila::decodifica(b2).size(), 7);
    }
    // The NOME that would leave the queue root got nothing, and the log says so.
    QVERIFY(!QFileInfo::exists(raiz + QStringLiteral("PDV/fora")));
    QCOMPARE(QDir(raiz + QStringLiteral("PDV")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{"EXPORT"});
    QCOMPARE(op->eventos.filter(Fila::avisoNomePasta(QStringLiteral("../fora"))).size(), 2);
    QCOMPARE(op->erros.size(), 2);   // the error log says it as well
    QVERIFY(op->erros[0].endsWith(Fila::avisoNomePasta(QStringLiteral("../fora"))));

    // The back office keeps its rows as they were; the PDV databases are not touched.
    QCOMPARE(teste::linhas(ret, QStringLiteral("select * from EMPRESA")), antes);
    QCOMPARE(teste::linhas(ret, QStringLiteral("select * from EMPRESA_2")), antes2);
    QVERIFY(!p->registro().basePDV().connected());
    QCOMPARE(p->fila().empresa().state(), db::RecordState::Browse);
}

void TestFilaGrava::gravarDeNovoSubstitui()
{
    prepara();
    p->cargas().executa(*comandoDeCarga(QStringLiteral("empresa")));
    // A second row in empresa (only the first one the server returns is sent)
    // and a change of the first row before the queue was drained.
    teste::executa(ret, QStringLiteral("update EMPRESA set FANTASIA = 'Nova' where CODIGO = 1"));
    teste::executa(ret, QStringLiteral("insert into EMPRESA (CODIGO, RAZAO_SOCIAL) values (2, 'Segunda')"));
    p->cargas().executa(*comandoDeCarga(QStringLiteral("empresa")));
    for (const QString &pasta : {exportar + QStringLiteral("/CAIXA 1"), exportar}) {
        QCOMPARE(arquivos(pasta), (QStringList{E1, E2}));
        QCOMPARE(fila::leArquivo(pasta + QLatin1Char('/') + E1), linhasEmpresa(QStringLiteral("Nova")));
    }
}

void TestFilaGrava::tabelaDeEmpresaVazia()
{
    prepara();
    teste::executa(ret, QStringLiteral("delete from EMPRESA_2"));
    p->cargas().executa(*comandoDeCarga(QStringLiteral("empresa")));
    QCOMPARE(arquivos(exportar + QStringLiteral("/CAIXA 1")), QStringList{E1});
    QCOMPARE(arquivos(exportar), QStringList{E1});
    QCOMPARE(teste::conta(ret, QStringLiteral("EMPRESA_2")), 0);
    const QStringList linhas = op->eventos.filter(QStringLiteral("EMPRESA_2"));
    QCOMPARE(linhas.size(), 1);
    QVERIFY(linhas.first().contains(QStringLiteral("NÃO TEM REGISTROS")));
}

void TestFilaGrava::arquivosDeErroNumerados()
{
    prepara();
    p->registro().cadastro().open();                       // CAIXA 1 selected
    QCOMPARE(p->registro().nomePDVSelecionado(), QStringLiteral("CAIXA 1"));
    const QString erros = exportar + QStringLiteral("/CAIXA 1/SQL_ERROR");
    QVERIFY(QDir().mkpath(erros));
    teste::escreveArquivo(QStringLiteral("PDV/EXPORT/CAIXA 1/SQL_ERROR/4589.TXT"), "antigo");
    teste::escreveArquivo(QStringLiteral("PDV/EXPORT/CAIXA 1/SQL_ERROR/4591.TXT"), "antigo");

    for (int i = 0; i < 3; ++i) {
        p->fila().executaNaRetaguarda({QStringLiteral("SELECT * FROM NAO_EXISTE"), QStringLiteral("WHERE X = %1").arg(i)}, 1);
    }
    QCOMPARE(arquivos(erros), (QStringList{"4589.TXT", "4590.TXT", "4591.TXT", "4592.TXT", "4593.TXT"}));
    QCOMPARE(conteudo(erros + QStringLiteral("/4589.TXT")), QByteArray("antigo"));
    QCOMPARE(conteudo(erros + QStringLiteral("/4590.TXT")), QByteArray("SELECT * FROM NAO_EXISTE\r\nWHERE X = 0\r\n"));
    QCOMPARE(conteudo(erros + QStringLiteral("/4593.TXT")), QByteArray("SELECT * FROM NAO_EXISTE\r\nWHERE X = 2\r\n"));

    // A good statement leaves no file.
    p->fila().executaNaRetaguarda({QStringLiteral("SELECT * FROM CAD_PDV")}, 1);
    QCOMPARE(arquivos(erros), (QStringList{"4589.TXT", "4590.TXT", "4591.TXT", "4592.TXT", "4593.TXT"}));

    // With the PDV whose NOME would leave the queue root selected: no file anywhere.
    for (p->registro().cadastro().first(); !p->registro().cadastro().eof(); p->registro().cadastro().next())
        if (p->registro().nomePDVSelecionado() == QLatin1String("../fora"))
            break;
    QVERIFY(!p->registro().cadastro().eof());
    op->limpa();
    p->fila().executaNaRetaguarda({QStringLiteral("SELECT * FROM NAO_EXISTE")}, 1);
    QCOMPARE(arquivos(erros).size(), 5);
    QVERIFY(!QFileInfo::exists(raiz + QStringLiteral("PDV/fora")));
    QCOMPARE(op->eventos.size(), 1);
    QVERIFY(op->eventos.first().endsWith(Fila::avisoNomePasta(QStringLiteral("../fora"))));
}

void TestFilaGrava::listagemDosPDVsFalha()
{
    prepara();
    // Without a register to list, the post of the company row writes the
    // statement as an error file (of the empty-NOME selection) and no change file.
    teste::executa(ret, QStringLiteral("drop table CAD_PDV"));
    QVERIFY(QDir().mkpath(exportar + QStringLiteral("/SQL_ERROR")));
    p->cargas().executa(*comandoDeCarga(QStringLiteral("empresa")));
    QCOMPARE(arquivos(exportar + QStringLiteral("/SQL_ERROR")), (QStringList{"4589.TXT", "4590.TXT"}));
    QCOMPARE(conteudo(exportar + QStringLiteral("/SQL_ERROR/4589.TXT")), QByteArray("SELECT * FROM CAD_PDV\r\n"));
    QCOMPARE(arquivos(exportar), QStringList{});
    // Each failed listing: the statement with the server's message, then the
    // writer's line.
    QCOMPARE(op->erros.size(), 4);
    QVERIFY(op->erros.last().contains(QStringLiteral("ERRO NO COMANDO SQL NA RETAGUARDA (banco 127.0.0.1:")));
    QVERIFY(op->erros.last().contains(QStringLiteral("SELECT * FROM CAD_PDV: ")));
}

void TestFilaGrava::comandoSemJanela()
{
    prepara();
    const QString pdv = teste::criaBanco(QStringLiteral("gr_pdv"), QStringLiteral("pdv"));
    QVERIFY(!pdv.isEmpty());
    teste::executa(ret, QStringLiteral("update CAD_PDV set END_BASE = '%1'").arg(pdv));
    teste::escreveIni(QStringLiteral("127.0.0.1:") + ret);
    cleanup();   // the program runs alone

    const teste::Execucao r = teste::rodaPrograma({QStringLiteral("carga"), QStringLiteral("empresa"),
                                                   QStringLiteral("--pdv"), QStringLiteral("2")});
    // The PDV skipped for its name makes the command fail, on standard error.
    QVERIFY2(r.terminou && r.codigo == 1, qPrintable(r.saida + r.erros));
    QVERIFY(r.erros.contains(Fila::avisoNomePasta(QStringLiteral("../fora"))));
    for (const QString &pasta : {exportar + QStringLiteral("/CAIXA 1"), exportar + QStringLiteral("/CAIXA 2"), exportar}) {
        QCOMPARE(arquivos(pasta), (QStringList{E1, E2}));
        QCOMPARE(fila::leArquivo(pasta + QLatin1Char('/') + E1), linhasEmpresa(QString()));
    }
    QVERIFY(r.saida.contains(Fila::avisoNomePasta(QStringLiteral("../fora"))));
    // Queued, not applied: the PDV database is unchanged.
    QCOMPARE(teste::conta(pdv, QStringLiteral("EMPRESA")), 0);
}

void TestFilaGrava::daRetaguardaAoPDV()
{
    // The road of a change: the files the company load writes, applied by the
    // applier, give the PDV the back office's rows.
    prepara();
    teste::executa(ret, QStringLiteral("update EMPRESA_2 set ALIQ_SIMPLES = 4.5678, VALIDADE_CERT = '2030-12-31', "
                                       "HORA_FECHAMENTO = '22:30:15'"));
    const QString pdv = teste::criaBanco(QStringLiteral("gr_pdv_rt"), QStringLiteral("pdv"), QStringLiteral("UTF8"));
    QVERIFY(!pdv.isEmpty());
    teste::executa(pdv, QStringLiteral("insert into EMPRESA (CODIGO, FANTASIA, IE) values (1, 'Velha', '999')"));
    p->cargas().executa(*comandoDeCarga(QStringLiteral("empresa")));

    p->registro().basePDV().setDatabase(teste::dsn(pdv));
    p->fila().mostraPasta(exportar + QStringLiteral("/CAIXA 1"));
    QCOMPARE(p->fila().vista().count(), 2);
    while (p->fila().vista().count() > 0)
        QVERIFY(p->fila().aplicaEntrada(0));
    // The format writes NULL and empty text alike; the PDV gets '' in text
    // columns and NULL in the others.
    auto semNulos = [](QStringList l) {
        for (QString &s : l)
            s.replace(QStringLiteral("<null>"), QString());
        return l;
    };
    for (const char *t : {"EMPRESA", "EMPRESA_2"}) {
        const QString sql = QStringLiteral("select * from %1 order by CODIGO").arg(QLatin1String(t));
        QCOMPARE(semNulos(teste::linhas(pdv, sql)), semNulos(teste::linhas(ret, sql)));
    }
    QCOMPARE(teste::consulta(pdv, QStringLiteral("select ALIQ_SIMPLES from EMPRESA_2")), QStringLiteral("4.5678"));
    QCOMPARE(teste::consulta(pdv, QStringLiteral("select MENSAGEM_CUPOM from EMPRESA_2")), QStringLiteral("Ω Obrigado = volte"));
}

void TestFilaGrava::filaDoPDVSelecionado()
{
    prepara();
    auto seleciona = [this](int codigo) {
        for (p->registro().cadastro().first(); !p->registro().cadastro().eof(); p->registro().cadastro().next())
            if (p->registro().cadastro().field(QStringLiteral("CODIGO")).asInteger() == codigo)
                return true;
        return false;
    };
    p->registro().cadastro().open();   // the view shows the first PDV's queue
    QCOMPARE(p->fila().vista().directory(), exportar + QStringLiteral("/CAIXA 1"));
    QVERIFY(QDir(p->fila().vista().directory()).exists());

    // Empty NOME: the queue root itself; its subfolders are not entries.
    const QString naRaiz = fila::compoeNome("EMPRESA", "A", "CODIGO", "1");
    teste::escreveArquivo(QStringLiteral("PDV/EXPORT/") + naRaiz, "CODIGO=1");
    QVERIFY(seleciona(3));
    p->fila().atualizaVista();
    QCOMPARE(p->fila().vista().directory(), exportar);
    QCOMPARE(p->fila().vista().items(), QStringList{naRaiz});

    // A NOME that would leave the queue root: no folder, an empty view, one line.
    QVERIFY(seleciona(4));
    op->limpa();
    p->fila().atualizaVista();
    QVERIFY(p->fila().vista().directory().isEmpty());
    QCOMPARE(p->fila().vista().count(), 0);
    QVERIFY(!QFileInfo::exists(raiz + QStringLiteral("PDV/fora")));
    QCOMPARE(op->eventos.size(), 1);
    QVERIFY(op->eventos.first().endsWith(Fila::avisoNomePasta(QStringLiteral("../fora"))));
}

void TestFilaGrava::chaveQueNaoCabeNoNome()
{
    // A key value that would name another folder is refused before any file
    // is written; the error goes to the caller.
    prepara();
    p->fila().empresa().open();
    for (const char *chave : {"../../x", "a/b", "a:b"})
        QVERIFY_THROWS_EXCEPTION(Erro, p->fila().enfileiraLinha(QStringLiteral("A"), p->fila().empresa(),
                                                                 QStringLiteral("EMPRESA"), QStringLiteral("CODIGO"),
                                                                 QString::fromUtf8(chave)));
    QDirIterator it(raiz, QDir::Files, QDirIterator::Subdirectories);
    QStringList escritos;
    while (it.hasNext())
        escritos << it.next();
    // The log files keep the lines the refusal wrote.
    escritos.removeAll(teste::arquivoDeLogDeHoje());
    QCOMPARE(escritos, QStringList{});
}

QTEST_GUILESS_MAIN(TestFilaGrava)
#include "test_fila_grava.moc"
