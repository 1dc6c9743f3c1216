// The logs on disk: every line of both logs in the day's log file below the
// root folder, old files removed after the days set, a file that cannot be
// written said once; a load's row lines on screen only at its start and its
// end, every one of them in the file; nothing lost to a crash but the line
// being written.
#include "support/fixture.h"
#include "support/retaguarda.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>
#include <memory>

using namespace sinc;

namespace {

// The lines of today's log file, without the time and the log's name.
QStringList linhasDoArquivo(const QString &tag = QString())
{
    static const QRegularExpression re(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} (EVENTO|ERRO  ) (.*)$"));
    QStringList r;
    for (const QString &l : teste::logDeHoje().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const auto m = re.match(l);
        if (!m.hasMatch()) {
            if (tag.isEmpty())
                r << l;   // a later line of a line of several
            continue;
        }
        if (tag.isEmpty() || m.captured(1).trimmed() == tag)
            r << m.captured(2);
    }
    return r;
}

QString arquivoDoDia(int diasAtras)
{
    return QStringLiteral("sincronizador-") + QDate::currentDate().addDays(-diasAtras).toString(QStringLiteral("yyyy-MM-dd"))
           + QStringLiteral(".log");
}

} // namespace

class TesteDiario : public QObject {
    Q_OBJECT
private slots:
    void linhasNoArquivo();
    void arquivosAntigos_data();
    void arquivosAntigos();
    void arquivoQueNaoGrava();
    void linhasDaCarga_data();
    void linhasDaCarga();
    void semJanela_data();
    void semJanela();
    void quedaPerdeNoMaximoALinha();
};

// Stamped and plain lines of both logs, also those written straight to the
// operator (the ping's), reach the file in the order written, tagged with
// their log; a line of several lines stays one entry.
void TesteDiario::linhasNoArquivo()
{
    teste::raiz();
    teste::Gravador g;
    TFrmPrincipal p(g, Config::doAmbiente());
    p.diario().evento(QStringLiteral(" - UM"));
    p.diario().eventoFim(QStringLiteral("DOIS"));
    p.diario().erro(QStringLiteral(" - TRÊS"));
    p.op().logFim(Log::Eventos, QStringLiteral("SUCESSO ao pingar: 127.0.0.1"));
    p.diario().erroFim(QStringLiteral("QUATRO\nCINCO"));

    const QStringList eventos = linhasDoArquivo(QStringLiteral("EVENTO"));
    QCOMPARE(eventos, (QStringList{g.eventos[0], QStringLiteral("DOIS"), QStringLiteral("SUCESSO ao pingar: 127.0.0.1")}));
    QVERIFY(eventos.first().endsWith(QStringLiteral(" - UM")));
    QCOMPARE(linhasDoArquivo(QStringLiteral("ERRO")), (QStringList{g.erros.first(), QStringLiteral("QUATRO")}));
    QVERIFY(teste::logDeHoje().endsWith(QStringLiteral(" ERRO   QUATRO\n    CINCO\n")));
    QCOMPARE(g.eventos.size(), 3);   // the screen has them as before
}

void TesteDiario::arquivosAntigos_data()
{
    QTest::addColumn<QString>("dias");   // SINCRONIZADOR_LOG_DIAS ("" unset)
    QTest::addColumn<QList<int>>("ficam");
    QTest::newRow("padrão, 30 dias") << QString() << QList<int>{0, 1, 2, 29};
    QTest::newRow("2 dias") << QStringLiteral("2") << QList<int>{0, 1};
    QTest::newRow("valor inválido: o padrão") << QStringLiteral("nunca") << QList<int>{0, 1, 2, 29};
}

// Files older than the days set are removed when the day's file is opened;
// files the program did not name so are left alone.
void TesteDiario::arquivosAntigos()
{
    QFETCH(QString, dias);
    QFETCH(QList<int>, ficam);
    const QString raiz = teste::raiz();
    for (int d : {1, 2, 29, 30, 45})
        teste::escreveArquivo(QStringLiteral("LOG/") + arquivoDoDia(d), "antigo\n");
    teste::escreveArquivo(QStringLiteral("LOG/notas.txt"), "do técnico\n");
    teste::escreveArquivo(QStringLiteral("LOG/sincronizador-copia.log"), "outro\n");
    qputenv("SINCRONIZADOR_LOG_DIAS", dias.toUtf8());
    const Config config = Config::doAmbiente();
    qunsetenv("SINCRONIZADOR_LOG_DIAS");
    teste::Gravador g;
    TFrmPrincipal p(g, config);
    p.diario().evento(QStringLiteral(" - HOJE"));

    QStringList esperado{QStringLiteral("notas.txt"), QStringLiteral("sincronizador-copia.log")};
    for (int d : ficam)
        esperado << arquivoDoDia(d);
    esperado.sort();
    QCOMPARE(QDir(raiz + QStringLiteral("LOG")).entryList(QDir::Files, QDir::Name), esperado);
    QVERIFY(g.erros.isEmpty());
}

