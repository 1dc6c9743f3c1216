// The send cycle over real back-office and PDV databases, the queue view's
// commands, and the headless "fila" command end to end.
#include "queue/arquivo.h"
#include "app/principal.h"
#include "support/fixture.h"
#include "support/rede.h"
#include "support/retaguarda.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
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
        const QString pasta = p->fila().pastaFila(nome);
        QDir().mkpath(pasta);
        const QString arquivo = pasta + QLatin1Char('/')
                                + fila::compoeNome(tabela, QStringLiteral("A"), QStringLiteral("CODIGO"),
                                                   QString::number(codigo));
        fila::gravaArquivo(arquivo, {QStringLiteral("CODIGO=%1").arg(codigo),
                                     QStringLiteral("FANTASIA=LOJA %1").arg(codigo)});
        return arquivo;
    }
    int fila(const QString &nome) { return QDir(p->fila().pastaFila(nome)).entryList(QDir::Files).size(); }
    bool carimbado(int codigo) { return col(codigo, QStringLiteral("ULT_SINC")) != QLatin1String("<null>"); }
};

} // namespace

class TesteCiclo : public QObject {
    Q_OBJECT
private slots:
    void registroFechado();
    void filaVaziaEOnlineNulo();
    void inalcancavelSoPerdeSuaVez_data();
    void inalcancavelSoPerdeSuaVez();
    void entradaFalha_data();
    void entradaFalha();
    void entradaEscritaDuranteODreno();
    void entradaSumidaDuranteODreno();
    void arquivoEstranhoNaoEEntrada();
    void excluirSemSelecao();
    void falhaNoMeioDoLote_data();
    void falhaNoMeioDoLote();
    void conexaoPerdidaNoMeioDoLote();
    void enviarComandoNoPdvDaFila();
    void arquivoMeioEscrito_data();
    void arquivoMeioEscrito();
    void arquivoIncompletoHaUmMinuto();
    void comandoFilaDoPrograma();
    void modoAutomaticoDoPrograma();
};

namespace {

// The settling time of change files, for the tests that check it (the rig
// sets none), while it lives.
struct ArquivoParado {
    explicit ArquivoParado(const char *ms) { qputenv("SINCRONIZADOR_ARQUIVO_PARADO_MS", ms); }
    ~ArquivoParado() { qputenv("SINCRONIZADOR_ARQUIVO_PARADO_MS", "0"); }
};

} // namespace

// Without the register open the tick does nothing, timers as they were.
void TesteCiclo::registroFechado()
{
    Cenario c;
    c.p->ligaVigia(true);
    c.p->TIMER_ENVIATimer();
    QVERIFY(c.g.eventos.isEmpty());
    QVERIFY(c.p->vigiaLigada());
    QVERIFY(!c.p->envioLigado());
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
    QVERIFY(!c.p->registro().basePDV().connected());
    QCOMPARE(c.col(1, QStringLiteral("ONLINE")), QStringLiteral("1"));
    QVERIFY(!c.carimbado(1));
    QCOMPARE(c.col(2, QStringLiteral("ONLINE")), QStringLiteral("0"));
    QCOMPARE(c.fila(QStringLiteral("CX2")), 1);
    QVERIFY(c.p->vigiaLigada() && c.p->envioLigado());
}

void TesteCiclo::inalcancavelSoPerdeSuaVez_data()
{
    QTest::addColumn<QString>("falha");
    QTest::newRow("nome-que-nao-resolve") << QStringLiteral("nome");
    QTest::newRow("porta-recusada") << QStringLiteral("recusa");
    QTest::newRow("porta-muda") << QStringLiteral("porta-muda");
    QTest::newRow("host-mudo") << QStringLiteral("host-mudo");
    QTest::newRow("banco-inexistente") << QStringLiteral("sem-banco");
}

