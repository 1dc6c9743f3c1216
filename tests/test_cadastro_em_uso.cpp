// A row of the back office held by another program (its own register screen
// open for editing, a company record being edited): the program waits for it
// at most the lock setting, says so, and goes on with everything else.
#include "db/db.h"
#include "queue/arquivo.h"
#include "support/fixture.h"
#include "support/retaguarda.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace sinc;

namespace {

const QString kEmUso = QStringLiteral("NO CADASTRO DE PDVS ESTÁ EM USO NA retaguarda");

// A screen of the back office's own software editing a row.
using Edicao = teste::LinhaEmUso;

struct Cenario : teste::Retaguarda {
    QList<QString> bancos, pastas;
    Cenario()
    {
        teste::escreveIni(QStringLiteral("127.0.0.1:") + ret);
        for (int k = 1; k <= 2; ++k) {
            bancos << teste::criaBanco(QStringLiteral("pdv%1").arg(k));
            registra(k, QStringLiteral("CX%1").arg(k), QStringLiteral("127.0.0.1"), bancos.last(), QStringLiteral("1"));
            pastas << p->fila().pastaFila(QStringLiteral("CX%1").arg(k));
        }
        p.reset();   // the built program does the work
    }
    void entrada(int pdv, int codigo)
    {
        const QString pasta = pastas.at(pdv - 1);
        QDir().mkpath(pasta);
        fila::gravaArquivo(pasta + QLatin1Char('/')
                               + fila::compoeNome(QStringLiteral("EMPRESA"), QStringLiteral("A"), QStringLiteral("CODIGO"),
                                                  QString::number(codigo)),
                           {QStringLiteral("CODIGO=%1").arg(codigo), QStringLiteral("FANTASIA=LOJA %1").arg(codigo)});
    }
    int naFila(int pdv)
    {
        return int(QDir(pastas.at(pdv - 1)).entryList(QDir::Files).size());
    }
};

QMap<QString, QString> travaCurta()
{
    QMap<QString, QString> m = teste::intervalosCurtos();
    m.insert(QStringLiteral("SINCRONIZADOR_LOCK_TIMEOUT_MS"), QStringLiteral("1000"));
    return m;
}

} // namespace

class TesteCadastroEmUso : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void filaComLinhaDoCadastroEmUso();
    void automaticoComLinhaDoCadastroEmUso();
    void retaguardaEsperaNoMaximoATrava();
};

void TesteCadastroEmUso::initTestCase()
{
    if (!QFile::exists(teste::programa()))
        QSKIP("the program is not built in this build tree");
}

// `fila` while CAD_PDV's row of PDV 1 is held for good: the ping pass's
// ONLINE and the stamp are left with one line each naming the row in use,
// both PDVs are served, and the command ends (the hold outlives it).
void TesteCadastroEmUso::filaComLinhaDoCadastroEmUso()
{
    Cenario c;
    c.entrada(1, 1);
    c.entrada(2, 2);
    const QString antes = c.col(1, QStringLiteral("ONLINE")) + c.col(1, QStringLiteral("ULT_SINC"));
    const Edicao edicao(c.ret, QStringLiteral("UPDATE CAD_PDV SET NOME = NOME WHERE CODIGO = 1"));

    const teste::Execucao r = teste::rodaPrograma({QStringLiteral("fila")}, travaCurta(), 90000);
    QVERIFY2(r.terminou, qPrintable(r.saida + r.erros));
    QCOMPARE(r.codigo, 1);   // error-log lines were written
    // Each write that met the row says so once: the ping pass's ONLINE, its
    // retry at the PDV's turn, the stamp.
    const QStringList emUso = r.linhasErros().filter(kEmUso);
    QVERIFY2(emUso.size() == 3, qPrintable(r.erros));
    QVERIFY2(emUso.filter(QLatin1String("A LINHA DO PDV CX1 ")).size() == 3, qPrintable(r.erros));
    QCOMPARE(emUso.filter(QStringLiteral("O ONLINE = 1 NÃO FOI GRAVADO E FICA PARA O PRÓXIMO CICLO.")).size(), 2);
    QCOMPARE(emUso.filter(QStringLiteral("A DATA DO ÚLTIMO SINCRONISMO NÃO FOI GRAVADA")).size(), 1);
    QCOMPARE(r.linhasSaida().filter(kEmUso).size(), 3);
    QVERIFY(!r.erros.contains(QLatin1String("PARALIZADO")));
    QCOMPARE(teste::conta(c.bancos[0], QStringLiteral("EMPRESA")), 1);
    QCOMPARE(teste::conta(c.bancos[1], QStringLiteral("EMPRESA")), 1);
    QCOMPARE(c.naFila(1), 0);
    QCOMPARE(c.naFila(2), 0);
    QVERIFY(c.col(2, QStringLiteral("ULT_SINC")) != QLatin1String("<null>"));
    QCOMPARE(c.col(1, QStringLiteral("ONLINE")) + c.col(1, QStringLiteral("ULT_SINC")), antes);
}

