// The send cycle over real back-office and PDV databases, the queue view's
// commands, and the headless "fila" command end to end.
#include "queue/arquivo.h"
#include "app/principal.h"
#include "support/fixture.h"
#include "support/retaguarda.h"

#include <QDir>
#include <QFile>
#include <QtTest>
#include <memory>

using namespace sinc;

namespace {

const QString kOffLine = QStringLiteral(" - TENTATIVA DE SINCRONISMO AUTOMÁTICO FALHOU (OFF LINE). ");
const QString kFalha = QStringLiteral(
    "ENCONTREI UM PROBLEMA AO TENTAR ENVIAR O ARQUIVO. O SISTEMA FOI PARALIZADO PARA QUE VOCE POSSA "
    "RESOLVER O PROBLEMA.");

// A back office, PDV databases registered in it, and the unit connected to it
// with the register open.
struct Cenario : teste::Retaguarda {
    // A PDV with a database of its own (when banco is not empty) at 127.0.0.1.
    QString pdv(int codigo, const QString &nome, const QString &online, const QString &ip = QStringLiteral("127.0.0.1"),
                bool comBanco = true)
    {
        const QString banco = comBanco ? teste::criaBanco(QStringLiteral("pdv%1").arg(codigo)) : QString();
        const QString base = comBanco ? banco : teste::pastaExecucao() + QStringLiteral("/sem-banco.fdb");
        registra(codigo, nome, ip, base, online);
        return banco;
    }
    void conecta() { p->LigarBancodeDados1Click(); }
    // Queue entry of table EMPRESA for key `codigo`; returns its path.
    QString entrada(const QString &nome, int codigo, const QString &tabela = QStringLiteral("EMPRESA"))
    {
        const QString pasta = p->pastaFila(nome);
        QDir().mkpath(pasta);
        const QString arquivo = pasta + QLatin1Char('/')
                                + fila::compoeNome(tabela, QStringLiteral("A"), QStringLiteral("CODIGO"),
                                                   QString::number(codigo));
        fila::gravaArquivo(arquivo, {QStringLiteral("CODIGO=%1").arg(codigo),
                                     QStringLiteral("FANTASIA=LOJA %1").arg(codigo)});
        return arquivo;
    }
    int fila(const QString &nome) { return QDir(p->pastaFila(nome)).entryList(QDir::Files).size(); }
    bool carimbado(int codigo) { return col(codigo, QStringLiteral("ULT_SINC")) != QLatin1String("<null>"); }
};

} // namespace

class TesteCiclo : public QObject {
    Q_OBJECT
private slots:
    void registroFechado();
    void filaVaziaEOnlineNulo();
    void primeiroInalcancavel();
    void entradaFalha_data();
    void entradaFalha();
    void entradaEscritaDuranteODreno();
    void entradaSumidaDuranteODreno();
    void arquivoEstranhoAteExcluir();
    void enviarComandoNoPdvDaFila();
    void comandoFilaDoPrograma();
    void modoAutomaticoDoPrograma();
};

// Without the register open the tick does nothing, timers as they were.
void TesteCiclo::registroFechado()
{
    Cenario c;
    c.p->ligaTimerBanco(true);
    c.p->TIMER_ENVIATimer();
    QVERIFY(c.g.eventos.isEmpty());
    QVERIFY(c.p->timerBancoLigado());
    QVERIFY(!c.p->timerEnviaLigado());
}

// An online PDV with an empty queue costs no connection and gets no stamp; a
// PDV whose ONLINE is NULL is taken as offline and written 0.
void TesteCiclo::filaVaziaEOnlineNulo()
{
    Cenario c;
    c.pdv(1, QStringLiteral("CX1"), QStringLiteral("1"), QStringLiteral("127.0.0.1"), false);   // no database: a connect would fail
    c.pdv(2, QStringLiteral("CX2"), QStringLiteral("NULL"));
    c.entrada(QStringLiteral("CX2"), 7);   // offline PDVs are not served
    c.conecta();
    c.g.limpa();

    c.p->TIMER_ENVIATimer();

    const QStringList esperado = {
        kOffLine + QStringLiteral("CX2"),
        QStringLiteral(" - SINCRONISMO AUTOMÁTICO. CX1"),
        QStringLiteral(" - INICIO SINCRONISMO AUTOMÁTICO [ENVIO DE DADOS PARA OS PDVS]"),
    };
    QCOMPARE(c.g.eventos.size(), esperado.size());
    for (int i = 0; i < esperado.size(); ++i)
        QVERIFY2(c.g.eventos[i].endsWith(esperado[i]), qPrintable(c.g.eventos[i]));
    QVERIFY(c.g.erros.isEmpty());
    QVERIFY(!c.p->DataBaseOut.connected());
    QCOMPARE(c.col(1, QStringLiteral("ONLINE")), QStringLiteral("1"));
    QVERIFY(!c.carimbado(1));
    QCOMPARE(c.col(2, QStringLiteral("ONLINE")), QStringLiteral("0"));
    QCOMPARE(c.fila(QStringLiteral("CX2")), 1);
    QVERIFY(c.p->timerBancoLigado() && c.p->timerEnviaLigado());
}

