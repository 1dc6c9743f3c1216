// The main window under the offscreen platform: captions, start-up, logs,
// closing minimises; commands act on the PDV the operator chose, whatever the
// walks of the register did meanwhile; the window fits the screen; Qt's own
// buttons speak the regional settings' language; commands that would be
// refused look disabled.
#include "gui/gradepdv.h"
#include "gui/janela.h"
#include "app/motor.h"
#include "support/retaguarda.h"
#include "queue/arquivo.h"
#include "support/fixture.h"
#include "support/rede.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QGroupBox>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QSet>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryFile>
#include <QToolTip>
#include <QTranslator>
#include <QtTest>
#include <memory>

using namespace sinc;

namespace {

const QString kInicioCiclo = QStringLiteral(" - INICIO SINCRONISMO AUTOMÁTICO [ENVIO DE DADOS PARA OS PDVS]");

// A back office with three customers and three PDVs at 127.0.0.1, each with
// a database of its own: 1 "CAIXA 01", 2 "CAIXA 02", 3 "CAIXA 03".
struct LojaDeTres {
    QString ret;
    QString pdv[3];
    LojaDeTres()
    {
        teste::raiz();
        ret = teste::criaBanco(QStringLiteral("jan_ret"), QStringLiteral("retaguarda"));
        teste::escreveIni(QStringLiteral("127.0.0.1:") + ret);
        for (int i = 0; i < 3; ++i) {
            pdv[i] = teste::criaBanco(QStringLiteral("jan_pdv%1").arg(i + 1));
            teste::executa(ret, QStringLiteral("INSERT INTO CAD_PDV (CODIGO, NOME, IP, END_BASE) "
                                               "VALUES (%1, 'CAIXA 0%1', '127.0.0.1', '%2')")
                                    .arg(i + 1)
                                    .arg(pdv[i]));
        }
        for (int c = 1; c <= 3; ++c)
            teste::executa(ret, QStringLiteral("INSERT INTO CAD_CLIENTES (CODIGO, NOME) VALUES (%1, 'CLIENTE %1')").arg(c));
    }
    // Customers in each PDV, "1|0|0" style.
    QString clientes()
    {
        QStringList r;
        for (const QString &p : pdv)
            r << QString::number(teste::conta(p, QStringLiteral("CAD_CLIENTES")));
        return r.join(QLatin1Char('|'));
    }
};

// Closes every message box the window shows, with its default button, and
// keeps their texts: no test blocks on a box.
struct FechaCaixas {
    QStringList textos;
    QStringList botoes;   // the texts of the buttons of every box, joined by '|'
    QList<QMessageBox::StandardButton> padroes;   // the default button of every box
    QList<QMessageBox::StandardButton> respostas;   // given to the next boxes instead of their default
    QTimer timer;
    FechaCaixas()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto *m = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!m)
                return;
            textos << m->text();
            QStringList b;
            for (QAbstractButton *x : m->buttons())
                b << x->text();
            b.sort();
            botoes << b.join(QLatin1Char('|'));
            const QMessageBox::StandardButton padrao =
                m->defaultButton() ? m->standardButton(m->defaultButton()) : QMessageBox::Ok;
            padroes << padrao;
            if (respostas.isEmpty()) {
                m->done(padrao);
                return;
            }
            // A button the test chose is clicked, so the box says which.
            const QMessageBox::StandardButton r = respostas.takeFirst();
            if (QAbstractButton *botao = m->button(r))
                botao->click();
            else
                m->done(r);
        });
        timer.start(20);
    }
};

int ciclos(JanelaPrincipal &j)
{
    j.descarregaLogs();
    return j.RichEventos->toPlainText().count(kInicioCiclo);
}

// The window as the program opens it, with short timers (PDVs marked
// offline are pinged again at every watchdog tick), once its first
// watchdog pass has connected the back office and a send cycle has run.
std::unique_ptr<JanelaPrincipal> abreJanela(QScreen *tela = nullptr)
{
    Config c = Config::doAmbiente();
    c.timerBancoMs = 300;
    c.timerEnviaMs = 700;
    c.timer1Ms = 100;
    c.repingMs = 1;
    auto j = std::make_unique<JanelaPrincipal>(c);
    if (tela)
        j->setScreen(tela);
    j->inicia();
    [&] {
        QTRY_COMPARE_WITH_TIMEOUT(j->LBLCONEXAO->text(), QStringLiteral("CONECTADO NO BANCO DE DADOS LOCAL."), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(ciclos(*j) >= 1 && !j->principal().ocupado(), 30000);
        // The register the list shows is read again after the pass.
        QTRY_VERIFY_WITH_TIMEOUT(j->principal().registro().cadastro().active(), 30000);
    }();
    return j;
}

QPoint centroDaLinha(GradePDV *g, int linha)
{
    return g->visualRect(g->model()->index(linha, 1)).center();
}

// The operator clicks a row of the PDV list.
void clicaLinha(GradePDV *g, int linha)
{
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, centroDaLinha(g, linha));
}

// The operator right-clicks a row: the press selects it, then the window
// system asks for the context menu.
void clicaComODireito(GradePDV *g, int linha)
{
    const QPoint p = centroDaLinha(g, linha);
    QTest::mouseClick(g->viewport(), Qt::RightButton, {}, p);
    QContextMenuEvent ev(QContextMenuEvent::Mouse, p, g->viewport()->mapToGlobal(p));
    QApplication::sendEvent(g->viewport(), &ev);
}

QString codigoAtual(TFrmPrincipal &p)
{
    db::Query &t = p.registro().cadastro();
    return t.active() && !t.eof() ? t.field(QStringLiteral("CODIGO")).asString() : QStringLiteral("<nenhum>");
}

QScreen *tela(const QString &nome)
{
    for (QScreen *x : QGuiApplication::screens())
        if (x->name() == nome)
            return x;
    return nullptr;
}

// A file in a PDV's queue folder (or below it).
// The name of a change file for a table no PDV has: a queue entry, which
// fails when it is sent.
QString entrada(const QString &rotulo)
{
    return fila::compoeNome(QStringLiteral("TESTE_") + rotulo, QStringLiteral("A"), QStringLiteral("CODIGO"),
                            QStringLiteral("1"));
}

QString naFila(const QString &pdv, const QString &arquivo)
{
    const QString caminho = teste::raizAtual() + QStringLiteral("PDV/EXPORT/") + pdv + QLatin1Char('/') + arquivo;
    QDir().mkpath(QFileInfo(caminho).path());
    QFile f(caminho);
    if (f.open(QIODevice::WriteOnly))
        f.write("isto não é uma alteração\r\n");
    return caminho;
}

QStringList itens(QListWidget *l)
{
    QStringList r;
    for (int i = 0; i < l->count(); ++i)
        r << l->item(i)->text();
    return r;
}

// Rows of the PDV list in view, whole.
int linhasVisiveis(GradePDV *g) { return g->viewport()->height() / g->verticalHeader()->defaultSectionSize(); }

QAction *acao(QMenu *m, const QString &texto)
{
    for (QAction *a : m->actions())
        if (a->text() == texto)
            return a;
    return nullptr;
}

