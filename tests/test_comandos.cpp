// The full-load commands for the selected PDV: which loads each one runs and
// in what order, "Enviar Tudo (PDV Selecionado)" with its ping, stamp and
// closing message, errors that end a command, and commands refused while
// another operation runs.
#include "queue/arquivo.h"
#include "app/principal.h"
#include "support/fixture.h"
#include "support/retaguarda.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>
#include <memory>
#include <utility>

using namespace sinc;

namespace {

const QString kRecusa = QStringLiteral(" - COMANDO RECUSADO: AGUARDE O FIM DA OPERAÇÃO EM ANDAMENTO.");

struct Cenario : teste::Retaguarda {
    QString pdv(int codigo, const QString &online, const QString &ip = QStringLiteral("127.0.0.1"), bool comBanco = true)
    {
        const QString banco = comBanco ? teste::criaBanco(QStringLiteral("pdv%1").arg(codigo)) : QString();
        const QString base = comBanco ? banco : teste::pastaExecucao() + QStringLiteral("/sem-banco.fdb");
        registra(codigo, QStringLiteral("CX%1").arg(codigo), ip, base, online);
        return banco;
    }
    // Register open on the PDV `codigo`, automatic mode on, logs empty.
    void seleciona(int codigo)
    {
        p->LigarBancodeDados1Click();
        if (codigo > 0)
            QVERIFY(p->registro().selecionaPDV(QString::number(codigo)));
        p->setGroupAuto(0);
        g.limpa();
    }
    // Tags of the loads' start lines, oldest first.
    QStringList cargas() const
    {
        static const QRegularExpression re(QStringLiteral(" - SINCRONISMO COMPLETO \\[([^\\]]*)\\]"));
        QStringList r;
        for (auto it = g.eventos.crbegin(); it != g.eventos.crend(); ++it) {
            const auto m = re.match(*it);
            if (m.hasMatch() && !it->contains(QStringLiteral(" - OK - ")))
                r << m.captured(1);
        }
        return r;
    }
    bool timersLigados() const { return p->vigiaLigada() && p->envioLigado(); }
    bool timersDesligados() const { return !p->vigiaLigada() && !p->envioLigado(); }
};

// A load command of the PDV list's menu (and of the send tab's buttons): a
// row of the load table, by its command name, and the loads it runs.
struct Comando {
    const char *nome;
    const char *carga;
    QStringList cargas;
};

const QString kPromo = QStringLiteral("PROMOÇÕES");
const QString kItens = QStringLiteral("ITENS DAS PROMOÇÕES");

const QList<Comando> &comandos()
{
    static const QList<Comando> c = {
        {"3 - Carga Empresa", "empresa", {}},
        {"5 - Carga de Clientes", "clientes", {QStringLiteral("CLIENTES")}},
        {"6 - Carga de Produtos", "produtos", {QStringLiteral("PRODUTOS")}},
        {"7 - Carga de Estoque", "estoque", {QStringLiteral("PRODUTOS")}},
        {"9 - Carga de Funcionarios", "funcionarios", {QStringLiteral("VENDEDORES")}},
        {"10 - Carga de Cond. Pgto.", "condpgto", {QStringLiteral("COND_PGTO")}},
        {"11 - Carga de Usuarios", "usuarios", {QStringLiteral("USUARIOS")}},
        {"15 - Carga de Tabelas de Precos", "precos",
         {QStringLiteral("TABELAS DE PREÇOS"), QStringLiteral("PREÇOS DEIFERENCIADOS DOS PRODUTOS")}},
        {"16 - Carga de Promocoes", "promocoes", {kPromo, kItens}},
        {"17 - Carga de Composicoes", "composicao", {QStringLiteral("COMPOSICAO")}},
        {"18 - Carga Tabela IBPT", "ibpt", {QStringLiteral("TABELA IBPT")}},
    };
    return c;
}

} // namespace

class TesteComandos : public QObject {
    Q_OBJECT
private slots:
    void comandoDeCarga_data();
    void comandoDeCarga();
    void comandoComBancoFora();
    void enviarTudoCadastroVazio();
    void enviarTudoPdvInalcancavel();
    void enviarTudoBancoFora();
    void enviarTudoSucesso();
    void enviarTudoParaNumaCarga_data();
    void enviarTudoParaNumaCarga();
    void modoAutomaticoAoTerminar_data();
    void modoAutomaticoAoTerminar();
    void rotuloDoProgresso_data();
    void rotuloDoProgresso();
    void recusadosDuranteCiclo();
    void cargaTudoDoPrograma_data();
    void cargaTudoDoPrograma();
};