// The first of three online PDVs cannot be reached while entries wait: it is
// marked offline in both logs, the others wait for the next cycle, and only
// the watchdog is switched on. The next cycle serves the other two.
void TesteCiclo::primeiroInalcancavel()
{
    Cenario c;
    c.pdv(1, QStringLiteral("CX1"), QStringLiteral("1"), QStringLiteral("cx1.invalid"), false);
    const QString b2 = c.pdv(2, QStringLiteral("CX2"), QStringLiteral("1"));
    const QString b3 = c.pdv(3, QStringLiteral("CX3"), QStringLiteral("1"));
    c.entrada(QStringLiteral("CX1"), 1);
    c.entrada(QStringLiteral("CX2"), 2);
    c.entrada(QStringLiteral("CX3"), 3);
    c.conecta();
    c.g.limpa();

    QVERIFY(c.p->despacha([&] { c.p->TIMER_ENVIATimer(); }));

    QCOMPARE(c.g.erros.size(), 1);
    // The Part's line, then the PDV's database and the server's message.
    const QString linha = kOffLine + QStringLiteral("CX1 - PDV CX1 (banco cx1.invalid:") + teste::pastaExecucao()
                          + QStringLiteral("/sem-banco.fdb): ");
    QVERIFY2(c.g.erros[0].contains(linha), qPrintable(c.g.erros[0]));
    QVERIFY(c.g.eventos[0].contains(linha));
    QCOMPARE(c.col(1, QStringLiteral("ONLINE")), QStringLiteral("0"));
    QVERIFY(!c.g.contem(Log::Eventos, QStringLiteral(" - SINCRONISMO AUTOMÁTICO. CX2")));
    QCOMPARE(c.fila(QStringLiteral("CX2")), 1);
    QCOMPARE(teste::conta(b2, QStringLiteral("EMPRESA")), 0);
    QVERIFY(c.p->timerBancoLigado());
    QVERIFY(!c.p->timerEnviaLigado());
    QVERIFY(c.g.mensagens.isEmpty());

    c.g.limpa();
    c.p->TIMER_ENVIATimer();
    QCOMPARE(c.g.eventos.filter(QStringLiteral(" - INICIO SINCRONISMO AUTOMÁTICO [ENVIO DE DADOS PARA OS PDVS]")).size(), 1);
    QVERIFY(c.g.contem(Log::Eventos, kOffLine + QStringLiteral("CX1")));
    QVERIFY(c.g.erros.isEmpty());   // the offline turn writes the event log only
    QCOMPARE(c.fila(QStringLiteral("CX1")), 1);
    QCOMPARE(teste::consulta(b2, QStringLiteral("SELECT FANTASIA FROM EMPRESA WHERE CODIGO = 2")), QStringLiteral("LOJA 2"));
    QCOMPARE(teste::consulta(b3, QStringLiteral("SELECT FANTASIA FROM EMPRESA WHERE CODIGO = 3")), QStringLiteral("LOJA 3"));
    QVERIFY(c.carimbado(2) && c.carimbado(3));
    QVERIFY(!c.carimbado(1));
    QVERIFY(c.p->timerBancoLigado() && c.p->timerEnviaLigado());
}

void TesteCiclo::entradaFalha_data()
{
    QTest::addColumn<bool>("aplicadaAntes");
    QTest::newRow("falha-na-primeira") << false;
    QTest::newRow("falha-depois-de-uma-aplicada") << true;
}