// The first of three online PDVs cannot be opened while entries wait: it is
// marked offline in both logs after at most its own bounded connect, and the
// other two are served in the same cycle, which ends with both timers on.
// The next cycle does not try it again.
void TesteCiclo::inalcancavelSoPerdeSuaVez()
{
    QFETCH(QString, falha);
    const int tempoConexao = 2000;
    qputenv("SINCRONIZADOR_CONNECT_TIMEOUT_MS", QByteArray::number(tempoConexao));
    Cenario c;
    qunsetenv("SINCRONIZADOR_CONNECT_TIMEOUT_MS");
    std::unique_ptr<teste::HostIsolado> host;
    QString ip = QStringLiteral("127.0.0.1");
    if (falha == QLatin1String("nome")) {
        ip = QStringLiteral("cx1.invalid");
    } else if (falha != QLatin1String("sem-banco")) {
        host = std::make_unique<teste::HostIsolado>(0);
        if (!host->ok())
            QSKIP(qPrintable(QStringLiteral("no network namespace for the test: ") + host->motivo()));
        if (falha == QLatin1String("porta-muda"))
            QVERIFY(host->calaPorta());
        else if (falha == QLatin1String("host-mudo"))
            QVERIFY(host->emudece());
        ip = host->ip();
    }
    c.pdv(1, QStringLiteral("CX1"), QStringLiteral("1"), ip, false);
    const QString b2 = c.pdv(2, QStringLiteral("CX2"), QStringLiteral("1"));
    const QString b3 = c.pdv(3, QStringLiteral("CX3"), QStringLiteral("1"));
    c.entrada(QStringLiteral("CX1"), 1);
    c.entrada(QStringLiteral("CX2"), 2);
    c.entrada(QStringLiteral("CX3"), 3);
    c.conecta();
    c.g.limpa();

    QElapsedTimer relogio;
    relogio.start();
    QVERIFY(c.p->despacha([&] { c.p->TIMER_ENVIATimer(); }));
    const qint64 ms = relogio.elapsed();

    QCOMPARE(c.g.erros.size(), 1);
    // The OFF LINE line, then the PDV's database and the reason.
    const QString linha = kOffLine + QStringLiteral("CX1 - PDV CX1 (banco ") + ip + QLatin1Char(':')
                          + teste::pastaExecucao() + QStringLiteral("/sem-banco.fdb): ");
    QVERIFY2(c.g.erros[0].contains(linha), qPrintable(c.g.erros[0]));
    QVERIFY(c.g.contem(Log::Eventos, c.g.erros[0]));
    QCOMPARE(c.col(1, QStringLiteral("ONLINE")), QStringLiteral("0"));
    QCOMPARE(c.fila(QStringLiteral("CX1")), 1);
    QVERIFY(!c.carimbado(1));
    QCOMPARE(teste::consulta(b2, QStringLiteral("SELECT FANTASIA FROM EMPRESA WHERE CODIGO = 2")), QStringLiteral("LOJA 2"));
    QCOMPARE(teste::consulta(b3, QStringLiteral("SELECT FANTASIA FROM EMPRESA WHERE CODIGO = 3")), QStringLiteral("LOJA 3"));
    QVERIFY(c.carimbado(2) && c.carimbado(3));
    QVERIFY(c.p->vigiaLigada() && c.p->envioLigado());
    QVERIFY(c.g.mensagens.isEmpty());
    // Not the operating system's two minutes for a silent host: one bounded
    // connect (its TCP connect, then the server's handshake), with room for
    // a busy machine.
    QVERIFY2(ms < 2 * tempoConexao + 8000, qPrintable(QString::number(ms)));

    c.g.limpa();
    c.entrada(QStringLiteral("CX2"), 4);
    c.p->TIMER_ENVIATimer();
    QVERIFY(c.g.contem(Log::Eventos, kOffLine + QStringLiteral("CX1")));
    QVERIFY(c.g.erros.isEmpty());   // the offline turn tries no connect and writes the event log only
    QCOMPARE(c.fila(QStringLiteral("CX1")), 1);
    QCOMPARE(c.fila(QStringLiteral("CX2")), 0);
    QCOMPARE(c.p->fila().foraDoArComFila(), QStringList{QStringLiteral("CX1")});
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
        timersNaCaixa = c.p->vigiaLigada() || c.p->envioLigado();
    };
    QVERIFY(c.p->despacha([&] { c.p->TIMER_ENVIATimer(); }));

    // The box names the PDV, the file and the reason the error log gives.
    QCOMPARE(c.g.caixasErro.size(), 1);
    const QStringList caixa = c.g.caixasErro[0].split(QLatin1Char('\n'));
    QCOMPARE(caixa.first(), kFalha);
    QVERIFY2(caixa.filter(QStringLiteral("PDV CX1 (banco ")).size() == 1
                 && caixa.filter(QStringLiteral("ARQUIVO ") + QFileInfo(ruim).fileName()).size() == 1
                 && c.g.erros.filter(caixa.last()).size() == 1,
             qPrintable(c.g.caixasErro[0]));
    QVERIFY(!timersNaCaixa);
    QVERIFY(QFile::exists(ruim));
    QCOMPARE(c.fila(QStringLiteral("CX1")), 1);
    QCOMPARE(teste::conta(b1, QStringLiteral("EMPRESA")), aplicadaAntes ? 1 : 0);
    QCOMPARE(c.carimbado(1), aplicadaAntes);
    QCOMPARE(teste::conta(b2, QStringLiteral("EMPRESA")), 1);
    QCOMPARE(teste::conta(b3, QStringLiteral("EMPRESA")), 1);
    QVERIFY(c.carimbado(2) && c.carimbado(3));
    QCOMPARE(c.col(1, QStringLiteral("ONLINE")), QStringLiteral("1"));
    QVERIFY(c.p->vigiaLigada() && c.p->envioLigado());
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

    // Once the first entry has been taken up (it leaves the list; its file
    // goes at the commit of its batch).
    bool escrita = false;
    c.g.aoBombear = [&] {
        if (!escrita && !c.p->fila().vista().items().contains(QFileInfo(primeira).fileName())
            && c.p->fila().vista().count() > 0) {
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
        if (!apagada && !c.p->fila().vista().items().contains(QFileInfo(primeira).fileName())
            && c.p->fila().vista().count() > 0) {
            apagada = true;
            QFile::remove(segunda);
        }
    };
    c.p->TIMER_ENVIATimer();

    QVERIFY(apagada);
    QVERIFY(c.g.mensagens.isEmpty() && c.g.caixasErro.isEmpty());
    QCOMPARE(teste::linhas(b1, QStringLiteral("SELECT CODIGO FROM EMPRESA ORDER BY CODIGO")),
             (QStringList{QStringLiteral("1"), QStringLiteral("3")}));
    QCOMPARE(c.fila(QStringLiteral("CX1")), 0);
    QVERIFY(c.p->envioLigado());
}