void TesteComandos::comandoDeCarga_data()
{
    QTest::addColumn<int>("indice");
    for (int i = 0; i < comandos().size(); ++i)
        QTest::newRow(comandos()[i].nome) << i;
}

// Each command switches automatic mode off, connects the selected PDV (the
// second of two here) and runs its loads in order; nothing more.
void TesteComandos::comandoDeCarga()
{
    QFETCH(int, indice);
    const Comando &cmd = comandos()[indice];
    Cenario c;
    c.pdv(1, QStringLiteral("1"));
    const QString b2 = c.pdv(2, QStringLiteral("0"));   // ONLINE is not looked at
    teste::executa(c.ret, QStringLiteral("INSERT INTO CAD_TABELA_PRECOS (CODIGO, DESCRICAO) VALUES (1, 'VAREJO')"));
    c.seleciona(2);
    c.p->cargas().defineRespostaZerarProdutos(RespostaZerar::Nao);
    bool ligadosDurante = false;
    c.g.aoBombear = [&] { ligadosDurante |= c.p->ocupado() && !c.timersDesligados(); };

    QVERIFY(c.p->despacha([&] { teste::carga(*c.p, QString::fromLatin1(cmd.carga)); }));

    QVERIFY(c.g.caixasErro.isEmpty());
    QVERIFY(c.g.mensagens.isEmpty());
    QVERIFY(!ligadosDurante);
    QVERIFY(c.timersLigados());
    QVERIFY(c.g.etapa.isEmpty());   // the progress label cleared
    QVERIFY(c.p->registro().basePDV().connected());
    QVERIFY(c.p->registro().basePDV().database().endsWith(b2));
    QCOMPARE(c.cargas(), cmd.cargas);
    QVERIFY(!c.g.contem(Log::Eventos, QStringLiteral("pingar")));
    QCOMPARE(c.col(2, QStringLiteral("ULT_SINC")), QStringLiteral("<null>"));
    QCOMPARE(c.col(2, QStringLiteral("ONLINE")), QStringLiteral("0"));
    if (cmd.cargas.contains(QStringLiteral("TABELAS DE PREÇOS")))
        QCOMPARE(teste::conta(b2, QStringLiteral("CAD_TABELA_PRECOS")), 1);
    // Automatic mode was on: the selector shows it a second later.
    c.p->Timer1Timer();
    QCOMPARE(c.p->itemAuto(), 0);
}

// The selected PDV's database does not open: an error box before any load,
// the timers stay off.
void TesteComandos::comandoComBancoFora()
{
    Cenario c;
    c.pdv(1, QStringLiteral("1"), QStringLiteral("127.0.0.1"), false);
    c.seleciona(1);

    QVERIFY(!c.p->despacha([&] { teste::carga(*c.p, QStringLiteral("clientes")); }));
    QCOMPARE(c.g.caixasErro.size(), 1);
    QVERIFY(c.cargas().isEmpty());
    QVERIFY(c.timersLigados());
}

void TesteComandos::enviarTudoCadastroVazio()
{
    Cenario c;
    c.seleciona(0);
    QVERIFY(c.p->despacha([&] { c.p->BtnSincPDVS_CompletoClick(); }));
    QVERIFY(c.g.eventos.isEmpty());
    QVERIFY(c.g.mensagens.isEmpty() && c.g.caixasErro.isEmpty());
    QVERIFY(c.timersLigados());
}

