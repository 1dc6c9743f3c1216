// The main window under the offscreen platform: captions, start-up, logs,
// closing minimises.
#include "gui/janela.h"
#include "support/fixture.h"

#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QtTest>

using namespace sinc;

class TesteJanela : public QObject {
    Q_OBJECT
private slots:
    void legendas();
    void logsNaJanela();
    void fecharMinimiza();
    void finalizarEncerra();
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
    QVERIFY(j.GroupAuto1->isChecked());
    QCOMPARE(j.LBLBANCOGEN->text(), QStringLiteral("BANCO DE DADOS DA RETAGUARDA: 127.0.0.1:/dados/x.fdb [")
                                        + QDir::toNativeSeparators(raiz + QStringLiteral("01.INI")) + "]");
    QStringList menu;
    for (QAction *a : j.PopupMenu2->actions())
        menu << (a->isSeparator() ? QStringLiteral("-") : a->text());
    QCOMPARE(menu, (QStringList{"1 - Ligar Banco de Dados", "2 - Teste de Conexão (Ping)", "-", "3 - Carga Empresa",
                                "5 - Carga de Clientes", "6 - Carga de Produtos", "7 - Carga de Estoque",
                                "9 - Carga de Funcionarios", "10 - Carga de Cond. Pgto.", "11 - Carga de Usuários",
                                "15 - Carga de Tabelas de Preços", "16 - Carga de Promoções",
                                "17 - Carga de Composições dos Produtos", "-", "18 - Carga Tabela IBPT"}));
    QCOMPARE(j.PopupMenu4->actions().first()->text(), QStringLiteral("Excluir arquivo da fila"));
    j.descarregaLogs();
    QVERIFY(j.RichEventos->toPlainText().contains(QStringLiteral("SUCESSO ao pingar: 127.0.0.1")));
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
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(7); });
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(j.isVisible());
}

QTEST_MAIN(TesteJanela)
#include "test_janela.moc"