void TesteCiclo::falhaNoMeioDoLote_data()
{
    QTest::addColumn<QString>("ddl");         // makes the entry of key 3 fail at the PDV
    QTest::addColumn<QString>("desfaz");
    QTest::addColumn<bool>("existente");      // its row is on the PDV, changed in place (else a new row)
    QTest::newRow("na-linha-nova") << QStringLiteral("ALTER TABLE EMPRESA ADD CONSTRAINT SEM_TRES CHECK (CODIGO <> 3);")
                                   << QStringLiteral("ALTER TABLE EMPRESA DROP CONSTRAINT SEM_TRES;") << false;
    QTest::newRow("na-linha-existente") << QStringLiteral("INSERT INTO EMPRESA (CODIGO, FANTASIA) VALUES (3, 'ANTIGA');\n"
                                                "CREATE EXCEPTION NAO_ALTERA 'nao altera';\nSET TERM ^;\n"
                                                "CREATE TRIGGER SEM_TRES FOR EMPRESA BEFORE UPDATE AS BEGIN\n"
                                                "  IF (OLD.CODIGO = 3) THEN EXCEPTION NAO_ALTERA;\nEND^\nSET TERM ;^")
                              << QStringLiteral("DROP TRIGGER SEM_TRES;") << true;
}

// Five entries of one PDV drained in one batch, the third failing at the PDV:
// the two before it are in the PDV and out of the queue, it stays with the
// lines it reached and its error (the server's message as for a statement of
// its own), the queue stops there as for any failing entry, and the next run
// applies the rest. The lines of every entry come in the applier's order.
void TesteCiclo::falhaNoMeioDoLote()
{
    QFETCH(QString, ddl);
    QFETCH(QString, desfaz);
    QFETCH(bool, existente);
    if (!QFile::exists(teste::programa()))
        QSKIP("the program is not built in this build tree");
    Cenario c;
    teste::escreveIni(QStringLiteral("127.0.0.1:") + c.ret);
    const QString b1 = c.pdv(1, QStringLiteral("CX1"), QStringLiteral("NULL"));
    for (int k = 1; k <= 5; ++k)
        c.entrada(QStringLiteral("CX1"), k);
    teste::script(b1, ddl + QStringLiteral("\nCOMMIT;\n"));
    const QDir pasta(c.p->fila().pastaFila(QStringLiteral("CX1")));
    auto naFila = [&] { return pasta.entryList(QDir::Files).size(); };
    c.p.reset();

    const teste::Execucao r = teste::rodaPrograma({QStringLiteral("fila")});
    QCOMPARE(r.codigo, 1);
    QCOMPARE(teste::linhas(b1, QStringLiteral("SELECT CODIGO || ':' || FANTASIA FROM EMPRESA ORDER BY CODIGO")),
             existente ? QStringList({QStringLiteral("1:LOJA 1"), QStringLiteral("2:LOJA 2"), QStringLiteral("3:ANTIGA")})
                     : QStringList({QStringLiteral("1:LOJA 1"), QStringLiteral("2:LOJA 2")}));
    QCOMPARE(naFila(), 3);

    QStringList esperado;
    auto entrada = [&](int k, int ate) {   // the applier's lines of key k, the first `ate` of them
        const QStringList todas = {
            QStringLiteral("ENVIANDO DADOS PARA A TABELA: EMPRESA"), QStringLiteral("CAMPO: CODIGO"),
            QStringLiteral("CODIGO: %1").arg(k), QStringLiteral(" - CONECTANDO NA TABELA DO CAIXA: EMPRESA"),
            QStringLiteral("INSERINDO NOVO REGISTRO NA TABELA"), QStringLiteral("CAMPO: CODIGO : %1").arg(k),
            QStringLiteral("CAMPO: FANTASIA : LOJA %1").arg(k),
            QStringLiteral(" - INSERINDO REGISTROS NA TABELA DO CAIXA: EMPRESA"),
            QStringLiteral(" - SINCRONISMO AUTOMÁTICO OK. CX1"), QStringLiteral("SUCESSO AO INSERIR REGISTRO NO PDV!"),
            QStringLiteral("---------------------------------***")};
        esperado << todas.mid(0, ate);
    };
    entrada(1, 11);
    entrada(2, 11);
    entrada(3, 8);   // the lines before its statement, which did nothing
    esperado << QStringLiteral("ERRO AO EXECUTAR COMANDO. ");
    const QStringList saida = r.linhasSaida();
    int inicio = 0;
    while (inicio < saida.size() && !saida.at(inicio).startsWith(QLatin1String("ENVIANDO DADOS")))
        ++inicio;
    for (int i = 0; i < esperado.size(); ++i) {
        QVERIFY2(inicio + i < saida.size(), qPrintable(r.saida));
        const QString &linha = saida.at(inicio + i);
        const bool ok = esperado[i].startsWith(QLatin1String(" - ")) ? linha.endsWith(esperado[i])
                                                                       : linha.startsWith(esperado[i]);
        QVERIFY2(ok, qPrintable(QStringLiteral("line %1: \"%2\", expected \"%3\"").arg(i).arg(linha, esperado[i])));
    }
    const QString erro = r.saida.mid(r.saida.indexOf(QLatin1String("ERRO AO EXECUTAR COMANDO. ")));
    QVERIFY2(erro.contains(existente ? QLatin1String("nao altera") : QLatin1String("SEM_TRES")), qPrintable(erro));
    QVERIFY2(!erro.contains(QLatin1String("block")), qPrintable(erro));

    teste::script(b1, desfaz + QStringLiteral("\nCOMMIT;\n"));
    const teste::Execucao r2 = teste::rodaPrograma({QStringLiteral("fila")});
    QVERIFY2(r2.codigo == 0, qPrintable(r2.saida + r2.erros));
    QCOMPARE(teste::conta(b1, QStringLiteral("EMPRESA")), 5);
    QCOMPARE(teste::consulta(b1, QStringLiteral("SELECT FANTASIA FROM EMPRESA WHERE CODIGO = 3")), QStringLiteral("LOJA 3"));
    QCOMPARE(naFila(), 0);
}