// An entry of the first PDV fails: one message, its turn ends with the failed
// entry still queued, the others are served in the same cycle, and the first
// PDV is stamped only if an entry before the failed one was applied.
void TesteCiclo::entradaFalha()
{
    QFETCH(bool, aplicadaAntes);
    Cenario c;
    const QString b1 = c.pdv(1, QStringLiteral("CX1"), QStringLiteral("1"));
    const QString b2 = c.pdv(2, QStringLiteral("CX2"), QStringLiteral("1"));
    const QString b3 = c.pdv(3, QStringLiteral("CX3"), QStringLiteral("1"));
    if (aplicadaAntes)
        c.entrada(QStringLiteral("CX1"), 1);   // "EMPRESA..." sorts before "TABELA_..."
    const QString ruim = c.entrada(QStringLiteral("CX1"), 9, QStringLiteral("TABELA_QUE_NAO_EXISTE"));
    c.entrada(QStringLiteral("CX2"), 2);
    c.entrada(QStringLiteral("CX3"), 3);
    c.conecta();
    c.g.limpa();

    bool timersNaCaixa = true;
    c.g.aoMostrarCaixa = [&](const QString &) {
        timersNaCaixa = c.p->timerBancoLigado() || c.p->timerEnviaLigado();
    };
    QVERIFY(c.p->despacha([&] { c.p->TIMER_ENVIATimer(); }));

    QCOMPARE(c.g.mensagens, QStringList{kFalha});
    QVERIFY(!timersNaCaixa);
    QVERIFY(QFile::exists(ruim));
    QCOMPARE(c.fila(QStringLiteral("CX1")), 1);
    QCOMPARE(teste::conta(b1, QStringLiteral("EMPRESA")), aplicadaAntes ? 1 : 0);
    QCOMPARE(c.carimbado(1), aplicadaAntes);
    QCOMPARE(teste::conta(b2, QStringLiteral("EMPRESA")), 1);
    QCOMPARE(teste::conta(b3, QStringLiteral("EMPRESA")), 1);
    QVERIFY(c.carimbado(2) && c.carimbado(3));
    QCOMPARE(c.col(1, QStringLiteral("ONLINE")), QStringLiteral("1"));
    QVERIFY(c.p->timerBancoLigado() && c.p->timerEnviaLigado());
    // The stamp's time text is the long time format of the stamp itself.
    if (aplicadaAntes) {
        QTime hora;
        QVERIFY(db::text::toTime(c.col(1, QStringLiteral("HORA_ULT_SINC")), &hora));
        QVERIFY(c.col(1, QStringLiteral("ULT_SINC")).contains(hora.toString(QStringLiteral("HH:mm:ss"))));
    }
}