// No answer to the ping: the ping line, ONLINE 0, an error box naming the
// PDV, timers as they were.
void TesteComandos::enviarTudoPdvInalcancavel()
{
    Cenario c;
    c.pdv(1, QStringLiteral("1"), QStringLiteral("cx1.invalid"), false);
    c.seleciona(1);

    QVERIFY(c.p->despacha([&] { c.p->BtnSincPDVS_CompletoClick(); }));
    QCOMPARE(c.g.eventos, QStringList{QStringLiteral("Falha ao pingar: cx1.invalid")});
    QCOMPARE(c.col(1, QStringLiteral("ONLINE")), QStringLiteral("0"));
    QVERIFY(c.g.mensagens.isEmpty());
    QCOMPARE(c.g.caixasErro,
             QStringList{QStringLiteral("Falha ao pingar: cx1.invalid - PDV 1 - CX1. NENHUMA CARGA FOI FEITA.")});
    QVERIFY(c.timersLigados());
    QVERIFY(!c.p->registro().basePDV().connected());
}

// The PDV answers the ping but its database is down: ONLINE 1, then the
// connect's error box; no load runs and the timers stay off.
void TesteComandos::enviarTudoBancoFora()
{
    Cenario c;
    c.pdv(1, QStringLiteral("0"), QStringLiteral("127.0.0.1"), false);
    c.seleciona(1);

    QVERIFY(!c.p->despacha([&] { c.p->BtnSincPDVS_CompletoClick(); }));
    QCOMPARE(c.col(1, QStringLiteral("ONLINE")), QStringLiteral("1"));
    QCOMPARE(c.g.caixasErro.size(), 1);
    QVERIFY(c.g.mensagens.isEmpty());
    QVERIFY(c.cargas().isEmpty());
    QVERIFY(c.timersLigados());
    QCOMPARE(c.col(1, QStringLiteral("ULT_SINC")), QStringLiteral("<null>"));
}

// Success: fourteen loads in their order into the selected PDV, the stamp,
// then the message, then automatic mode back on.
void TesteComandos::enviarTudoSucesso()
{
    Cenario c;
    const QString b1 = c.pdv(1, QStringLiteral("1"));
    const QString b2 = c.pdv(2, QStringLiteral("NULL"));
    teste::executa(c.ret, QStringLiteral("INSERT INTO CAD_TABELA_PRECOS (CODIGO, DESCRICAO) VALUES (1, 'VAREJO')"));
    c.seleciona(2);
    c.g.respostas << false;   // the product load's own question

    bool carimboAntesDaMensagem = false, timersDesligadosNaMensagem = false;
    c.g.aoMostrarCaixa = [&](const QString &texto) {
        if (!texto.startsWith(QLatin1String("SINCRONISMO EFETUADO COM SUCESSO...")))
            return;
        carimboAntesDaMensagem = c.col(2, QStringLiteral("ULT_SINC")) != QLatin1String("<null>");
        timersDesligadosNaMensagem = !c.p->envioLigado();
    };
    QVERIFY(c.p->despacha([&] { c.p->BtnSincPDVS_CompletoClick(); }));

    QVERIFY2(c.g.caixasErro.isEmpty(), qPrintable(c.g.caixasErro.join(QLatin1Char('\n'))));
    QCOMPARE(c.g.perguntas.size(), 1);
    QVERIFY(c.g.contem(Log::Eventos, QStringLiteral("SUCESSO ao pingar: 127.0.0.1")));
    QCOMPARE(c.col(2, QStringLiteral("ONLINE")), QStringLiteral("1"));
    const QStringList esperado = {
        QStringLiteral("CLIENTES"), QStringLiteral("PRODUTOS"), QStringLiteral("PRODUTOS"),
        QStringLiteral("VENDEDORES"), QStringLiteral("COND_PGTO"), QStringLiteral("USUARIOS"),
        QStringLiteral("TABELAS DE PREÇOS"), QStringLiteral("PREÇOS DEIFERENCIADOS DOS PRODUTOS"),
        kPromo, kItens, QStringLiteral("COMPOSICAO"), kPromo, kItens, QStringLiteral("TABELA IBPT"),
    };
    QCOMPARE(c.cargas(), esperado);
    QCOMPARE(teste::conta(b2, QStringLiteral("CAD_TABELA_PRECOS")), 1);
    QCOMPARE(teste::conta(b1, QStringLiteral("CAD_TABELA_PRECOS")), 0);

    QCOMPARE(c.g.mensagens, QStringList{QStringLiteral("SINCRONISMO EFETUADO COM SUCESSO... PDV 2 - CX2")});
    QVERIFY(c.g.erros.isEmpty());
    QVERIFY(carimboAntesDaMensagem);
    // The send timer stays off until the end (the watchdog came on when the
    // product question closed).
    QVERIFY(timersDesligadosNaMensagem);
    QVERIFY(c.timersLigados());
    QCOMPARE(c.col(1, QStringLiteral("ULT_SINC")), QStringLiteral("<null>"));
    QTime hora;
    QVERIFY(db::text::toTime(c.col(2, QStringLiteral("HORA_ULT_SINC")), &hora));
    QVERIFY(c.col(2, QStringLiteral("ULT_SINC")).contains(hora.toString(QStringLiteral("HH:mm:ss"))));
    QVERIFY(qAbs(hora.secsTo(QTime::currentTime())) < 120);
}