// The PDV's connection is lost while a batch is open: nothing of the batch
// counts as sent (no success line, every file still queued), the turn ends as
// for a failing entry, and the next cycle applies the whole queue once.
void TesteCiclo::conexaoPerdidaNoMeioDoLote()
{
    Cenario c;
    const QString b1 = c.pdv(1, QStringLiteral("CX1"), QStringLiteral("1"));
    for (int k = 1; k <= 6; ++k)
        c.entrada(QStringLiteral("CX1"), k);
    c.conecta();
    c.g.limpa();

    bool derrubada = false;
    c.g.aoBombear = [&] {
        // three entries taken up, none committed yet
        if (!derrubada && c.p->fila().vista().count() == 3) {
            derrubada = true;
            teste::executa(b1, QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION"));
        }
    };
    QVERIFY(c.p->despacha([&] { c.p->TIMER_ENVIATimer(); }));
    c.g.aoBombear = nullptr;

    QVERIFY(derrubada);
    QCOMPARE(c.g.caixasErro.size(), 1);
    QVERIFY(c.g.caixasErro[0].startsWith(kFalha + QLatin1Char('\n')));
    QCOMPARE(teste::conta(b1, QStringLiteral("EMPRESA")), 0);
    QCOMPARE(c.fila(QStringLiteral("CX1")), 6);
    QVERIFY(!c.g.contem(Log::Eventos, QStringLiteral("SUCESSO AO INSERIR REGISTRO NO PDV!")));
    QVERIFY(!c.g.contem(Log::Eventos, QStringLiteral(" - SINCRONISMO AUTOMÁTICO OK. ")));
    QVERIFY(c.g.contem(Log::Eventos, QStringLiteral("ERRO AO EXECUTAR COMANDO. ")));
    QVERIFY(!c.carimbado(1));

    c.g.limpa();
    c.p->TIMER_ENVIATimer();
    QVERIFY(c.g.caixasErro.isEmpty());
    QCOMPARE(teste::linhas(b1, QStringLiteral("SELECT CODIGO FROM EMPRESA ORDER BY CODIGO")),
             (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                          QStringLiteral("5"), QStringLiteral("6")}));
    QCOMPARE(c.g.eventos.filter(QStringLiteral("SUCESSO AO INSERIR REGISTRO NO PDV!")).size(), 6);
    QCOMPARE(c.fila(QStringLiteral("CX1")), 0);
    QVERIFY(c.carimbado(1));
}