// An entry written while the queue drains goes out in the same cycle (the
// list is read again once it runs empty).
void TesteCiclo::entradaEscritaDuranteODreno()
{
    Cenario c;
    const QString b1 = c.pdv(1, QStringLiteral("CX1"), QStringLiteral("1"));
    const QString primeira = c.entrada(QStringLiteral("CX1"), 1);
    c.entrada(QStringLiteral("CX1"), 2);
    c.conecta();

    bool escrita = false;
    c.g.aoBombear = [&] {
        if (!escrita && !QFile::exists(primeira)) {
            escrita = true;
            c.entrada(QStringLiteral("CX1"), 3);
        }
    };
    c.p->TIMER_ENVIATimer();

    QVERIFY(escrita);
    QCOMPARE(teste::linhas(b1, QStringLiteral("SELECT CODIGO FROM EMPRESA ORDER BY CODIGO")),
             (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
    QCOMPARE(c.fila(QStringLiteral("CX1")), 0);
    QVERIFY(c.carimbado(1));
}

// An entry taken out of the folder by someone else while the queue drains is
// no failure: the cycle reads the folder again and goes on.
void TesteCiclo::entradaSumidaDuranteODreno()
{
    Cenario c;
    const QString b1 = c.pdv(1, QStringLiteral("CX1"), QStringLiteral("1"));
    const QString primeira = c.entrada(QStringLiteral("CX1"), 1);
    const QString segunda = c.entrada(QStringLiteral("CX1"), 2);
    c.entrada(QStringLiteral("CX1"), 3);
    c.conecta();

    bool apagada = false;
    c.g.aoBombear = [&] {
        if (!apagada && !QFile::exists(primeira)) {
            apagada = true;
            QFile::remove(segunda);
        }
    };
    c.p->TIMER_ENVIATimer();

    QVERIFY(apagada);
    QVERIFY(c.g.mensagens.isEmpty());
    QCOMPARE(teste::linhas(b1, QStringLiteral("SELECT CODIGO FROM EMPRESA ORDER BY CODIGO")),
             (QStringList{QStringLiteral("1"), QStringLiteral("3")}));
    QCOMPARE(c.fila(QStringLiteral("CX1")), 0);
    QVERIFY(c.p->timerEnviaLigado());
}

// A file that is no change entry stops its PDV's queue in every cycle, with
// the message each time, until "Excluir arquivo da fila" removes it.
void TesteCiclo::arquivoEstranhoAteExcluir()
{
    Cenario c;
    const QString b1 = c.pdv(1, QStringLiteral("CX1"), QStringLiteral("1"));
    const QString pasta = c.p->pastaFila(QStringLiteral("CX1"));
    QDir().mkpath(pasta);
    QFile leiame(pasta + QStringLiteral("/LEIAME.TXT"));
    QVERIFY(leiame.open(QIODevice::WriteOnly));
    leiame.write("isto não é uma alteração\r\n");
    leiame.close();
    c.entrada(QStringLiteral("CX1"), 5);   // "EMPRESA..." sorts first and goes out
    c.conecta();

    for (int ciclo = 1; ciclo <= 2; ++ciclo) {
        c.p->TIMER_ENVIATimer();
        QCOMPARE(c.g.mensagens.size(), ciclo);
        QCOMPARE(c.p->FileListBox1.items(), QStringList{QStringLiteral("LEIAME.TXT")});
    }
    QCOMPARE(teste::conta(b1, QStringLiteral("EMPRESA")), 1);

    c.p->FileListBox1.itemIndex = 0;
    QVERIFY(c.p->despacha([&] { c.p->MenuItem1Click(); }));
    QVERIFY(!leiame.exists());
    QVERIFY(c.p->FileListBox1.items().isEmpty());
    QVERIFY(c.g.perguntas.isEmpty());

    c.p->TIMER_ENVIATimer();
    QCOMPARE(c.g.mensagens.size(), 2);

    // With nothing selected the command reports an error and deletes nothing.
    const QString outra = c.entrada(QStringLiteral("CX1"), 6);
    QVERIFY(c.p->selecionaPDV(QStringLiteral("1")));
    c.p->atualizalistbox();
    QCOMPARE(c.p->FileListBox1.count(), 1);
    c.p->FileListBox1.itemIndex = -1;
    QVERIFY(!c.p->despacha([&] { c.p->MenuItem1Click(); }));
    QCOMPARE(c.g.caixasErro.size(), 1);
    QVERIFY(QFile::exists(outra));
}

// "Enviar Comando" applies the entry to the PDV whose queue the view shows,
// not to the PDV the connection served last nor to the row selected since.
void TesteCiclo::enviarComandoNoPdvDaFila()
{
    Cenario c;
    const QString b1 = c.pdv(1, QStringLiteral("CX1"), QStringLiteral("1"));
    const QString b2 = c.pdv(2, QStringLiteral("CX2"), QStringLiteral("1"));
    const QString arquivo = c.entrada(QStringLiteral("CX1"), 4);
    c.conecta();   // the view shows CX1's queue (first row)
    QVERIFY(c.p->selecionaPDV(QStringLiteral("2")));
    c.p->ConectaBasePDV();   // the connection serves CX2
    QVERIFY(c.p->DataBaseOut.database().endsWith(b2));

    c.p->FileListBox1.itemIndex = c.p->FileListBox1.items().indexOf(QFileInfo(arquivo).fileName());
    QCOMPARE(c.p->FileListBox1.itemIndex, 0);
    QVERIFY(c.p->BtnEnviaComandoClick());

    QCOMPARE(teste::conta(b1, QStringLiteral("EMPRESA")), 1);
    QCOMPARE(teste::conta(b2, QStringLiteral("EMPRESA")), 0);
    QVERIFY(!QFile::exists(arquivo));

    // A second entry of the same table reuses the connection to CX1.
    c.entrada(QStringLiteral("CX1"), 8);
    c.p->FileListBox1.update();
    c.p->FileListBox1.itemIndex = 0;
    c.g.limpa();
    QVERIFY(c.p->BtnEnviaComandoClick());
    QCOMPARE(teste::conta(b1, QStringLiteral("EMPRESA")), 2);
    QVERIFY(!c.g.contem(Log::Eventos, QStringLiteral(" - CONECTANDO NA TABELA DO CAIXA: ")));

    // A queue that no register row owns any more: refused, nothing written.
    teste::executa(c.ret, QStringLiteral("DELETE FROM CAD_PDV WHERE CODIGO = 1"));
    c.entrada(QStringLiteral("CX1"), 9);
    c.p->TblPDV.close();
    c.p->TblPDV.open();   // view: first row is now CX2; point it back at CX1's folder
    c.p->FileListBox1.setDirectory(c.p->pastaFila(QStringLiteral("CX1")));
    c.p->FileListBox1.itemIndex = 0;
    c.g.limpa();
    QVERIFY(!c.p->BtnEnviaComandoClick());
    QCOMPARE(c.g.eventos.size(), 1);
    QCOMPARE(c.fila(QStringLiteral("CX1")), 1);
    QCOMPARE(teste::conta(b2, QStringLiteral("EMPRESA")), 0);
}

// The headless command: first watchdog pass, then a cycle; two reachable
// PDVs served and stamped, an unresolvable one marked offline; exit 0.
void TesteCiclo::comandoFilaDoPrograma()
{
    if (!QFile::exists(teste::programa()))
        QSKIP("the program is not built in this build tree");
    Cenario c;
    teste::escreveIni(QStringLiteral("127.0.0.1:") + c.ret);
    const QString b1 = c.pdv(1, QStringLiteral("CX1"), QStringLiteral("NULL"));
    const QString b2 = c.pdv(2, QStringLiteral("CX2"), QStringLiteral("NULL"));
    c.pdv(3, QStringLiteral("CX3"), QStringLiteral("NULL"), QStringLiteral("cx3.invalid"), false);
    c.entrada(QStringLiteral("CX1"), 1);
    c.entrada(QStringLiteral("CX1"), 11);
    c.entrada(QStringLiteral("CX2"), 2);
    const QString fila1 = c.p->pastaFila(QStringLiteral("CX1")), fila2 = c.p->pastaFila(QStringLiteral("CX2"));
    c.p.reset();

    const teste::Execucao r = teste::rodaPrograma({QStringLiteral("fila")});
    QVERIFY2(r.terminou && r.codigo == 0, qPrintable(r.saida + r.erros));
    QCOMPARE(teste::conta(b1, QStringLiteral("EMPRESA")), 2);
    QCOMPARE(teste::conta(b2, QStringLiteral("EMPRESA")), 1);
    QVERIFY(c.carimbado(1) && c.carimbado(2) && !c.carimbado(3));
    QCOMPARE(c.col(3, QStringLiteral("ONLINE")), QStringLiteral("0"));
    QVERIFY(r.saida.contains(kOffLine + QStringLiteral("CX3")));
    QVERIFY(QDir(fila1).entryList(QDir::Files).isEmpty());
    QVERIFY(QDir(fila2).entryList(QDir::Files).isEmpty());
}

// Automatic mode without a window: the watchdog connects and pings, a cycle
// runs every send interval (short here), and SIGTERM ends the program cleanly.
void TesteCiclo::modoAutomaticoDoPrograma()
{
    if (!QFile::exists(teste::programa()))
        QSKIP("the program is not built in this build tree");
    Cenario c;
    teste::escreveIni(QStringLiteral("127.0.0.1:") + c.ret);
    const QString b1 = c.pdv(1, QStringLiteral("CX1"), QStringLiteral("NULL"));
    c.entrada(QStringLiteral("CX1"), 1);

    std::unique_ptr<QProcess> prog = teste::iniciaPrograma({QStringLiteral("automatico")}, teste::intervalosCurtos());
    QVERIFY(prog->waitForStarted());
    // Watchdog after one interval, the first cycle one send interval later.
    QTRY_COMPARE_WITH_TIMEOUT(teste::conta(b1, QStringLiteral("EMPRESA")), 1, 30000);
    c.entrada(QStringLiteral("CX1"), 2);
    QTRY_COMPARE_WITH_TIMEOUT(teste::conta(b1, QStringLiteral("EMPRESA")), 2, 30000);
    QVERIFY(c.carimbado(1));

    prog->terminate();
    QVERIFY(prog->waitForFinished(30000));
    QCOMPARE(prog->exitStatus(), QProcess::NormalExit);
    QCOMPARE(prog->exitCode(), 0);
    const QString saida = QString::fromUtf8(prog->readAllStandardOutput());
    QVERIFY(saida.count(QStringLiteral(" - INICIO SINCRONISMO AUTOMÁTICO [ENVIO DE DADOS PARA OS PDVS]")) >= 2);
    QCOMPARE(saida.count(QStringLiteral("Conectado a: ")), 1);
}

QTEST_GUILESS_MAIN(TesteCiclo)
#include "test_ciclo.moc"