// What a data grid shows: its column titles, and each row's texts by title.
QList<QHash<QString, QString>> linhasDaGrade(QTableView *g, QStringList &titulos)
{
    QAbstractItemModel *m = g->model();
    titulos.clear();
    for (int c = 0; c < m->columnCount(); ++c)
        titulos << m->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    QList<QHash<QString, QString>> r;
    for (int l = 0; l < m->rowCount(); ++l) {
        QHash<QString, QString> linha;
        for (int c = 0; c < m->columnCount(); ++c)
            linha.insert(titulos[c], m->index(l, c).data().toString());
        r << linha;
    }
    return r;
}

} // namespace

class TesteJanela : public QObject {
    Q_OBJECT
private slots:
    void legendas();
    void avisosNaJanela_data();
    void avisosNaJanela();
    void modoAutomaticoNoSeletor();
    void logsNaJanela();
    void logsLimitadosNaTela_data();
    void logsLimitadosNaTela();
    void fecharMinimiza();
    void finalizarEncerra();
    void comandoNoPDVEscolhido_data();
    void comandoNoPDVEscolhido();
    void conferirPDVDoMenu();
    void cargaPelosBotoes_data();
    void cargaPelosBotoes();
    void caminhadasDevolvemOPDVEscolhido_data();
    void caminhadasDevolvemOPDVEscolhido();
    void cabeNaTela_data();
    void cabeNaTela();
    void caixasNaLinguaDoOperador();
    void comandosApagadosDuranteOperacao();
    void colunasInteiras();
    void dadosExternosDuranteCarga();
    void gradesDaCargaNoTrabalhador();
    void vistaDaFilaDoPdvEscolhido();
    void arquivoQueFalhouNaVista();
    void listaParadaDuranteCaminhadas_data();
    void listaParadaDuranteCaminhadas();
    void motivoDoVermelho();
};

static QStringList textos(QWidget *w)
{
    QStringList r;
    for (auto *b : w->findChildren<QGroupBox *>())
        r << b->title();
    for (auto *b : w->findChildren<QAbstractButton *>())
        r << b->text();
    for (auto *l : w->findChildren<QLabel *>())
        r << l->text();
    for (auto *t : w->findChildren<QTabWidget *>())
        for (int i = 0; i < t->count(); ++i)
            r << t->tabText(i);
    return r;
}

void TesteJanela::legendas()
{
    const QString raiz = teste::raiz();
    teste::escreveIni(QStringLiteral("127.0.0.1:/dados/x.fdb"));
    JanelaPrincipal j;
    j.inicia();
    QCOMPARE(j.windowTitle(), QStringLiteral("Sincronizador dos dados - Envia | 10/09/2023"));
    const QStringList t = textos(&j);
    for (const char *c : {"Lista dos PDVs Cadastrados",
                          "&Editar Dados (Clique para editar, cadastrar ou excluir PDVs)",
                          "Sistema de Sincronismo Automático", "0 - Ativado", "1 - Desativado",
                          "Situação dos Timers", "Banco de dados", "Enviar dados para PDVs", "Dados da Conexao",
                          "AGUARDANDO CONECTAR NO BANCO DE DADOS LOCAL...", "Finalizar Programa",
                          "Enviar Tudo (PDV Selecionado)", "Enviar Clientes (PDV Selecionado)",
                          "Enviar Produtos (PDV Selecionado)", "Enviar Promocões (PDV Selecionado)",
                          "Cadastros Pendentes para o PDV Selecionado:", "Enviar Comando",
                          "Envio dos cadastros da retaguarda para os PDVs", "Recebimento dos dados dos PDVs",
                          "Log", "Dados - Entrada", "Dados - Externos", "Erros", "Progresso"})
        QVERIFY2(t.contains(QString::fromUtf8(c)), c);
    // The program starts in automatic mode, whether the back office answers or not.
    QVERIFY(j.GroupAuto0->isChecked());
    QCOMPARE(j.LBLBANCOGEN->text(), QStringLiteral("BANCO DE DADOS DA RETAGUARDA: 127.0.0.1:/dados/x.fdb [")
                                        + QDir::toNativeSeparators(raiz + QStringLiteral("01.INI")) + "]");
    QStringList menu;
    for (QAction *a : j.PopupMenu2->actions())
        menu << (a->isSeparator() ? QStringLiteral("-") : a->text());
    QCOMPARE(menu, (QStringList{"1 - Ligar Banco de Dados", "2 - Teste de Conexão (Ping)", "-", "3 - Carga Empresa",
                                "5 - Carga de Clientes", "6 - Carga de Produtos", "7 - Carga de Estoque",
                                "9 - Carga de Funcionarios", "10 - Carga de Cond. Pgto.", "11 - Carga de Usuários",
                                "15 - Carga de Tabelas de Preços", "16 - Carga de Promoções",
                                "17 - Carga de Composições dos Produtos", "-", "18 - Carga Tabela IBPT", "-",
                                "Conferir PDV"}));
    QCOMPARE(j.PopupMenu4->actions().first()->text(), QStringLiteral("Excluir arquivo da fila"));
    j.descarregaLogs();
    QVERIFY(j.RichEventos->toPlainText().contains(QStringLiteral("SUCESSO ao pingar: 127.0.0.1")));
}

namespace {

// What the program tells the operator, and the widget of the window that
// shows it: its text (empty: not looked at) and a colour of its palette.
struct Aviso {
    const char *nome;
    std::function<void(JanelaPrincipal &)> conta;
    QLabel *JanelaPrincipal::*rotulo;
    QString texto;
    QPalette::ColorRole papel;
    QColor cor;
};

const QList<Aviso> &avisos()
{
    const QColor azul(0, 0, 255), verde(0, 128, 0), vermelho(255, 0, 0), marinho(0, 0, 128), preto(0, 0, 0);
    static const QList<Aviso> a = {
        {"retaguarda localizada", [](JanelaPrincipal &j) { j.retaguardaLocalizada(QStringLiteral("BANCO X")); },
         &JanelaPrincipal::LBLBANCOGEN, QStringLiteral("BANCO X"), QPalette::WindowText, preto},
        {"retaguarda conectada", [](JanelaPrincipal &j) { j.retaguardaConectada(); }, &JanelaPrincipal::LBLCONEXAO,
         QStringLiteral("CONECTADO NO BANCO DE DADOS LOCAL."), QPalette::WindowText, azul},
        {"progresso", [](JanelaPrincipal &j) { j.progresso(QStringLiteral("SINCRONIZANDO CLIENTES."), 10, 4); },
         &JanelaPrincipal::Label1, QStringLiteral("SINCRONIZANDO CLIENTES."), QPalette::WindowText, marinho},
        {"vigia ligada", [](JanelaPrincipal &j) { j.estadoDaVigia(true); }, &JanelaPrincipal::Panelbanco, {},
         QPalette::Window, verde},
        {"vigia desligada", [](JanelaPrincipal &j) { j.estadoDaVigia(true); j.estadoDaVigia(false); }, &JanelaPrincipal::Panelbanco, {},
         QPalette::Window, vermelho},
        {"envio ligado", [](JanelaPrincipal &j) { j.estadoDoEnvio(true); }, &JanelaPrincipal::PanelEnvia, {},
         QPalette::Window, verde},
        {"envio desligado", [](JanelaPrincipal &j) { j.estadoDoEnvio(true); j.estadoDoEnvio(false); }, &JanelaPrincipal::PanelEnvia, {},
         QPalette::Window, vermelho},
    };
    return a;
}

} // namespace