// Files of a queue folder that are no change files (what Windows leaves in
// shared folders, a note) and links that lead out of the folder are no
// entries: each is named once, in the event log only, while it stays; none
// holds the queue, none is read or moved, and the change files around them
// in name order go out in the same cycle.
void TesteCiclo::arquivoEstranhoNaoEEntrada()
{
    Cenario c;
    const QString b1 = c.pdv(1, QStringLiteral("CX1"), QStringLiteral("1"));
    const QString pasta = c.p->fila().pastaFila(QStringLiteral("CX1"));
    QDir().mkpath(pasta);
    const QString fora = teste::pastaExecucao() + QStringLiteral("/fora-da-fila.txt");
    const QByteArray segredo = "CODIGO=77\r\nFANTASIA=SEGREDO\r\n";
    for (const QString &n : {QStringLiteral("desktop.ini"), QStringLiteral("Thumbs.db"), QStringLiteral("LEIAME.TXT"),
                             fora}) {
        QFile f(n.startsWith(QLatin1Char('/')) ? n : pasta + QLatin1Char('/') + n);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(segredo);
    }
    const QString link = fila::compoeNome(QStringLiteral("EMPRESA"), QStringLiteral("A"), QStringLiteral("CODIGO"),
                                          QStringLiteral("77"));
    QVERIFY(QFile::link(fora, pasta + QLatin1Char('/') + link));
    c.entrada(QStringLiteral("CX1"), 5);   // sorts before "LEIAME.TXT"
    c.entrada(QStringLiteral("CX1"), 6);
    c.conecta();

    const QStringList estranhos{QStringLiteral("desktop.ini"), QStringLiteral("Thumbs.db"), QStringLiteral("LEIAME.TXT"),
                                link};
    for (int ciclo = 1; ciclo <= 2; ++ciclo) {
        c.g.limpa();
        c.p->TIMER_ENVIATimer();
        QVERIFY(c.g.caixasErro.isEmpty());
        QVERIFY(c.g.erros.isEmpty());
        QVERIFY(c.p->fila().vista().items().isEmpty());
        for (const QString &n : estranhos)
            QCOMPARE(c.g.eventos.filter(QStringLiteral("O ARQUIVO \"%1\" DA FILA DO PDV CX1 ").arg(n)).size(),
                     ciclo == 1 ? 1 : 0);
    }
    QVERIFY(c.g.contem(Log::Eventos, QStringLiteral(" - INICIO SINCRONISMO")));
    QCOMPARE(teste::linhas(b1, QStringLiteral("SELECT CODIGO FROM EMPRESA ORDER BY CODIGO")),
             (QStringList{QStringLiteral("5"), QStringLiteral("6")}));
    QCOMPARE(c.fila(QStringLiteral("CX1")), 4);   // all of them left where they were
    QVERIFY(QFileInfo(pasta + QLatin1Char('/') + link).isSymLink());
    QVERIFY(QFile::exists(fora));

    // A stray file that goes and comes back is named again.
    QVERIFY(QFile::remove(pasta + QStringLiteral("/desktop.ini")));
    c.p->TIMER_ENVIATimer();
    QFile volta(pasta + QStringLiteral("/desktop.ini"));
    QVERIFY(volta.open(QIODevice::WriteOnly));
    volta.close();
    c.g.limpa();
    c.p->TIMER_ENVIATimer();
    QCOMPARE(c.g.eventos.filter(QStringLiteral("O ARQUIVO \"desktop.ini\"")).size(), 1);
    QCOMPARE(c.g.eventos.filter(QStringLiteral("DA FILA DO PDV CX1 ")).size(), 1);

    // "status" counts the entries the cycle serves: none.
    teste::escreveIni(QStringLiteral("127.0.0.1:") + c.ret);
    const teste::Execucao r = teste::rodaPrograma({QStringLiteral("status"), QStringLiteral("--json")});
    QVERIFY2(r.codigo == 0, qPrintable(r.saida + r.erros));
    QVERIFY2(r.saida.contains(QLatin1String("\"fila\": 0")), qPrintable(r.saida));
}