// A log folder that cannot be made: the lines still reach the screen, and
// the error log says so once, until the file takes a line again.
void TesteDiario::arquivoQueNaoGrava()
{
    const QString raiz = teste::raiz();
    teste::escreveArquivo(QStringLiteral("LOG"), "um arquivo onde a pasta deveria estar\n");
    teste::Gravador g;
    TFrmPrincipal p(g, Config::doAmbiente());
    for (int i = 0; i < 3; ++i)
        p.diario().evento(QStringLiteral(" - LINHA %1").arg(i));
    QCOMPARE(g.eventos.size(), 3);
    QCOMPARE(g.erros.size(), 1);
    QVERIFY2(g.erros.first().contains(QStringLiteral("NÃO CONSEGUI GRAVAR O ARQUIVO DE LOG ")
                                      + QDir::toNativeSeparators(teste::arquivoDeLogDeHoje())),
             qPrintable(g.erros.first()));

    QVERIFY(QFile::remove(raiz + QStringLiteral("LOG")));
    p.diario().evento(QStringLiteral(" - DE NOVO"));
    QCOMPARE(g.erros.size(), 1);
    QVERIFY(linhasDoArquivo().constLast().endsWith(QStringLiteral(" - DE NOVO")));
}

void TesteDiario::linhasDaCarga_data()
{
    QTest::addColumn<int>("clientes");
    QTest::addColumn<int>("soNoArquivo");   // row lines kept off the screen
    // The load writes its start line, a line per row, its OK line.
    const int cabem = Diario::kLinhasDoInicio + Diario::kLinhasDoFim - 2;
    QTest::newRow("poucas") << 3 << 0;
    QTest::newRow("todas cabem") << cabem << 0;
    QTest::newRow("uma a mais") << cabem + 1 << 1;
    QTest::newRow("muitas") << 300 << 300 - cabem;
}

// The customer load writes a line per row: the screen gets the load's start,
// its first rows, its last rows and its end, then one line that says how
// many went to the log file alone; the file has every line.
void TesteDiario::linhasDaCarga()
{
    QFETCH(int, clientes);
    QFETCH(int, soNoArquivo);
    teste::Retaguarda r;
    const QString pdv = teste::criaBanco(QStringLiteral("pdv1"));
    r.registra(1, QStringLiteral("CX1"), QStringLiteral("127.0.0.1"), pdv, QStringLiteral("1"));
    teste::script(r.ret, QStringLiteral("SET TERM ^;\nEXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= %1) DO BEGIN\n"
                                        "INSERT INTO CAD_CLIENTES (CODIGO, NOME) VALUES (:I, 'CLIENTE ' || :I);\n"
                                        "I = I + 1; END END^\nSET TERM ;^\nCOMMIT;\n")
                             .arg(clientes));
    r.p->LigarBancodeDados1Click();
    QVERIFY(r.p->registro().selecionaPDV(QStringLiteral("1")));
    r.g.limpa();

    QVERIFY(r.p->despacha([&] { teste::carga(*r.p, QStringLiteral("clientes")); }));
    QCOMPARE(teste::conta(pdv, QStringLiteral("CAD_CLIENTES")), clientes);

    const QString linhaDeRegistro = QStringLiteral(" - SINCRONISMO COMPLETO [CLIENTES]. 127.0.0.1 | CLIENTE ");
    const QStringList naTela = r.g.eventos.filter(linhaDeRegistro);
    QCOMPARE(naTela.size(), clientes - soNoArquivo);
    QVERIFY2(r.g.eventos.constLast().endsWith(QStringLiteral(" - SINCRONISMO COMPLETO [CLIENTES]. 127.0.0.1")),
             qPrintable(r.g.eventos.join(QLatin1Char('\n'))));
    QVERIFY(naTela.constLast().endsWith(QStringLiteral(" | CLIENTE 1")));
    QVERIFY(naTela.first().endsWith(QStringLiteral(" | CLIENTE %1").arg(clientes)));
    const QStringList contagem = r.g.eventos.filter(QStringLiteral("DESTA CARGA FORAM SÓ PARA O ARQUIVO DE LOG"));
    if (soNoArquivo == 0) {
        QVERIFY(contagem.isEmpty());
        QVERIFY(r.g.eventos.first().endsWith(QStringLiteral(" - OK - SINCRONISMO COMPLETO [CLIENTES]. CX1")));
    } else {
        QCOMPARE(contagem.size(), 1);
        QVERIFY(r.g.eventos.first().endsWith(QStringLiteral(" - %1 LINHA(S) DESTA CARGA FORAM SÓ PARA O ARQUIVO DE LOG ")
                                                 .arg(soNoArquivo)
                                             + QDir::toNativeSeparators(teste::arquivoDeLogDeHoje())));
        QVERIFY(r.g.eventos[1].endsWith(QStringLiteral(" - OK - SINCRONISMO COMPLETO [CLIENTES]. CX1")));
    }
    const QStringList noArquivo = linhasDoArquivo(QStringLiteral("EVENTO"));
    QCOMPARE(noArquivo.filter(linhaDeRegistro).size(), clientes);
    QCOMPARE(noArquivo.filter(QStringLiteral(" - OK - SINCRONISMO COMPLETO [CLIENTES]. CX1")).size(), 1);

    // The next lines reach the screen again.
    r.p->diario().evento(QStringLiteral(" - DEPOIS"));
    QVERIFY(r.g.eventos.first().endsWith(QStringLiteral(" - DEPOIS")));
}