void TesteComandos::enviarTudoParaNumaCarga_data()
{
    QTest::addColumn<QString>("tabela");      // the PDV table that is missing
    QTest::addColumn<QString>("parou");
    QTest::addColumn<QString>("naoFeitas");
    const QString promocoes = QStringLiteral("CAD_PROMOCAO (promocoes), CAD_PROMOCAO_ITENS (promocoes)");
    const QString depoisDosUsuarios = QStringLiteral("CAD_TABELA_PRECOS (precos), CAD_PRECOS_PRODUTOS (precos), ")
                                      + promocoes + QStringLiteral(", CAD_PRODUTOS_COMPOSICAO (composicao), ")
                                      + promocoes + QStringLiteral(", CAD_IBPT (ibpt)");
    QTest::newRow("a primeira") << QStringLiteral("CAD_CLIENTES") << QStringLiteral("CAD_CLIENTES (clientes)")
                                << QStringLiteral("CAD_PRODUTOS (produtos), CAD_PRODUTOS_ESTOQUE (estoque), "
                                                  "CAD_FUNCIONARIOS (funcionarios), CAD_CONDPGTO (condpgto), "
                                                  "CAD_USUARIOS (usuarios), ")
                                       + depoisDosUsuarios;
    QTest::newRow("uma do meio") << QStringLiteral("CAD_USUARIOS") << QStringLiteral("CAD_USUARIOS (usuarios)")
                                 << depoisDosUsuarios;
    QTest::newRow("a ultima") << QStringLiteral("CAD_IBPT") << QStringLiteral("CAD_IBPT (ibpt)")
                              << QStringLiteral("NENHUMA");
}

// "Enviar Tudo" that stops at a failed load names, in the error log, the
// loads it did not run; no stamp, no success message.
void TesteComandos::enviarTudoParaNumaCarga()
{
    QFETCH(QString, tabela);
    QFETCH(QString, parou);
    QFETCH(QString, naoFeitas);
    Cenario c;
    const QString b1 = c.pdv(1, QStringLiteral("1"));
    teste::executa(b1, QStringLiteral("DROP TABLE ") + tabela);
    c.seleciona(1);
    c.p->cargas().defineRespostaZerarProdutos(RespostaZerar::Nao);

    QVERIFY(!c.p->despacha([&] { c.p->BtnSincPDVS_CompletoClick(); }));

    QCOMPARE(c.g.caixasErro.size(), 1);
    QVERIFY(c.g.mensagens.isEmpty());
    const QString linha = QStringLiteral(" - ENVIAR TUDO PARA O PDV CX1 PAROU NA CARGA ") + parou
                          + QStringLiteral(". CARGAS NÃO FEITAS: ") + naoFeitas + QStringLiteral(".");
    QVERIFY2(c.g.contem(Log::Erros, linha), qPrintable(c.g.erros.join(QLatin1Char('\n'))));
    QCOMPARE(c.col(1, QStringLiteral("ULT_SINC")), QStringLiteral("<null>"));
}