// "Excluir arquivo da fila" removes the selected entry at once, without a
// question; with nothing selected it reports an error and deletes nothing.
void TesteCiclo::excluirSemSelecao()
{
    Cenario c;
    c.pdv(1, QStringLiteral("CX1"), QStringLiteral("1"));
    const QString primeira = c.entrada(QStringLiteral("CX1"), 5);
    const QString outra = c.entrada(QStringLiteral("CX1"), 6);
    c.conecta();
    QVERIFY(c.p->registro().selecionaPDV(QStringLiteral("1")));
    c.p->fila().atualizaVista();
    c.p->fila().selecionaEntrada(0);
    QVERIFY(c.p->despacha([&] { c.p->MenuItem1Click(); }));
    QVERIFY(!QFile::exists(primeira));
    QVERIFY(c.g.perguntas.isEmpty());
    QCOMPARE(c.p->fila().vista().count(), 1);
    c.p->fila().selecionaEntrada(-1);
    QVERIFY(!c.p->despacha([&] { c.p->MenuItem1Click(); }));
    QCOMPARE(c.g.caixasErro.size(), 1);
    QVERIFY(QFile::exists(outra));
}

void TesteCiclo::arquivoMeioEscrito_data()
{
    QTest::addColumn<QByteArray>("parte1");
    QTest::addColumn<QByteArray>("parte2");
    QTest::newRow("parado no meio de uma linha") << QByteArray("CODIGO=1\r\nCAPITAL_SOCIAL=15") << QByteArray("00\r\nUF=SP\r\n");
    QTest::newRow("parado entre linhas") << QByteArray("CODIGO=1\r\nCAPITAL_SOCIAL=1500\r\n") << QByteArray("UF=SP\r\n");
}