void TesteDiario::semJanela_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("grava");
    QTest::newRow("conectar") << QStringList{QStringLiteral("conectar")} << true;
    QTest::newRow("ping") << QStringList{QStringLiteral("ping")} << true;
    QTest::newRow("status") << QStringList{QStringLiteral("status")} << false;
    QTest::newRow("confere") << QStringList{QStringLiteral("confere"), QStringLiteral("--pdv"), QStringLiteral("1"),
                                            QStringLiteral("clientes")}
                             << false;
}

// Without a window every line of standard output and standard error is in
// the file too; the reports that only read write nothing anywhere.
void TesteDiario::semJanela()
{
    QFETCH(QStringList, args);
    QFETCH(bool, grava);
    if (!QFile::exists(teste::programa()))
        QSKIP("the program is not built in this build tree");
    teste::Retaguarda r;
    const QString pdv = teste::criaBanco(QStringLiteral("pdv1"));
    r.registra(1, QStringLiteral("CX1"), QStringLiteral("127.0.0.1"), pdv, QStringLiteral("1"));
    r.registra(2, QStringLiteral("CX2"), QStringLiteral("cx2.invalid"), pdv, QStringLiteral("1"));
    teste::escreveIni(QStringLiteral("127.0.0.1:") + r.ret);
    r.p.reset();

    const teste::Execucao e = teste::rodaPrograma(args);
    QVERIFY(e.terminou);
    if (!grava) {
        QVERIFY(!QFileInfo::exists(teste::raizAtual() + QStringLiteral("LOG")));
        return;
    }
    QVERIFY(!e.linhasSaida().isEmpty());
    QCOMPARE(linhasDoArquivo(QStringLiteral("EVENTO")), e.linhasSaida());
    QCOMPARE(linhasDoArquivo(QStringLiteral("ERRO")), e.linhasErros());
}

// The service killed outright: the file ends with a whole line, and holds
// every line the service wrote to standard output.
void TesteDiario::quedaPerdeNoMaximoALinha()
{
    if (!QFile::exists(teste::programa()))
        QSKIP("the program is not built in this build tree");
    teste::Retaguarda r;
    const QString pdv = teste::criaBanco(QStringLiteral("pdv1"));
    r.registra(1, QStringLiteral("CX1"), QStringLiteral("127.0.0.1"), pdv, QStringLiteral("1"));
    teste::escreveIni(QStringLiteral("127.0.0.1:") + r.ret);
    r.p.reset();

    std::unique_ptr<QProcess> prog = teste::iniciaPrograma({QStringLiteral("automatico")}, teste::intervalosCurtos());
    QVERIFY(prog->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(linhasDoArquivo(QStringLiteral("EVENTO")).filter(QStringLiteral("INICIO SINCRONISMO")).size() >= 3,
                             60000);
    ::kill(pid_t(prog->processId()), SIGKILL);
    QVERIFY(prog->waitForFinished(60000));
    const QString saida = QString::fromUtf8(prog->readAllStandardOutput());
    QVERIFY(teste::logDeHoje().endsWith(QLatin1Char('\n')));
    const QStringList noArquivo = linhasDoArquivo(QStringLiteral("EVENTO"));
    QStringList escritas = saida.split(QLatin1Char('\n'));
    escritas.removeLast();   // what follows the last line break is no whole line
    QVERIFY(!escritas.isEmpty());
    QVERIFY(noArquivo.size() >= escritas.size());
    QCOMPARE(noArquivo.mid(0, escritas.size()), escritas);
}

QTEST_GUILESS_MAIN(TesteDiario)
#include "test_diario.moc"