void TesteComandos::modoAutomaticoAoTerminar_data()
{
    QTest::addColumn<QString>("comando");   // a load of the menu, "tudo", "conferir"
    QTest::addColumn<bool>("antes");        // automatic mode on before it
    QTest::addColumn<QString>("falha");     // "", "banco" (the PDV's database missing), "carga" (a PDV table missing)
    QTest::addColumn<int>("escolha");       // item the operator chooses while it runs (-1: none)
    QTest::addColumn<bool>("depois");       // automatic mode on after it
    const QString nada, banco = QStringLiteral("banco"), carga = QStringLiteral("carga");
    const QString clientes = QStringLiteral("clientes"), tudo = QStringLiteral("tudo"), conferir = QStringLiteral("conferir");
    QTest::newRow("clientes") << clientes << true << nada << -1 << true;
    QTest::newRow("clientes com o modo desligado") << clientes << false << nada << -1 << false;
    QTest::newRow("clientes, banco fora") << clientes << true << banco << -1 << true;
    QTest::newRow("clientes, carga falha") << clientes << true << carga << -1 << true;
    QTest::newRow("clientes, operador desliga") << clientes << true << nada << 1 << false;
    QTest::newRow("clientes, operador liga") << clientes << false << nada << 0 << true;
    QTest::newRow("promocoes") << QStringLiteral("promocoes") << true << nada << -1 << true;
    QTest::newRow("tudo") << tudo << true << nada << -1 << true;
    QTest::newRow("tudo com o modo desligado") << tudo << false << nada << -1 << false;
    QTest::newRow("tudo, banco fora") << tudo << true << banco << -1 << true;
    QTest::newRow("tudo, carga falha") << tudo << true << carga << -1 << true;
    QTest::newRow("conferir") << conferir << true << nada << -1 << true;
    QTest::newRow("conferir, banco fora") << conferir << true << banco << -1 << true;
}

// Every load command and the drift check leave automatic mode as they found
// it, whether they succeed or fail; an item the operator chooses meanwhile
// stands. (A box that closes switches the watchdog on, as the main window
// takes the focus back: the send timer tells what the command left.)
void TesteComandos::modoAutomaticoAoTerminar()
{
    QFETCH(QString, comando);
    QFETCH(bool, antes);
    QFETCH(QString, falha);
    QFETCH(int, escolha);
    QFETCH(bool, depois);
    Cenario c;
    const QString b1 = c.pdv(1, QStringLiteral("1"), QStringLiteral("127.0.0.1"), falha != QLatin1String("banco"));
    if (falha == QLatin1String("carga"))
        teste::executa(b1, QStringLiteral("DROP TABLE CAD_CLIENTES"));
    c.seleciona(1);
    if (!antes)
        c.p->setGroupAuto(AutoDesativado);
    c.p->cargas().defineRespostaZerarProdutos(RespostaZerar::Nao);
    c.g.respostas << false;   // the drift check's repair
    // Rows to load, with a pump after each: the operator's moment to choose.
    for (int i = 1; i <= 3; ++i)
        teste::executa(c.ret, QStringLiteral("INSERT INTO CAD_CLIENTES (CODIGO, NOME) VALUES (%1, 'C%1')").arg(i));
    c.p->cargas().defineIntervaloBombeio(0);
    c.g.aoBombear = [&] {
        if (escolha >= 0 && c.p->ocupado())
            c.p->escolheModoAuto(std::exchange(escolha, -1));
    };

    c.p->despacha([&] {
        if (comando == QLatin1String("tudo"))
            c.p->BtnSincPDVS_CompletoClick();
        else if (comando == QLatin1String("conferir"))
            c.p->ConferirPDVClick();
        else
            teste::carga(*c.p, comando);
    });

    QCOMPARE(c.g.caixasErro.size(), falha.isEmpty() ? 0 : 1);
    QCOMPARE(escolha, -1);
    QCOMPARE(c.p->envioLigado(), depois);
    if (depois)
        QVERIFY(c.p->vigiaLigada());
    // The selector shows it a second later.
    c.p->Timer1Timer();
    QCOMPARE(c.p->itemAuto() == AutoAtivado, depois || c.p->vigiaLigada());
    QVERIFY(c.g.etapa.isEmpty());
}