// Another program writes a change file in two goes, a pause between them
// (a slow share, a writer that writes line by line): nothing of it reaches
// the PDV until the file is complete and has stood still for the settling
// time; the program's own files in the same queue are not held.
void TesteCiclo::arquivoMeioEscrito()
{
    QFETCH(QByteArray, parte1);
    QFETCH(QByteArray, parte2);
    const ArquivoParado parado("4000");
    Cenario c;
    const QString b1 = c.pdv(1, QStringLiteral("CX1"), QStringLiteral("1"));
    const QString pasta = c.p->fila().pastaFila(QStringLiteral("CX1"));
    QDir().mkpath(pasta);
    const QString arquivo = pasta + QLatin1Char('/') + fila::compoeNome("EMPRESA", "A", "CODIGO", "1");
    c.conecta();

    const QString partes = teste::pastaExecucao() + QStringLiteral("/parte");
    for (const auto &[n, bytes] : {std::pair{1, parte1}, std::pair{2, parte2}}) {
        QFile f(partes + QString::number(n));
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    }
    QProcess escritor;
    escritor.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("cat \"$1\"1 > \"$2\"; sleep 3; cat \"$1\"2 >> \"$2\""),
                                          QStringLiteral("sh"), partes, arquivo});
    QVERIFY(escritor.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(arquivo).size(), qint64(parte1.size()), 60000);
    c.entrada(QStringLiteral("CX1"), 2);   // written by the program itself: at once

    c.p->TIMER_ENVIATimer();
    QCOMPARE(teste::linhas(b1, QStringLiteral("SELECT CODIGO FROM EMPRESA ORDER BY CODIGO")), QStringList{"2"});
    QVERIFY(QFile::exists(arquivo));
    QVERIFY2(c.g.erros.isEmpty() && c.g.caixasErro.isEmpty(), qPrintable(c.g.erros.join(QLatin1Char('\n'))));

    QVERIFY(escritor.waitForFinished(60000));
    QCOMPARE(QFileInfo(arquivo).size(), qint64(parte1.size() + parte2.size()));
    QTRY_VERIFY_WITH_TIMEOUT((c.p->TIMER_ENVIATimer(), !QFile::exists(arquivo)), 60000);
    QCOMPARE(teste::linhas(b1, QStringLiteral("SELECT CODIGO, CAPITAL_SOCIAL, UF FROM EMPRESA ORDER BY CODIGO")),
             (QStringList{"1|1500.00|SP", "2|<null>|<null>"}));
    QVERIFY(c.g.erros.isEmpty() && c.g.caixasErro.isEmpty());
}