void TesteJanela::avisosNaJanela_data()
{
    QTest::addColumn<int>("i");
    for (int i = 0; i < avisos().size(); ++i)
        QTest::newRow(avisos()[i].nome) << i;
}

// Each thing the program tells lands in its own widget, in its colour; the
// gauge follows the progress.
void TesteJanela::avisosNaJanela()
{
    QFETCH(int, i);
    const Aviso &a = avisos()[i];
    teste::raiz();
    JanelaPrincipal j;
    a.conta(j);
    QLabel *l = j.*a.rotulo;
    if (!a.texto.isEmpty())
        QCOMPARE(l->text(), a.texto);
    QCOMPARE(l->palette().color(a.papel), a.cor);
    if (l == j.Label1) {
        QCOMPARE(j.Gauge1->maximum(), 10);
        QCOMPARE(j.Gauge1->value(), 4);
    }
}

// Automatic mode told on or off moves the selector; that is no choice of the
// operator's, so no timer is switched.
void TesteJanela::modoAutomaticoNoSeletor()
{
    teste::raiz();
    JanelaPrincipal j;
    j.modoAutomatico(true);
    QVERIFY(j.GroupAuto0->isChecked());
    QVERIFY(!j.principal().vigiaLigada() && !j.principal().envioLigado());
    j.modoAutomatico(false);
    QVERIFY(j.GroupAuto1->isChecked());
}

// Lines put on top and added at the bottom of the text boxes; typed text counts.
void TesteJanela::logsNaJanela()
{
    teste::raiz();
    JanelaPrincipal j;
    j.logFim(Log::Eventos, QStringLiteral("b"));
    j.logTopo(Log::Eventos, QStringLiteral("a"));
    j.logFim(Log::Eventos, QStringLiteral("c"));
    QCOMPARE(j.logLinhas(Log::Eventos), 3);   // lines not yet shown count too
    j.descarregaLogs();
    QCOMPARE(j.RichEventos->toPlainText(), QStringLiteral("a\nb\nc"));
    QCOMPARE(j.logLinhas(Log::Eventos), 3);
    j.logTopo(Log::Eventos, QStringLiteral("1"));
    j.logFim(Log::Eventos, QStringLiteral("d"));
    j.logTopo(Log::Eventos, QStringLiteral("0"));
    QTRY_COMPARE(j.RichEventos->toPlainText(), QStringLiteral("0\n1\na\nb\nc\nd"));
    j.logLimpa(Log::Eventos);
    j.RichEventos->appendPlainText(QStringLiteral("digitado"));
    QCOMPARE(j.logLinhas(Log::Eventos), 1);
    j.logLimpa(Log::Eventos);
    QCOMPARE(j.logLinhas(Log::Eventos), 0);
    j.logTopo(Log::Erros, QStringLiteral("x"));
    j.descarregaLogs();
    QCOMPARE(j.Richerros->toPlainText(), QStringLiteral("x"));
    QVERIFY(!j.RichEventos->isReadOnly());
}

void TesteJanela::logsLimitadosNaTela_data()
{
    QTest::addColumn<int>("log");
    QTest::addColumn<int>("linhas");
    QTest::addColumn<bool>("alterna");   // lines on top and at the bottom, in turn
    const int eventos = JanelaPrincipal::kLinhasNaTela[0], erros = JanelaPrincipal::kLinhasNaTela[1];
    QTest::newRow("erros no limite") << int(Log::Erros) << erros << false;
    QTest::newRow("erros uma acima") << int(Log::Erros) << erros + 1 << false;
    QTest::newRow("erros tres vezes o limite") << int(Log::Erros) << 3 * erros << false;
    QTest::newRow("erros no topo e no fim") << int(Log::Erros) << 2 * erros << true;
    QTest::newRow("eventos no topo e no fim") << int(Log::Eventos) << eventos + 7 << true;
}

// Above its bound a log loses its oldest lines, whichever end they are at,
// and says once where they are.
void TesteJanela::logsLimitadosNaTela()
{
    QFETCH(int, log);
    QFETCH(int, linhas);
    QFETCH(bool, alterna);
    teste::raiz();
    JanelaPrincipal j;
    const Log l = Log(log);
    for (int i = 0; i < linhas; ++i) {
        const QString linha = QStringLiteral("L%1").arg(i);
        if (alterna && i % 2)
            j.logFim(l, linha);
        else
            j.logTopo(l, linha);
        if (i % 37 == 0)
            j.descarregaLogs();
    }
    j.descarregaLogs();
    QPlainTextEdit *t = l == Log::Eventos ? j.RichEventos : j.Richerros;
    const QStringList mostradas = t->toPlainText().split(QLatin1Char('\n'));
    const int maximo = JanelaPrincipal::kLinhasNaTela[log];
    const QStringList avisos = mostradas.filter(QStringLiteral("AS LINHAS MAIS ANTIGAS DESTE LOG"));
    QCOMPARE(avisos.size(), linhas > maximo ? 1 : 0);
    if (linhas > maximo)
        QVERIFY(avisos.first().endsWith(QDir::toNativeSeparators(j.principal().arquivoDeLog().pasta())));
    QVERIFY(mostradas.size() <= maximo + 1);
    // The lines kept are the newest ones, every one of them.
    QList<int> guardadas;
    for (const QString &m : mostradas)
        if (m.startsWith(QLatin1Char('L')))
            guardadas << m.mid(1).toInt();
    std::sort(guardadas.begin(), guardadas.end());
    QVERIFY(!guardadas.isEmpty());
    QCOMPARE(guardadas.last(), linhas - 1);
    QCOMPARE(guardadas.first(), linhas - int(guardadas.size()));
    QVERIFY(guardadas.size() >= (linhas > maximo ? maximo * 8 / 10 : linhas));
}

void TesteJanela::fecharMinimiza()
{
    teste::raiz();
    JanelaPrincipal j;
    j.show();
    QVERIFY(!j.close());
    QVERIFY(j.isMinimized() || j.windowState().testFlag(Qt::WindowMinimized));
}

// "Finalizar Programa" ends the message loop even though closing the window
// only minimises it (a plain quit would ask the window to close and give up).
void TesteJanela::finalizarEncerra()
{
    teste::raiz();
    JanelaPrincipal j;
    j.show();
    QTimer::singleShot(0, j.BitBtn4, &QPushButton::click);
    // A guard against a loop that never ends, gone with the test (a pending
    // single shot would end an event loop of a later test).
    QTimer guarda;
    guarda.setSingleShot(true);
    QObject::connect(&guarda, &QTimer::timeout, qApp, [] { QCoreApplication::exit(7); });
    guarda.start(5000);
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(j.isVisible());
}

// A command acts on the PDV the operator chose, also when send cycles ran
// since: a button pressed after the cycles, and a context-menu command
// chosen from a menu left open across them. Before any choice the walks
// come back to the first row, where opening the register left it.
void TesteJanela::comandoNoPDVEscolhido_data()
{
    QTest::addColumn<bool>("menu");
    QTest::newRow("botão após ciclos") << false;
    QTest::newRow("menu aberto durante ciclos") << true;
}

