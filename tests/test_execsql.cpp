// execsql: the source statement of the loads on the back office, its trace
// file, its last-error file and its message box.
#include "app/principal.h"
#include "support/fixture.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace sinc;

namespace {

QByteArray conteudo(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<ausente>");
    return f.readAll();
}

struct Base {
    QString raiz, ret;
    teste::Gravador g;
    std::unique_ptr<TFrmPrincipal> p;

    bool prepara()
    {
        raiz = teste::raiz();
        ret = teste::criaBanco(QStringLiteral("ret_execsql"), QStringLiteral("retaguarda"));
        if (ret.isEmpty())
            return false;
        teste::executa(ret, QStringLiteral("INSERT INTO CAD_PDV (CODIGO, NOME, IP) VALUES (1, 'CAIXA1', '127.0.0.1')"));
        teste::executa(ret, QStringLiteral("INSERT INTO CAD_PDV (CODIGO, NOME, IP) VALUES (2, 'CAIXA2', '127.0.0.2')"));
        p = std::make_unique<TFrmPrincipal>(g, Config::doAmbiente());
        p->ibdatabase1.setDatabase(ret);
        p->ibdatabase1.connect();
        g.limpa();   // the connect's own line
        return true;
    }
    QString arquivo(const char *nome) const { return raiz + QLatin1String(nome); }
};

} // namespace

class TesteExecsql : public QObject {
    Q_OBJECT
private slots:
    void sucesso();
    void falha();
    void modos_data();
    void modos();
    void falhaAoGravarTrace();
    void falhaAoGravarUltimoErro();
};

// A statement of two lines: the source query open on its first row, the trace
// holds both lines with CR LF, no error is kept and no box is shown.
void TesteExecsql::sucesso()
{
    Base b;
    QVERIFY(b.prepara());
    b.p->cargas.execsql({QStringLiteral("SELECT NOME FROM CAD_PDV"), QStringLiteral("WHERE CODIGO > 0 ORDER BY CODIGO")},
                        ModoSql::Abrir);
    QVERIFY(b.g.mensagens.isEmpty());
    QVERIFY(b.p->cargas.erroDoExecsql().isEmpty());
    const db::Query &origem = b.p->cargas.origem();
    QVERIFY(origem.active());
    QCOMPARE(origem.recNo(), 1);
    const int nome = origem.fieldIndex(QStringLiteral("NOME"));
    QCOMPARE(origem.displayText(0, nome), QStringLiteral("CAIXA1"));
    QCOMPARE(conteudo(b.arquivo("UltSql1.Txt")),
             QByteArray("SELECT NOME FROM CAD_PDV\r\nWHERE CODIGO > 0 ORDER BY CODIGO\r\n"));
    QVERIFY(!QFile::exists(b.arquivo("LastErrorSql1.Txt")));
    // The rows stay readable after execsql's commit.
    QCOMPARE(origem.displayText(1, nome), QStringLiteral("CAIXA2"));
}

// A table that does not exist: the box with CR after the title and CR LF after
// each line, both files with the statement, the server's message kept, the
// source query closed, no error line.
void TesteExecsql::falha()
{
    Base b;
    QVERIFY(b.prepara());
    b.p->cargas.execsql({QStringLiteral("SELECT * FROM NAO_EXISTE"), QStringLiteral("WHERE 1=1")}, ModoSql::Abrir);
    QCOMPARE(b.g.mensagens,
             QStringList{QStringLiteral("Erro no seguinte comando SQL1:\rSELECT * FROM NAO_EXISTE\r\nWHERE 1=1\r\n")});
    QVERIFY2(b.p->cargas.erroDoExecsql().contains(QStringLiteral("NAO_EXISTE")), qPrintable(b.p->cargas.erroDoExecsql()));
    QVERIFY(!b.p->cargas.origem().active());
    const QByteArray esperado("SELECT * FROM NAO_EXISTE\r\nWHERE 1=1\r\n");
    QCOMPARE(conteudo(b.arquivo("UltSql1.Txt")), esperado);
    QCOMPARE(conteudo(b.arquivo("LastErrorSql1.Txt")), esperado);
    QVERIFY(b.g.eventos.isEmpty());
    QVERIFY(b.g.erros.isEmpty());
    QVERIFY(b.g.caixasErro.isEmpty());
}

void TesteExecsql::modos_data()
{
    QTest::addColumn<int>("modo");
    QTest::addColumn<int>("pdvs");   // rows of CAD_PDV afterwards
    QTest::newRow("0 nada roda") << 0 << 2;
    QTest::newRow("2 executa") << 2 << 3;
    QTest::newRow("3 nada roda") << 3 << 2;
}

// Mode 2 executes a statement without result; any other mode runs nothing,
// and every mode leaves the source query closed (it was open before).
void TesteExecsql::modos()
{
    QFETCH(int, modo);
    QFETCH(int, pdvs);
    Base b;
    QVERIFY(b.prepara());
    b.p->cargas.execsql({QStringLiteral("SELECT * FROM CAD_PDV")}, ModoSql::Abrir);
    QVERIFY(b.p->cargas.origem().active());
    b.p->cargas.execsql({QStringLiteral("INSERT INTO CAD_PDV (CODIGO, NOME) VALUES (3, 'CAIXA3')")}, ModoSql(modo));
    QVERIFY(b.g.mensagens.isEmpty());
    QVERIFY(b.p->cargas.erroDoExecsql().isEmpty());
    QVERIFY(!b.p->cargas.origem().active());
    QCOMPARE(b.p->cargas.origem().sql(), QStringList{QStringLiteral("INSERT INTO CAD_PDV (CODIGO, NOME) VALUES (3, 'CAIXA3')")});
    QCOMPARE(teste::conta(b.ret, QStringLiteral("CAD_PDV")), pdvs);
}

// The trace file cannot be written: the failure comes before the source query gets the
// new text, so the last-error file holds the previous statement.
void TesteExecsql::falhaAoGravarTrace()
{
    Base b;
    QVERIFY(b.prepara());
    b.p->cargas.execsql({QStringLiteral("SELECT * FROM CAD_PDV")}, ModoSql::Abrir);
    QVERIFY(b.g.mensagens.isEmpty());
    QFile::remove(b.arquivo("UltSql1.Txt"));
    QVERIFY(QDir().mkpath(b.arquivo("UltSql1.Txt")));   // a folder in its place

    b.p->cargas.execsql({QStringLiteral("SELECT NOME FROM CAD_PDV")}, ModoSql::Abrir);
    QCOMPARE(b.g.mensagens, QStringList{QStringLiteral("Erro no seguinte comando SQL1:\rSELECT NOME FROM CAD_PDV\r\n")});
    QCOMPARE(conteudo(b.arquivo("LastErrorSql1.Txt")), QByteArray("SELECT * FROM CAD_PDV\r\n"));
}

// The last-error file itself cannot be written: that error leaves execsql
// and no box is shown.
void TesteExecsql::falhaAoGravarUltimoErro()
{
    Base b;
    QVERIFY(b.prepara());
    QVERIFY(QDir().mkpath(b.arquivo("LastErrorSql1.Txt")));
    bool lancou = false;
    try {
        b.p->cargas.execsql({QStringLiteral("SELECT * FROM NAO_EXISTE")}, ModoSql::Abrir);
    } catch (const std::exception &) {
        lancou = true;
    }
    QVERIFY(lancou);
    QVERIFY(b.g.mensagens.isEmpty());
}

QTEST_GUILESS_MAIN(TesteExecsql)
#include "test_execsql.moc"