// Automatic mode: the same hold leaves PDV 1's writes for later and serves
// the changes of both PDVs, cycle after cycle; once the hold ends, the stamp
// left over goes in.
void TesteCadastroEmUso::automaticoComLinhaDoCadastroEmUso()
{
    Cenario c;
    c.entrada(1, 1);
    auto edicao = std::make_unique<Edicao>(c.ret, QStringLiteral("UPDATE CAD_PDV SET NOME = NOME WHERE CODIGO = 1"));

    std::unique_ptr<QProcess> prog = teste::iniciaPrograma({QStringLiteral("automatico")}, travaCurta());
    QVERIFY(prog->waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(teste::conta(c.bancos[0], QStringLiteral("EMPRESA")), 1, 60000);
    c.entrada(2, 2);
    QTRY_COMPARE_WITH_TIMEOUT(teste::conta(c.bancos[1], QStringLiteral("EMPRESA")), 1, 60000);
    c.entrada(1, 3);
    QTRY_COMPARE_WITH_TIMEOUT(teste::conta(c.bancos[0], QStringLiteral("EMPRESA")), 2, 60000);
    QCOMPARE(c.col(1, QStringLiteral("ULT_SINC")), QStringLiteral("<null>"));
    edicao.reset();
    QTRY_VERIFY_WITH_TIMEOUT(c.col(1, QStringLiteral("ULT_SINC")) != QLatin1String("<null>"), 60000);

    prog->terminate();
    QVERIFY(prog->waitForFinished(30000));
    QCOMPARE(prog->exitCode(), 0);
    const QString erros = QString::fromUtf8(prog->readAllStandardError());
    QVERIFY2(erros.contains(kEmUso), qPrintable(erros));
    QVERIFY2(!erros.contains(QLatin1String("PARALIZADO")), qPrintable(erros));
}

// Any statement of the program on the back office that meets a row held
// there fails as a row in use within the lock setting, and nothing is lost:
// the row keeps the holder's change.
void TesteCadastroEmUso::retaguardaEsperaNoMaximoATrava()
{
    teste::Retaguarda c;
    teste::executa(c.ret, QStringLiteral("INSERT INTO EMPRESA (CODIGO, FANTASIA) VALUES (1, 'LOJA')"));
    c.p->LigarBancodeDados1Click();
    QVERIFY(c.p->retaguarda().lockTimeoutMs() > 0);
    const Edicao edicao(c.ret, QStringLiteral("UPDATE EMPRESA SET FANTASIA = 'EDITANDO' WHERE CODIGO = 1"));
    db::Query q(c.p->retaguarda());
    q.setSql({QStringLiteral("UPDATE EMPRESA SET FANTASIA = 'OUTRA' WHERE CODIGO = 1")});
    bool emUso = false;
    try {
        q.execSql();
    } catch (const db::Error &e) {
        emUso = e.isLockConflict();
    }
    QVERIFY(emUso);
}

QTEST_GUILESS_MAIN(TesteCadastroEmUso)
#include "test_cadastro_em_uso.moc"