void TesteJanela::comandoNoPDVEscolhido()
{
    QFETCH(bool, menu);
    LojaDeTres loja;
    FechaCaixas caixas;
    const auto j = abreJanela();
    QVERIFY(!QTest::currentTestFailed());
    TFrmPrincipal &p = j->principal();
    QCOMPARE(codigoAtual(p), QStringLiteral("1"));   // where the walks leave the register

    if (menu) {
        clicaComODireito(j->DBGrid1, 1);
        QVERIFY(j->PopupMenu2->isVisible());
    } else {
        clicaLinha(j->DBGrid1, 1);
        QCOMPARE(codigoAtual(p), QStringLiteral("2"));
    }
    const int antes = ciclos(*j);
    QTRY_VERIFY_WITH_TIMEOUT(ciclos(*j) >= antes + 2 && !p.ocupado(), 30000);

    if (menu) {
        QVERIFY(j->PopupMenu2->isVisible());
        QAction *a = acao(j->PopupMenu2, QStringLiteral("5 - Carga de Clientes"));
        QVERIFY(a && a->isEnabled());
        QTest::mouseClick(j->PopupMenu2, Qt::LeftButton, {}, j->PopupMenu2->actionGeometry(a).center());
    } else {
        QVERIFY(j->BtnSincPDVS_Completo1->isEnabled());
        QTest::mouseClick(j->BtnSincPDVS_Completo1, Qt::LeftButton);
    }
    // The load runs on the PDV's worker: the window goes on meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(!j->PopupMenu2->isVisible(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(loja.clientes(), QStringLiteral("0|3|0"), 30000);
    QCOMPARE(codigoAtual(p), QStringLiteral("2"));
    QVERIFY2(caixas.textos.isEmpty(), qPrintable(caixas.textos.join(QLatin1Char('\n'))));
}

// "Conferir PDV" checks the PDV whose row was right-clicked (not the
// register's current row), shows the counts per table in a box and offers
// the repair with a question; answered No (the default), nothing is queued.
void TesteJanela::conferirPDVDoMenu()
{
    LojaDeTres loja;
    FechaCaixas caixas;
    const auto j = abreJanela();
    QVERIFY(!QTest::currentTestFailed());
    TFrmPrincipal &p = j->principal();
    clicaLinha(j->DBGrid1, 2);
    QCOMPARE(codigoAtual(p), QStringLiteral("3"));

    clicaComODireito(j->DBGrid1, 0);
    QVERIFY(j->PopupMenu2->isVisible());
    QAction *a = acao(j->PopupMenu2, QStringLiteral("Conferir PDV"));
    QVERIFY(a && a->isEnabled());
    QTest::mouseClick(j->PopupMenu2, Qt::LeftButton, {}, j->PopupMenu2->actionGeometry(a).center());
    QTRY_VERIFY_WITH_TIMEOUT(!caixas.textos.isEmpty() && !p.ocupado(), 60000);
    const QString texto = caixas.textos.first();
    QVERIFY2(texto.contains(QStringLiteral("CONFERÊNCIA DO PDV 1 - CAIXA 01"))
                 && texto.contains(QStringLiteral("CAD_CLIENTES: 3 faltando, 0 sobrando, 0 diferentes, 0 na fila"))
                 && texto.contains(QStringLiteral("CAD_PRODUTOS: 0 faltando")) && texto.contains(QStringLiteral("Corrigir")),
             qPrintable(texto));
    QCOMPARE(caixas.botoes.first().count(QLatin1Char('|')), 1);   // a question: Yes or No
    QCOMPARE(QDir(teste::raizAtual() + QStringLiteral("PDV/EXPORT/CAIXA 01")).entryList(QDir::Files), QStringList());
    QCOMPARE(loja.clientes(), QStringLiteral("0|0|0"));
}

enum class Caminhada { CicloDeEnvio, PrimeiraPassada, NovaTentativaDePing, PassadaDePing };
Q_DECLARE_METATYPE(Caminhada)

// Every walk of the register ends with the operator's row current again,
// in the register and in the list; the line shows the walk reached the last
// row (CAIXA 03, marked offline before it).
void TesteJanela::cargaPelosBotoes_data()
{
    QTest::addColumn<bool>("tudo");            // "Enviar Tudo", else "Enviar Clientes"
    QTest::addColumn<QString>("ip");           // of CAIXA 01
    QTest::addColumn<QStringList>("caixas");   // the boxes shown, in order
    QTest::addColumn<QString>("clientes");
    QTest::newRow("enviar clientes") << false << QStringLiteral("127.0.0.1") << QStringList{} << QStringLiteral("3|0|0");
    QTest::newRow("enviar tudo")
        << true << QStringLiteral("127.0.0.1")
        << QStringList{QStringLiteral("Zerar todo cadastro de produtos antes da sincronia? PDV 1 - CAIXA 01"),
                       QStringLiteral("SINCRONISMO EFETUADO COM SUCESSO... PDV 1 - CAIXA 01")}
        << QStringLiteral("3|0|0");
    QTest::newRow("enviar tudo sem resposta ao ping")
        << true << QStringLiteral("cx1.invalid")
        << QStringList{QStringLiteral("Falha ao pingar: cx1.invalid - PDV 1 - CAIXA 01. NENHUMA CARGA FOI FEITA.")}
        << QStringLiteral("0|0|0");
}

// A load from the send tab's buttons: its boxes name the PDV; when it ends
// automatic mode is on again (the selector on "0 - Ativado") and the
// progress label is empty.
void TesteJanela::cargaPelosBotoes()
{
    QFETCH(bool, tudo);
    QFETCH(QString, ip);
    QFETCH(QStringList, caixas);
    QFETCH(QString, clientes);
    LojaDeTres loja;
    teste::executa(loja.ret, QStringLiteral("UPDATE CAD_PDV SET IP = '%1' WHERE CODIGO = 1").arg(ip));
    FechaCaixas fecha;
    const auto j = abreJanela();
    QVERIFY(!QTest::currentTestFailed());
    QTRY_VERIFY(j->GroupAuto0->isChecked());
    clicaLinha(j->DBGrid1, 0);
    QCOMPARE(codigoAtual(j->principal()), QStringLiteral("1"));

    QTest::mouseClick(tudo ? j->BtnSincPDVS_Completo : j->BtnSincPDVS_Completo1, Qt::LeftButton);

    // The load runs on the PDV's worker; the window shows its boxes and
    // its progress as they come.
    QTRY_COMPARE_WITH_TIMEOUT(fecha.textos.size(), caixas.size(), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!j->principal().motor()->ocupado(QStringLiteral("1")), 60000);
    QCOMPARE(fecha.textos, caixas);
    QCOMPARE(loja.clientes(), clientes);
    QTRY_VERIFY(j->Label1->text().isEmpty());
    QCOMPARE(j->Gauge1->maximum(), 100);   // not busy
    QTRY_VERIFY_WITH_TIMEOUT(j->GroupAuto0->isChecked() && j->principal().envioLigado(), 30000);
}