// A file whose text never gets its last line break (a writer that stopped
// half way) waits for good, with one line naming it once it is a minute old;
// a later file of the same row waits behind it, the other rows go on.
void TesteCiclo::arquivoIncompletoHaUmMinuto()
{
    Cenario c;
    const QString b1 = c.pdv(1, QStringLiteral("CX1"), QStringLiteral("1"));
    teste::executa(b1, QStringLiteral("INSERT INTO EMPRESA (CODIGO, FANTASIA) VALUES (1, 'VELHA')"));
    const QString pasta = c.p->fila().pastaFila(QStringLiteral("CX1"));
    QDir().mkpath(pasta);
    const QString arquivo = pasta + QLatin1Char('/') + fila::compoeNome("EMPRESA", "A", "CODIGO", "1");
    QFile f(arquivo);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("CODIGO=1\r\nFANTASIA=NO");
    QVERIFY(f.flush());
    QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-120), QFileDevice::FileModificationTime));
    f.close();
    const QString exclusao = pasta + QLatin1Char('/') + fila::compoeNome("EMPRESA", "D", "CODIGO", "1");
    fila::gravaArquivo(exclusao, {});
    c.entrada(QStringLiteral("CX1"), 2);
    c.conecta();

    const QString linha = QStringLiteral(" - O ARQUIVO %1 DA FILA DO PDV CX1 (banco %2) ESTÁ INCOMPLETO HÁ MAIS DE UM MINUTO "
                                         "(SEM QUEBRA DE LINHA NO FIM).")
                              .arg(QDir::toNativeSeparators(arquivo), teste::dsn(b1));
    for (int ciclo = 1; ciclo <= 2; ++ciclo) {
        c.p->TIMER_ENVIATimer();
        QCOMPARE(c.g.erros.filter(linha).size(), 1);
        QCOMPARE(c.g.eventos.filter(linha).size(), 1);
    }
    QCOMPARE(c.g.erros.size(), 1);
    QVERIFY(c.g.caixasErro.isEmpty());
    QCOMPARE(teste::linhas(b1, QStringLiteral("SELECT CODIGO || ':' || coalesce(FANTASIA, '') FROM EMPRESA ORDER BY CODIGO")),
             (QStringList{"1:VELHA", "2:LOJA 2"}));
    QVERIFY(QFile::exists(arquivo) && QFile::exists(exclusao));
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
    QVERIFY(c.p->registro().selecionaPDV(QStringLiteral("2")));
    c.p->registro().ConectaBasePDV();   // the connection serves CX2
    QVERIFY(c.p->registro().basePDV().database().endsWith(b2));

    c.p->fila().selecionaEntrada(c.p->fila().vista().items().indexOf(QFileInfo(arquivo).fileName()));
    QCOMPARE(c.p->fila().vista().itemIndex, 0);
    QVERIFY(c.p->BtnEnviaComandoClick());

    QCOMPARE(teste::conta(b1, QStringLiteral("EMPRESA")), 1);
    QCOMPARE(teste::conta(b2, QStringLiteral("EMPRESA")), 0);
    QVERIFY(!QFile::exists(arquivo));

    // A second entry of the same table reuses the connection to CX1.
    c.entrada(QStringLiteral("CX1"), 8);
    c.p->fila().releVista();
    c.p->fila().selecionaEntrada(0);
    c.g.limpa();
    QVERIFY(c.p->BtnEnviaComandoClick());
    QCOMPARE(teste::conta(b1, QStringLiteral("EMPRESA")), 2);
    QVERIFY(!c.g.contem(Log::Eventos, QStringLiteral(" - CONECTANDO NA TABELA DO CAIXA: ")));

    // A queue that no register row owns any more: refused, nothing written.
    teste::executa(c.ret, QStringLiteral("DELETE FROM CAD_PDV WHERE CODIGO = 1"));
    c.entrada(QStringLiteral("CX1"), 9);
    c.p->registro().cadastro().close();
    c.p->registro().cadastro().open();   // view: first row is now CX2; point it back at CX1's folder
    c.p->fila().mostraPasta(c.p->fila().pastaFila(QStringLiteral("CX1")));
    c.p->fila().selecionaEntrada(0);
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
    const QString fila1 = c.p->fila().pastaFila(QStringLiteral("CX1")), fila2 = c.p->fila().pastaFila(QStringLiteral("CX2"));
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
    QTRY_COMPARE_WITH_TIMEOUT(teste::conta(b1, QStringLiteral("EMPRESA")), 1, 120000);
    c.entrada(QStringLiteral("CX1"), 2);
    QTRY_COMPARE_WITH_TIMEOUT(teste::conta(b1, QStringLiteral("EMPRESA")), 2, 120000);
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
