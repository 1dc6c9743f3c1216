// The demo store that scripts/run.sh makes in a root folder without 01.INI
// (demo/cria.sh), and the road of `run.sh demo` on it (demo/roteiro.sh): what
// a newcomer sees first.
#include "support/fixture.h"

#include <QtTest>

namespace {

struct Script {
    int codigo = -1;
    QString saida, erros;
};

// Runs one of the demo scripts with bash, the root folder given.
Script roda(const QString &script, const QStringList &args, const QString &raiz)
{
    QProcess p;
    p.setProcessEnvironment(teste::ambiente({{QStringLiteral("TORVESAVAREJO_DIR"), raiz}}));
    p.start(QStringLiteral("bash"), QStringList{teste::pastaFontes() + QStringLiteral("/demo/") + script} + args);
    Script r;
    if (!p.waitForFinished(300000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.codigo = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.saida = QString::fromUtf8(p.readAllStandardOutput());
    r.erros = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QByteArray leArquivo(const QString &caminho)
{
    QFile f(caminho);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TesteDemo : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void chegouAosPdvs_data();
    void chegouAosPdvs();
    void acentosIntactos();
    void filasVazias();
    void naoTocaLojaDeVerdade();

private:
    QString m_raiz, m_retaguarda, m_pdv1, m_pdv2;
};

// One store and one road for the whole case: that is what run.sh does.
void TesteDemo::initTestCase()
{
    m_raiz = teste::raiz();
    const Script cria = roda(QStringLiteral("cria.sh"), {m_raiz}, m_raiz);
    QVERIFY2(cria.codigo == 0, qPrintable(cria.erros));
    // One line says what was made.
    QCOMPARE(cria.saida.count(QLatin1Char('\n')), 1);
    QVERIFY(cria.saida.startsWith(QStringLiteral("demo: ")));

    const QString ini = QString::fromUtf8(leArquivo(m_raiz + QStringLiteral("/01.INI")));
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("DATABASE=127\\.0\\.0\\.1:(\\S+)")).match(ini);
    QVERIFY2(m.hasMatch(), qPrintable(ini));
    m_retaguarda = m.captured(1);
    m_pdv1 = teste::consulta(m_retaguarda, QStringLiteral("SELECT END_BASE FROM CAD_PDV WHERE CODIGO = 1"));
    m_pdv2 = teste::consulta(m_retaguarda, QStringLiteral("SELECT END_BASE FROM CAD_PDV WHERE CODIGO = 2"));
    QVERIFY(!m_pdv1.isEmpty() && !m_pdv2.isEmpty());

    const Script road = roda(QStringLiteral("roteiro.sh"), {teste::programa()}, m_raiz);
    QVERIFY2(road.codigo == 0, qPrintable(road.erros));
    // Nothing reached the error log on the way.
    QVERIFY2(road.erros.isEmpty(), qPrintable(road.erros));
}

void TesteDemo::chegouAosPdvs_data()
{
    QTest::addColumn<QString>("tabela");
    QTest::addColumn<QString>("enviadas");   // back-office rows that reach PDV 1
    QTest::addColumn<bool>("soEmpresa");     // tables that PDV 2 gets through its queue

    const auto linha = [](const char *t, const char *onde = "", bool empresa = false) {
        QTest::newRow(t) << QString::fromLatin1(t) << QString::fromLatin1(onde) << empresa;
    };
    linha("EMPRESA", "", true);
    linha("EMPRESA_2", "", true);
    linha("CAD_CLIENTES");
    linha("CAD_PRODUTOS", "BLOQUEADO = 0");
    linha("CAD_PRODUTOS_ESTOQUE");
    linha("CAD_FUNCIONARIOS");
    linha("CAD_USUARIOS");
    linha("CAD_CONDPGTO");
    linha("CAD_TABELA_PRECOS");
    linha("CAD_PRECOS_PRODUTOS");
    linha("CAD_PROMOCAO", "DATAFINAL > CURRENT_DATE");
    linha("CAD_PROMOCAO_ITENS");
    linha("CAD_PRODUTOS_COMPOSICAO");
    linha("CAD_IBPT");
}

// PDV 1 got every table (less the blocked products and the ended promotion,
// both of which the demo has); PDV 2 only the company records.
void TesteDemo::chegouAosPdvs()
{
    QFETCH(QString, tabela);
    QFETCH(QString, enviadas);
    QFETCH(bool, soEmpresa);

    const int todas = teste::conta(m_retaguarda, tabela);
    const int esperadas = teste::conta(m_retaguarda, tabela, enviadas);
    QVERIFY(esperadas > 0);
    if (!enviadas.isEmpty())
        QVERIFY2(todas > esperadas, "the demo should show rows that are not sent");
    QCOMPARE(teste::conta(m_pdv1, tabela), esperadas);
    QCOMPARE(teste::conta(m_pdv2, tabela), soEmpresa ? esperadas : 0);
}

// Windows-1252 text survives the builder (isql) and the road (change files).
void TesteDemo::acentosIntactos()
{
    const QString razao = QStringLiteral("Mercado São João Comércio de Alimentos Ltda.");
    const QString sql = QStringLiteral("SELECT RAZAO_SOCIAL FROM EMPRESA");
    QCOMPARE(teste::consulta(m_retaguarda, sql), razao);
    QCOMPARE(teste::consulta(m_pdv1, sql), razao);
    QCOMPARE(teste::consulta(m_pdv2, sql), razao);
    QCOMPARE(teste::consulta(m_pdv1, QStringLiteral("SELECT NOME FROM CAD_PROMOCAO")),
             QStringLiteral("FESTIVAL DE VERÃO - HORTIFRÚTI E BEBIDAS"));
}

void TesteDemo::filasVazias()
{
    for (const QString &nome : {QStringLiteral("CAIXA 01"), QStringLiteral("CAIXA 02")}) {
        const QDir fila(m_raiz + QStringLiteral("/PDV/EXPORT/") + nome);
        QVERIFY2(fila.exists(), qPrintable(fila.path()));
        QCOMPARE(fila.entryList(QDir::Files), QStringList());
    }
}

// A root folder with an 01.INI belongs to a store: the builder leaves it as it
// is, and the road (which empties PDV tables) refuses one the builder did not
// make.
void TesteDemo::naoTocaLojaDeVerdade()
{
    const QByteArray antes = leArquivo(m_raiz + QStringLiteral("/01.INI"));
    const Script denovo = roda(QStringLiteral("cria.sh"), {m_raiz}, m_raiz);
    QCOMPARE(denovo.codigo, 1);
    QCOMPARE(leArquivo(m_raiz + QStringLiteral("/01.INI")), antes);

    const QString loja = teste::raiz();
    teste::escreveIni(QStringLiteral("127.0.0.1:") + m_retaguarda);
    const Script road = roda(QStringLiteral("roteiro.sh"), {teste::programa()}, loja);
    QCOMPARE(road.codigo, 1);
    QVERIFY(road.erros.contains(QStringLiteral("not a demo store")));
    QVERIFY(!QDir(loja + QStringLiteral("/PDV")).exists());
}

QTEST_GUILESS_MAIN(TesteDemo)
#include "test_demo.moc"