void TesteJanela::caminhadasDevolvemOPDVEscolhido_data()
{
    QTest::addColumn<Caminhada>("caminhada");
    QTest::addColumn<QString>("linha");
    QTest::newRow("ciclo de envio") << Caminhada::CicloDeEnvio
                                    << QStringLiteral("TENTATIVA DE SINCRONISMO AUTOMÁTICO FALHOU (OFF LINE). CAIXA 03");
    QTest::newRow("primeira passada do vigia") << Caminhada::PrimeiraPassada << QStringLiteral("Conectado a: ");
    QTest::newRow("nova tentativa de ping") << Caminhada::NovaTentativaDePing
                                            << QStringLiteral("SUCESSO ao pingar: 127.0.0.1");
    QTest::newRow("passada de ping") << Caminhada::PassadaDePing << QStringLiteral("SUCESSO ao pingar: 127.0.0.1");
}

void TesteJanela::caminhadasDevolvemOPDVEscolhido()
{
    QFETCH(Caminhada, caminhada);
    QFETCH(QString, linha);
    LojaDeTres loja;
    FechaCaixas caixas;
    const auto j = abreJanela();
    QVERIFY(!QTest::currentTestFailed());
    TFrmPrincipal &p = j->principal();
    p.setGroupAuto(AutoDesativado);   // the test runs the walk itself
    teste::executa(loja.ret, QStringLiteral("UPDATE CAD_PDV SET ONLINE = 0 WHERE CODIGO = 3"));
    p.LigarBancodeDados1Click();      // the register read again
    clicaLinha(j->DBGrid1, 1);
    QCOMPARE(codigoAtual(p), QStringLiteral("2"));
    j->logLimpa(Log::Eventos);

    switch (caminhada) {
    case Caminhada::CicloDeEnvio:
        p.TIMER_ENVIATimer();
        break;
    case Caminhada::PrimeiraPassada:
        p.retaguarda().disconnect();
        p.TimerBancoTimer();
        break;
    case Caminhada::NovaTentativaDePing:
        QTest::qWait(5);   // past the re-ping interval of the test's window
        p.TimerBancoTimer();
        break;
    case Caminhada::PassadaDePing:
        p.registro().passaPing(false);
        break;
    }
    j->descarregaLogs();
    QVERIFY2(j->RichEventos->toPlainText().contains(linha), qPrintable(j->RichEventos->toPlainText()));
    QCOMPARE(codigoAtual(p), QStringLiteral("2"));
    QCOMPARE(j->DBGrid1->currentIndex().row(), 1);
    QVERIFY2(caixas.textos.isEmpty(), qPrintable(caixas.textos.join(QLatin1Char('\n'))));
}

// The window opens no larger than the screen's available area, the log band
// giving way; where its usual size (1196 x 823) fits, it is that size.
void TesteJanela::cabeNaTela_data()
{
    QTest::addColumn<QString>("tela");
    QTest::newRow("1366x768") << QStringLiteral("loja");
    QTest::newRow("1920x1080") << QStringLiteral("grande");
}

void TesteJanela::cabeNaTela()
{
    QFETCH(QString, tela);
    QScreen *s = nullptr;
    for (QScreen *x : QGuiApplication::screens())
        if (x->name() == tela)
            s = x;
    if (!s)
        QSKIP("runs on the offscreen screens set up by this test's main()");
    teste::raiz();
    JanelaPrincipal j;
    j.setScreen(s);
    j.inicia();
    QVERIFY(QTest::qWaitForWindowExposed(&j));
    const QRect area = s->availableGeometry();
    if (area.height() >= 823 + 40) {
        QCOMPARE(j.size(), QSize(1196, 823));
        return;
    }
    QTRY_VERIFY2(area.contains(j.frameGeometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                 .arg(j.frameGeometry().x())
                                                                 .arg(j.frameGeometry().y())
                                                                 .arg(j.frameGeometry().width())
                                                                 .arg(j.frameGeometry().height())));
    QCOMPARE(j.width(), 1196);
    // Ten rows of the PDV list in view, six lines of the log; the gauge is on screen.
    QVERIFY2(linhasVisiveis(j.DBGrid1) >= 10, qPrintable(QString::number(linhasVisiveis(j.DBGrid1))));
    QVERIFY(j.RichEventos->viewport()->height() >= 6 * QFontMetrics(j.RichEventos->font()).lineSpacing());
    const QPoint gauge = j.Gauge1->mapTo(&j, QPoint(0, j.Gauge1->height()));
    QVERIFY(gauge.y() <= j.height());
}

// Qt's own buttons speak the regional settings' language.
void TesteJanela::caixasNaLinguaDoOperador()
{
    teste::raiz();
    JanelaPrincipal j;
    FechaCaixas caixas;
    const std::unique_ptr<QTranslator> t(instalaTraducoesDoQt(QLocale(QLocale::Portuguese, QLocale::Brazil)));
    QVERIFY2(t, "no qtbase_pt_BR.qm (Debian package qt6-translations-l10n)");
    j.pergunta(QStringLiteral("Zerar todo cadastro de produtos antes da sincronia? "), QStringLiteral("Resposta Requerida"),
               false);
    j.mensagem(QStringLiteral("SINCRONISMO EFETUADO COM SUCESSO..."));
    QCOMPARE(caixas.botoes, (QStringList{QStringLiteral("&Não|&Sim"), QStringLiteral("OK")}));
}

// While an operation runs, the commands it would refuse are greyed out; a
// click that comes before that is refused at the mouse and in the log.
void TesteJanela::comandosApagadosDuranteOperacao()
{
    teste::raiz();
    JanelaPrincipal j;
    j.show();
    QList<QAction *> acoes;
    for (QMenu *m : {j.PopupMenu2, j.PopupMenu4})
        for (QAction *a : m->actions())
            if (!a->isSeparator())
                acoes << a;
    const QList<QWidget *> botoes = {j.BtnEditar, j.BtnSincPDVS_Completo, j.BtnSincPDVS_Completo1,
                                     j.BtnSincPDVS_Completo2, j.BtnSincPDVS_Completo3, j.BtnEnviaComando};
    auto ligados = [&] {
        int n = 0;
        for (QAction *a : acoes)
            n += a->isEnabled();
        for (QWidget *b : botoes)
            n += b->isEnabled();
        return n;
    };
    const int todos = int(acoes.size() + botoes.size());
    QCOMPARE(ligados(), todos);
    {
        const Ocupacao::Guarda operacao(j.principal().ocupacao());
        QTest::mouseClick(j.BtnSincPDVS_Completo1, Qt::LeftButton);
        QVERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), Ocupacao::textoRecusa());
        j.descarregaLogs();
        QVERIFY(j.RichEventos->toPlainText().contains(Ocupacao::textoRecusa()));
        QTRY_COMPARE(ligados(), 0);
        // Red captions too look disabled.
        QVERIFY(j.BtnSincPDVS_Completo1->palette().color(QPalette::Disabled, QPalette::ButtonText)
                != QColor(255, 0, 0));
    }
    QCOMPARE(ligados(), todos);
}