void TesteComandos::rotuloDoProgresso_data()
{
    QTest::addColumn<QString>("comando");
    QTest::addColumn<QStringList>("etapas");   // told in this order (others may come between)
    QTest::newRow("clientes") << QStringLiteral("clientes")
                              << QStringList{QStringLiteral("CONECTANDO AO PDV CX1 (banco %1)..."),
                                             QStringLiteral("5 - Carga de Clientes (PDV CX1)..."),
                                             QStringLiteral("SINCRONIZANDO CLIENTES.")};
    QTest::newRow("tudo") << QStringLiteral("tudo")
                          << QStringList{QStringLiteral("TESTANDO O PDV CX1 (PING)..."),
                                         QStringLiteral("CONECTANDO AO PDV CX1 (banco %1)..."),
                                         QStringLiteral("ENVIAR TUDO (PDV CX1): CARGA 1 DE 14, CAD_CLIENTES (clientes)..."),
                                         QStringLiteral("SINCRONIZANDO CLIENTES."),
                                         QStringLiteral("ENVIAR TUDO (PDV CX1): CARGA 14 DE 14, CAD_IBPT (ibpt)...")};
    QTest::newRow("conferir") << QStringLiteral("conferir") << QStringList{QStringLiteral("CONFERINDO O PDV CX1...")};
    QTest::newRow("ciclo") << QStringLiteral("ciclo")
                           << QStringList{QStringLiteral("CICLO DE ENVIO: ENVIANDO AS FILAS DOS PDVS...")};
    QTest::newRow("vigia") << QStringLiteral("vigia")
                           << QStringList{QStringLiteral("CONECTANDO NA RETAGUARDA E TESTANDO OS PDVS (PING)...")};
}

// The progress label says what runs now, from its first step (a connect
// that may wait for long) on, and is cleared when it ends.
void TesteComandos::rotuloDoProgresso()
{
    QFETCH(QString, comando);
    QFETCH(QStringList, etapas);
    Cenario c;
    const QString b1 = c.pdv(1, QStringLiteral("1"));
    teste::executa(c.ret, QStringLiteral("INSERT INTO CAD_CLIENTES (CODIGO, NOME) VALUES (1, 'C1')"));
    if (comando == QLatin1String("vigia"))
        c.p->iniciaTimers();
    else
        c.seleciona(1);
    c.p->cargas().defineRespostaZerarProdutos(RespostaZerar::Nao);
    c.g.respostas << false;   // the drift check's repair

    if (comando == QLatin1String("tudo"))
        QVERIFY(c.p->despacha([&] { c.p->BtnSincPDVS_CompletoClick(); }));
    else if (comando == QLatin1String("conferir"))
        QVERIFY(c.p->despacha([&] { c.p->ConferirPDVClick(); }));
    else if (comando == QLatin1String("ciclo"))
        c.p->tiqueDoEnvio();
    else if (comando == QLatin1String("vigia"))
        c.p->tiqueDaVigia();
    else
        QVERIFY(c.p->despacha([&] { teste::carga(*c.p, comando); }));

    QVERIFY(c.g.caixasErro.isEmpty());
    int k = 0;
    for (const QString &e : etapas) {
        const QString esperada = e.contains(QLatin1String("%1")) ? e.arg(QStringLiteral("127.0.0.1:") + b1) : e;
        while (k < c.g.etapas.size() && c.g.etapas[k] != esperada)
            ++k;
        QVERIFY2(k < c.g.etapas.size(), qPrintable(esperada + QStringLiteral(" in ") + c.g.etapas.join(QLatin1Char('\n'))));
    }
    QCOMPARE(c.g.etapa, QString());
}