// Titles and values of the PDV list show whole; NOME keeps at least its
// width of 250 pixels; a scroll bar reaches what does not fit.
void TesteJanela::colunasInteiras()
{
    LojaDeTres loja;
    FechaCaixas caixas;
    const auto j = abreJanela();
    QVERIFY(!QTest::currentTestFailed());
    GradePDV *g = j->DBGrid1;
    QAbstractItemView *v = g;
    QStringList cortadas;
    int total = 0;
    for (int c = 0; c < g->model()->columnCount(); ++c) {
        const int w = g->columnWidth(c);
        total += w;
        if (w < v->sizeHintForColumn(c) || w < g->horizontalHeader()->sectionSizeHint(c))
            cortadas << g->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    }
    QVERIFY2(cortadas.isEmpty(), qPrintable(cortadas.join(QStringLiteral(", "))));
    QVERIFY(g->columnWidth(j->principal().registro().cadastro().fieldIndex(QStringLiteral("NOME"))) >= 250);
    if (total > g->viewport()->width())
        QVERIFY(g->horizontalScrollBar()->maximum() > 0);
}

// During a load the "Dados - Externos" grid follows the PDV table: it shows
// the rows handed to it under the PDV's columns; the progress label is navy.
void TesteJanela::dadosExternosDuranteCarga()
{
    LojaDeTres loja;
    FechaCaixas caixas;
    const auto j = abreJanela();
    QVERIFY(!QTest::currentTestFailed());
    j->principal().setGroupAuto(AutoDesativado);
    clicaLinha(j->DBGrid1, 0);
    int visto = 0;
    // The load pumps messages: what the grid shows while it runs.
    QTimer olha;
    QObject::connect(&olha, &QTimer::timeout, [&] {
        if (j->principal().ocupado())
            visto = std::max(visto, j->DBGrid3->model()->rowCount());
    });
    olha.start(0);
    j->principal().cargas().defineIntervaloBombeio(0);
    // The grid is the window's core's: it follows a load run there (the
    // buttons run theirs on the PDV's worker).
    QTRY_VERIFY_WITH_TIMEOUT(j->principal().motor()->ocioso(), 30000);
    j->principal().despacha([&] { teste::carga(j->principal(), QStringLiteral("clientes")); });
    olha.stop();
    QCOMPARE(loja.clientes(), QStringLiteral("3|0|0"));
    QVERIFY(visto >= 1);
    QAbstractItemModel *m = j->DBGrid3->model();
    QTRY_COMPARE(m->rowCount(), 3);
    QStringList titulos;
    for (int c = 0; c < m->columnCount(); ++c)
        titulos << m->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    const int nome = int(titulos.indexOf(QStringLiteral("NOME")));
    QVERIFY2(titulos.startsWith(QStringLiteral("BKP_CODIGO")) && nome > 0, qPrintable(titulos.join(QLatin1Char(','))));
    QCOMPARE(m->index(2, nome).data().toString(), QStringLiteral("CLIENTE 3"));
    QCOMPARE(j->Label1->palette().color(QPalette::WindowText), QColor(0, 0, 128));
    QVERIFY(caixas.textos.isEmpty());
}

// A load the window starts for a PDV runs on that PDV's worker: the grids
// show the source rows ("Dados - Entrada") and the rows handed to the PDV
// table under the PDV's column names ("Dados - Externos"), the latest ones,
// and keep them when it ends; the window core's own statement replaces them.
void TesteJanela::gradesDaCargaNoTrabalhador()
{
    LojaDeTres loja;
    teste::executa(loja.ret, QStringLiteral("EXECUTE BLOCK AS DECLARE I INTEGER = 4; BEGIN WHILE (I <= 400) DO BEGIN "
                                            "INSERT INTO CAD_CLIENTES (CODIGO, NOME, MUNICIPIO) VALUES "
                                            "(:I, 'CLIENTE ' || (1000 - :I), 'CIDADE ' || MOD(:I, 7)); "
                                            "I = I + 1; END END"));
    QHash<QString, QStringList> naRetaguarda;   // CODIGO: NOME, MUNICIPIO
    QString ultimo;                             // the last row the load reads
    for (const QStringList &r :
         teste::registros(loja.ret, QStringLiteral("SELECT CODIGO, NOME, MUNICIPIO FROM CAD_CLIENTES"))) {
        naRetaguarda.insert(r[0], {r[1], r[2] == QLatin1String("<null>") ? QString() : r[2]});
        ultimo = r[0];
    }
    QCOMPARE(naRetaguarda.size(), 400);
    FechaCaixas caixas;
    const auto j = abreJanela();
    QVERIFY(!QTest::currentTestFailed());
    TFrmPrincipal &p = j->principal();
    p.setGroupAuto(AutoDesativado);
    clicaLinha(j->DBGrid1, 0);
    QTest::mouseClick(j->BtnSincPDVS_Completo1, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(p.motor()->ocupado(QStringLiteral("1")), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!p.motor()->ocupado(QStringLiteral("1")), 60000);
    QCOMPARE(loja.clientes(), QStringLiteral("400|0|0"));
    QVERIFY2(caixas.textos.isEmpty(), qPrintable(caixas.textos.join(QLatin1Char('\n'))));

    QStringList deEntrada, externos;
    const QList<QHash<QString, QString>> entrada = linhasDaGrade(j->DBGrid2, deEntrada);
    const QList<QHash<QString, QString>> noPdv = linhasDaGrade(j->DBGrid3, externos);
    for (const QString &c : {QStringLiteral("CODIGO"), QStringLiteral("NOME"), QStringLiteral("MUNICIPIO")}) {
        QVERIFY2(deEntrada.contains(c), qPrintable(deEntrada.join(QLatin1Char(','))));
        QVERIFY2(externos.contains(c), qPrintable(externos.join(QLatin1Char(','))));
    }
    QVERIFY2(!deEntrada.contains(QStringLiteral("BKP_CODIGO")), qPrintable(deEntrada.join(QLatin1Char(','))));
    QVERIFY2(externos.startsWith(QStringLiteral("BKP_CODIGO")), qPrintable(externos.join(QLatin1Char(','))));
    // The latest few hundred rows, the last one read among them, in both
    // grids alike.
    QVERIFY2(noPdv.size() >= 200 && noPdv.size() <= 400, qPrintable(QString::number(noPdv.size())));
    QCOMPARE(entrada.size(), noPdv.size());
    QSet<QString> codigos;
    for (int i = 0; i < noPdv.size(); ++i) {
        const QHash<QString, QString> &e = entrada[i], &x = noPdv[i];
        const QString codigo = x.value(QStringLiteral("CODIGO"));
        QVERIFY2(naRetaguarda.contains(codigo) && !codigos.contains(codigo), qPrintable(codigo));
        codigos.insert(codigo);
        const QStringList &r = naRetaguarda[codigo];
        QCOMPARE(x.value(QStringLiteral("BKP_CODIGO")), codigo);
        QCOMPARE(x.value(QStringLiteral("NOME")), r[0]);
        QCOMPARE(x.value(QStringLiteral("MUNICIPIO")), r[1]);
        QCOMPARE(e.value(QStringLiteral("CODIGO")), codigo);
        QCOMPARE(e.value(QStringLiteral("NOME")), r[0]);
        QCOMPARE(e.value(QStringLiteral("MUNICIPIO")), r[1]);
    }
    QCOMPARE(noPdv.last().value(QStringLiteral("CODIGO")), ultimo);

    // A statement of the window's own core: the grids follow its queries.
    p.despacha([&] { p.cargas().execsql({QStringLiteral("SELECT CODIGO FROM CAD_PDV")}, ModoSql::Abrir); });
    QTRY_COMPARE(j->DBGrid2->model()->rowCount(), 3);
    QCOMPARE(j->DBGrid2->model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("CODIGO"));
    QTRY_COMPARE(j->DBGrid3->model()->rowCount(), 0);
}

// The queue view shows the queue of the PDV chosen in the list, by mouse or
// by keyboard, and the send cycle's walk over the others does not replace it.
void TesteJanela::vistaDaFilaDoPdvEscolhido()
{
    LojaDeTres loja;
    FechaCaixas caixas;
    const auto j = abreJanela();
    QVERIFY(!QTest::currentTestFailed());
    TFrmPrincipal &p = j->principal();
    p.setGroupAuto(AutoDesativado);
    // Offline PDVs keep their files: the cycle only says they are offline.
    teste::executa(loja.ret, QStringLiteral("UPDATE CAD_PDV SET ONLINE = 0 WHERE CODIGO IN (2, 3)"));
    p.LigarBancodeDados1Click();
    naFila(QStringLiteral("CAIXA 02"), entrada(QStringLiteral("A")));
    naFila(QStringLiteral("CAIXA 03"), entrada(QStringLiteral("B")));
    naFila(QStringLiteral("CAIXA 03"), entrada(QStringLiteral("C")));
    auto *grupo = qobject_cast<QGroupBox *>(j->FileListBox1->parentWidget());
    QVERIFY(grupo);

    clicaLinha(j->DBGrid1, 1);
    QTRY_COMPARE(itens(j->FileListBox1), QStringList{entrada(QStringLiteral("A"))});
    QCOMPARE(grupo->title(), QStringLiteral("Cadastros Pendentes para o PDV Selecionado: CAIXA 02"));

    QSet<QString> vistos;
    QTimer olha;
    QObject::connect(&olha, &QTimer::timeout, [&] { vistos << itens(j->FileListBox1).join(QLatin1Char(',')); });
    olha.start(0);
    p.TIMER_ENVIATimer();
    olha.stop();
    QCOMPARE(vistos, QSet<QString>{entrada(QStringLiteral("A"))});
    QCOMPARE(itens(j->FileListBox1), QStringList{entrada(QStringLiteral("A"))});

    j->DBGrid1->setFocus();
    QTest::keyClick(j->DBGrid1, Qt::Key_Down);
    QCOMPARE(codigoAtual(p), QStringLiteral("3"));
    QTRY_COMPARE(itens(j->FileListBox1), (QStringList{entrada(QStringLiteral("B")), entrada(QStringLiteral("C"))}));
    QCOMPARE(grupo->title(), QStringLiteral("Cadastros Pendentes para o PDV Selecionado: CAIXA 03"));
    QVERIFY2(caixas.textos.isEmpty(), qPrintable(caixas.textos.join(QLatin1Char('\n'))));
}

// A file that fails: its box names the PDV, the file and the reason once;
// the next cycles write a line. The file shows red in the view with the
// reason, can be sent again, and is deleted after a question (default No).
void TesteJanela::arquivoQueFalhouNaVista()
{
    LojaDeTres loja;
    FechaCaixas caixas;
    const auto j = abreJanela();
    QVERIFY(!QTest::currentTestFailed());
    TFrmPrincipal &p = j->principal();
    p.setGroupAuto(AutoDesativado);
    QTRY_VERIFY_WITH_TIMEOUT(p.motor()->ocioso(), 30000);   // the cycle that was running ends
    clicaLinha(j->DBGrid1, 0);
    const QString leiame = naFila(QStringLiteral("CAIXA 01"), entrada(QStringLiteral("LEIAME")));

    p.TIMER_ENVIATimer();
    p.TIMER_ENVIATimer();
    QCOMPARE(caixas.textos.size(), 1);
    QVERIFY2(caixas.textos[0].startsWith(QStringLiteral("ENCONTREI UM PROBLEMA AO TENTAR ENVIAR O ARQUIVO."))
                 && caixas.textos[0].contains(QStringLiteral("PDV CAIXA 01 (banco 127.0.0.1:") + loja.pdv[0]
                                              + QStringLiteral("), ARQUIVO ") + entrada(QStringLiteral("LEIAME"))
                                              + QLatin1Char(':')),
             qPrintable(caixas.textos[0]));
    j->descarregaLogs();
    QCOMPARE(j->RichEventos->toPlainText().count(QStringLiteral("O ARQUIVO %1 DA FILA DO PDV CAIXA 01 CONTINUA COM PROBLEMA").arg(entrada(QStringLiteral("LEIAME")))), 1);

    // The view marks it at its next look at the folder.
    QTRY_VERIFY(itens(j->FileListBox1) == QStringList{entrada(QStringLiteral("LEIAME"))}
                && j->FileListBox1->item(0)->foreground().color() == QColor(255, 0, 0));
    QListWidgetItem *item = j->FileListBox1->item(0);
    QVERIFY(item->toolTip().startsWith(QStringLiteral("ESTE ARQUIVO FALHOU: ")));

    // Sent again by hand: it fails again, in the log.
    j->FileListBox1->setCurrentRow(0);
    j->logLimpa(Log::Eventos);
    QTest::mouseClick(j->BtnEnviaComando, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(p.motor()->ocioso(), 30000);   // on the PDV's worker
    j->descarregaLogs();
    QVERIFY(j->RichEventos->toPlainText().contains(QStringLiteral("ERRO AO EXECUTAR COMANDO. ")));
    QVERIFY(QFile::exists(leiame));

    // Deleted: asked first, naming both; No (the default) keeps it.
    QAction *exclui = j->PopupMenu4->actions().first();
    j->FileListBox1->setCurrentRow(0);
    exclui->trigger();
    QCOMPARE(caixas.textos.size(), 2);
    QCOMPARE(caixas.textos[1], QStringLiteral("Excluir da fila do PDV CAIXA 01 o arquivo %1? Ele não será enviado ao PDV.").arg(entrada(QStringLiteral("LEIAME"))));
    QCOMPARE(caixas.padroes[1], QMessageBox::No);
    QVERIFY(QFile::exists(leiame));
    caixas.respostas << QMessageBox::Yes;
    j->FileListBox1->setCurrentRow(0);
    exclui->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(leiame), 30000);
    QTRY_COMPARE(j->FileListBox1->count(), 0);
    QCOMPARE(caixas.textos.size(), 3);
}

void TesteJanela::listaParadaDuranteCaminhadas_data()
{
    QTest::addColumn<QString>("nomeDaTela");
    QTest::addColumn<bool>("maximizada");
    QTest::addColumn<int>("linhas");   // rows in view at least
    QTest::newRow("1366x768") << QStringLiteral("loja") << false << 10;
    QTest::newRow("1920x1080, maximizada") << QStringLiteral("grande") << true << 12;
}

// A store of twelve PDVs: the list shows at least ten of them (all twelve on
// a large screen), and while the send cycle and a ping pass walk the
// register, the list neither scrolls nor moves its selection, and the row
// the operator chose stays marked.
void TesteJanela::listaParadaDuranteCaminhadas()
{
    QFETCH(QString, nomeDaTela);
    QFETCH(bool, maximizada);
    QFETCH(int, linhas);
    QScreen *s = tela(nomeDaTela);
    if (!s)
        QSKIP("runs on the offscreen screens set up by this test's main()");
    LojaDeTres loja;
    for (int i = 4; i <= 12; ++i)
        teste::executa(loja.ret, QStringLiteral("INSERT INTO CAD_PDV (CODIGO, NOME, IP, END_BASE) "
                                                "VALUES (%1, 'CAIXA %2', '127.0.0.1', '%3')")
                                     .arg(i)
                                     .arg(i, 2, 10, QLatin1Char('0'))
                                     .arg(loja.pdv[0]));
    FechaCaixas caixas;
    const auto j = abreJanela(s);
    QVERIFY(!QTest::currentTestFailed());
    if (maximizada)
        j->showMaximized();
    TFrmPrincipal &p = j->principal();
    p.setGroupAuto(AutoDesativado);
    GradePDV *g = j->DBGrid1;
    QTRY_VERIFY2(linhasVisiveis(g) >= linhas, qPrintable(QString::number(linhasVisiveis(g))));
    QVERIFY(j->RichEventos->viewport()->height() >= 6 * QFontMetrics(j->RichEventos->font()).lineSpacing());

    g->verticalScrollBar()->setValue(g->verticalScrollBar()->maximum());
    clicaLinha(g, 10);
    QCOMPARE(codigoAtual(p), QStringLiteral("11"));
    const int rolagem = g->verticalScrollBar()->value();
    QSet<QString> vistos;   // scroll position, current row, selected rows, marked row
    QTimer olha;
    QObject::connect(&olha, &QTimer::timeout, [&] {
        QStringList selecionadas;
        for (const QModelIndex &i : g->selectionModel()->selectedRows())
            selecionadas << QString::number(i.row());
        vistos << QStringLiteral("%1 %2 [%3] %4 %5")
                      .arg(g->verticalScrollBar()->value())
                      .arg(g->currentIndex().row())
                      .arg(selecionadas.join(QLatin1Char(',')))
                      .arg(g->modelo()->linhaMarcada())
                      .arg(g->modelo()->headerData(10, Qt::Vertical, Qt::DisplayRole).toString());
    });
    olha.start(0);
    bool caminhou = false;
    QTimer::singleShot(0, [&] { caminhou = p.registro().caminhando(); });
    p.TIMER_ENVIATimer();
    p.registro().passaPing(false);
    olha.stop();
    QVERIFY(caminhou);
    QCOMPARE(vistos, QSet<QString>{QStringLiteral("%1 10 [10] 10 \u25B6").arg(rolagem)});
    QCOMPARE(codigoAtual(p), QStringLiteral("11"));
    QVERIFY2(caixas.textos.isEmpty(), qPrintable(caixas.textos.join(QLatin1Char('\n'))));
}

// Why each red PDV is red, and what waits in its queue and SQL_ERROR, as
// a column and as the tooltip of its row.
void TesteJanela::motivoDoVermelho()
{
    LojaDeTres loja;
    struct Caso {
        int codigo;
        QString ip, base, situacao;
        bool precisaDeHost;
    };
    std::unique_ptr<teste::HostIsolado> mudo, recusa;
    mudo = std::make_unique<teste::HostIsolado>(0);
    recusa = std::make_unique<teste::HostIsolado>(1);
    const bool hosts = mudo->ok() && recusa->ok() && mudo->emudece();
    const QList<Caso> casos = {
        {1, QStringLiteral("127.0.0.1"), loja.pdv[0], QStringLiteral("NO AR"), false},
        {2, QStringLiteral("caixa02.loja.invalid"), loja.pdv[1], QStringLiteral("NOME NÃO ENCONTRADO NA REDE"), false},
        {3, QStringLiteral("127.0.0.1"), QStringLiteral("/nao/existe/pdv3.fdb"), QStringLiteral("BANCO DE DADOS NÃO ABRE"), false},
        {4, mudo->ip(), QStringLiteral("/x.fdb"), QStringLiteral("NÃO RESPONDE AO PING"), true},
        {5, recusa->ip(), QStringLiteral("/x.fdb"), QStringLiteral("SERVIDOR DO BANCO RECUSOU A CONEXÃO"), true},
    };
    for (const Caso &c : casos) {
        if (c.precisaDeHost && !hosts)
            continue;
        teste::executa(loja.ret, QStringLiteral("UPDATE OR INSERT INTO CAD_PDV (CODIGO, NOME, IP, END_BASE) "
                                                "VALUES (%1, 'CAIXA 0%1', '%2', '%3') MATCHING (CODIGO)")
                                     .arg(c.codigo)
                                     .arg(c.ip, c.base));
    }
    // The cycle opens PDV 3's database only when something waits for it.
    naFila(QStringLiteral("CAIXA 03"), entrada(QStringLiteral("LEIAME")));
    naFila(QStringLiteral("CAIXA 02"), entrada(QStringLiteral("A")));
    naFila(QStringLiteral("CAIXA 02"), entrada(QStringLiteral("B")));
    naFila(QStringLiteral("CAIXA 02"), QStringLiteral("SQL_ERROR/4589.TXT"));
    FechaCaixas caixas;
    const auto j = abreJanela();
    QVERIFY(!QTest::currentTestFailed());
    ModeloPDV *m = j->DBGrid1->modelo();
    const int situacao = j->principal().registro().cadastro().fieldCount();
    QCOMPARE(m->headerData(situacao, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Situação"));
    auto linha = [&](int codigo) {
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->index(r, 0).data().toString() == QString::number(codigo))
                return r;
        return -1;
    };
    for (const Caso &c : casos) {
        if (c.precisaDeHost && !hosts)
            continue;
        const int r = linha(c.codigo);
        QTRY_COMPARE_WITH_TIMEOUT(m->index(r, situacao).data().toString(), c.situacao, 30000);
        QVERIFY2(m->index(r, 1).data(Qt::ToolTipRole).toString().contains(c.situacao),
                 qPrintable(m->index(r, 1).data(Qt::ToolTipRole).toString()));
    }
    const int r2 = linha(2);
    QTRY_COMPARE_WITH_TIMEOUT(m->index(r2, situacao + 1).data().toString(), QStringLiteral("2"), 10000);
    QCOMPARE(m->index(r2, situacao + 2).data().toString(), QStringLiteral("1"));
    const QString dica = m->index(r2, 0).data(Qt::ToolTipRole).toString();
    QVERIFY2(dica.contains(QStringLiteral("NA FILA: 2 ARQUIVOS")) && dica.contains(QStringLiteral("EM SQL_ERROR: 1 ARQUIVO")),
             qPrintable(dica));
    if (!hosts)
        QSKIP("the silent and the refusing host need network namespaces (root)");
}

// Two offscreen screens for the window to fit on: a store computer's
// 1366x768 and a larger one. Other platforms are left as they are.
int main(int argc, char **argv)
{
    QTemporaryFile telas(QDir::tempPath() + QStringLiteral("/sinc-telas-XXXXXX.json"));
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && telas.open()) {
        telas.write(R"({"screens": [
            {"name": "loja", "x": 0, "y": 0, "width": 1366, "height": 768, "logicalDpi": 96},
            {"name": "grande", "x": 1366, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96}]})");
        telas.flush();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(telas.fileName()));
    }
    QApplication app(argc, argv);
    TesteJanela t;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&t, argc, argv);
}

#include "test_janela.moc"