// While a send cycle pumps messages, every command that uses the PDV
// connection or the register is refused with one line and changes nothing;
// the cycle finishes its work.
void TesteComandos::recusadosDuranteCiclo()
{
    Cenario c;
    const QString b1 = c.pdv(1, QStringLiteral("1"));
    const QString b2 = c.pdv(2, QStringLiteral("1"));
    const QString pasta = c.p->fila().pastaFila(QStringLiteral("CX1"));
    QDir().mkpath(pasta);
    const QString arquivo =
        pasta + QLatin1Char('/') + fila::compoeNome(QStringLiteral("EMPRESA"), QStringLiteral("A"), QStringLiteral("CODIGO"), QStringLiteral("1"));
    fila::gravaArquivo(arquivo, {QStringLiteral("CODIGO=1")});
    c.seleciona(2);

    bool feito = false;
    QString baseNoComando;
    c.g.aoBombear = [&] {
        if (feito || !c.p->ocupado())
            return;
        feito = true;
        baseNoComando = c.p->registro().basePDV().database();
        c.p->fila().selecionaEntrada(0);
        c.p->despacha([&] { c.p->BtnSincPDVS_CompletoClick(); });
        c.p->despacha([&] { teste::carga(*c.p, QStringLiteral("clientes")); });
        c.p->despacha([&] { teste::carga(*c.p, QStringLiteral("promocoes")); });
        c.p->despacha([&] { c.p->BtnEnviaComandoClick(); });
        c.p->despacha([&] { c.p->MenuItem1Click(); });
        QCOMPARE(c.p->registro().basePDV().database(), baseNoComando);
    };
    c.p->tiqueDoEnvio();

    QVERIFY(feito);
    QCOMPARE(c.g.eventos.filter(kRecusa).size(), 5);
    QVERIFY(!c.g.contem(Log::Eventos, QStringLiteral("pingar")));
    QVERIFY(c.cargas().isEmpty());
    QVERIFY(c.g.caixasErro.isEmpty() && c.g.mensagens.isEmpty());
    QCOMPARE(teste::conta(b1, QStringLiteral("EMPRESA")), 1);
    QCOMPARE(teste::conta(b2, QStringLiteral("EMPRESA")), 0);
    QVERIFY(!QFile::exists(arquivo));
    QVERIFY(c.timersLigados());

    // Once the cycle is over the same command runs.
    c.g.limpa();
    c.p->cargas().defineRespostaZerarProdutos(RespostaZerar::Nao);
    QVERIFY(c.p->despacha([&] { teste::carga(*c.p, QStringLiteral("clientes")); }));
    QVERIFY(!c.g.contem(Log::Eventos, kRecusa));
    QCOMPARE(c.cargas(), QStringList{QStringLiteral("CLIENTES")});
}

void TesteComandos::cargaTudoDoPrograma_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<bool>("enviado");
    QTest::newRow("alcancavel") << QStringLiteral("127.0.0.1") << true;
    QTest::newRow("sem-resposta-ao-ping") << QStringLiteral("cx2.invalid") << false;
}

// "carga tudo" without a window: the answer to the product question comes
// from the option; the message goes to standard output; a PDV that does not
// answer the ping ends the command with its error box.
void TesteComandos::cargaTudoDoPrograma()
{
    QFETCH(QString, ip);
    QFETCH(bool, enviado);
    if (!QFile::exists(teste::programa()))
        QSKIP("the program is not built in this build tree");
    Cenario c;
    teste::escreveIni(QStringLiteral("127.0.0.1:") + c.ret);
    c.pdv(1, QStringLiteral("1"));
    const QString b2 = c.pdv(2, QStringLiteral("1"), ip, enviado);
    teste::executa(c.ret, QStringLiteral("INSERT INTO CAD_TABELA_PRECOS (CODIGO, DESCRICAO) VALUES (1, 'VAREJO')"));
    c.p.reset();

    const teste::Execucao r = teste::rodaPrograma(
        {QStringLiteral("carga"), QStringLiteral("tudo"), QStringLiteral("--pdv"), QStringLiteral("2"),
         QStringLiteral("--zerar-produtos"), QStringLiteral("nao")});
    // An unreachable PDV is told in an error box (standard error): the
    // command did not do its work.
    QVERIFY2(r.terminou && r.codigo == (enviado ? 0 : 1), qPrintable(r.saida + r.erros));
    QCOMPARE(r.linhasSaida().contains(QStringLiteral("SINCRONISMO EFETUADO COM SUCESSO... PDV 2 - CX2")), enviado);
    QCOMPARE(r.linhasErros().contains(QStringLiteral("Falha ao pingar: cx2.invalid - PDV 2 - CX2. NENHUMA CARGA FOI FEITA.")),
             !enviado);
    QCOMPARE(c.col(2, QStringLiteral("ULT_SINC")) != QLatin1String("<null>"), enviado);
    QCOMPARE(c.col(2, QStringLiteral("ONLINE")), enviado ? QStringLiteral("1") : QStringLiteral("0"));
    if (enviado)
        QCOMPARE(teste::conta(b2, QStringLiteral("CAD_TABELA_PRECOS")), 1);
    else
        QVERIFY(r.saida.contains(QStringLiteral("Falha ao pingar: cx2.invalid")));
    QCOMPARE(c.col(1, QStringLiteral("ULT_SINC")), QStringLiteral("<null>"));
}

QTEST_GUILESS_MAIN(TesteComandos)
#include "test_comandos.moc"
