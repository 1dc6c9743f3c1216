#include "gui/janela.h"
#include "app/motor.h"
#include "core/erro.h"

#include "gui/modeloquery.h"
#include "gui/cadpdv.h"
#include "gui/cores.h"
#include "gui/gradepdv.h"
#include "queue/filelist.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QFileInfo>
#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLibraryInfo>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include "core/sinais.h"
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QToolTip>
#include <QTranslator>
#include <QVBoxLayout>
#include <algorithm>

namespace sinc {

namespace {

void pinta(QWidget *w, Cor fundo)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, qcor(fundo));
    pal.setColor(QPalette::WindowText, Qt::white);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

// The text colour of an enabled control: a disabled one keeps the style's
// grey, so that it looks disabled.
void corTexto(QWidget *w, Cor c)
{
    QPalette pal = w->palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
        pal.setColor(g, QPalette::WindowText, qcor(c));
        pal.setColor(g, QPalette::ButtonText, qcor(c));
    }
    w->setPalette(pal);
}

// A data grid over a query's rows. Its columns take the width of their
// titles and of the rows in view when the grid gets new columns or its first
// rows (a load's start), and widen to later rows at most twice a second: a
// load changes the rows many times a second.
QTableView *grade(QWidget *parent, ModeloQuery *modelo)
{
    auto *t = new QTableView(parent);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->verticalHeader()->setDefaultSectionSize(20);
    t->horizontalHeader()->setResizeContentsPrecision(50);
    t->setModel(modelo);
    QObject::connect(modelo, &ModeloQuery::formaMudou, t, [t] { t->resizeColumnsToContents(); });
    auto *alarga = new QTimer(t);
    alarga->setSingleShot(true);
    alarga->setInterval(500);
    QObject::connect(alarga, &QTimer::timeout, t, [t] {
        QAbstractItemView *v = t;
        for (int c = 0; c < t->model()->columnCount(); ++c) {
            const int w = std::max(v->sizeHintForColumn(c), t->horizontalHeader()->sectionSizeHint(c));
            if (t->columnWidth(c) < w)
                t->setColumnWidth(c, w);
        }
    });
    QObject::connect(modelo, &ModeloQuery::atualizado, alarga, [alarga] {
        if (!alarga->isActive())
            alarga->start();
    });
    QObject::connect(t->verticalScrollBar(), &QScrollBar::valueChanged, alarga, [alarga] {
        if (!alarga->isActive())
            alarga->start();
    });
    return t;
}

// The log band: it asks only for the height of its least number of lines,
// so that the PDV list above takes what the window can give.
class BandaDosLogs : public QTabWidget {
public:
    using QTabWidget::QTabWidget;
    QSize sizeHint() const override { return QTabWidget::sizeHint().boundedTo(QSize(QWIDGETSIZE_MAX, minimumSizeHint().height())); }
};

// Lines of text a log box shows at least.
constexpr int kLinhasDoLog = 6;

// Frame the window manager adds around a window whose frame is not known
// yet (title bar and borders of common themes, generously).
constexpr int kMolduraAltura = 40;
constexpr int kMolduraLargura = 10;

} // namespace

QTranslator *instalaTraducoesDoQt(const QLocale &locale)
{
    auto *t = new QTranslator(qApp);
    if (!t->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete t;
        return nullptr;
    }
    QCoreApplication::installTranslator(t);
    return t;
}

JanelaPrincipal::JanelaPrincipal(Config config, QWidget *parent)
    : QMainWindow(parent), m_p(std::make_unique<TFrmPrincipal>(*this, std::move(config)))
{
    monta();
}

JanelaPrincipal::~JanelaPrincipal()
{
    m_p->ocupacao().aoMudar = nullptr;
    // The models observe queries owned by the core: drop them first.
    delete DBGrid1;
    delete DBGrid2->model();
    delete DBGrid3->model();
}

void JanelaPrincipal::monta()
{
    setWindowTitle(QStringLiteral("Sincronizador dos dados - Envia | 10/09/2023"));
    resize(1196, 823);
    QFont fonte(QStringLiteral("Tahoma"));
    setFont(fonte);

    auto *central = new QWidget(this);
    auto *v = new QVBoxLayout(central);
    v->setContentsMargins(6, 4, 6, 4);
    v->setSpacing(4);
    setCentralWidget(central);

    montaLista(central, v);
    montaTimers(central, v);
    montaConexao(central, v);
    const QList<QPushButton *> botoesDeCarga = montaComandos(central, v);
    montaLogs(central, v);
    montaMenus();
    ligaBotoes(botoesDeCarga);
}

// The PDV list, the editor's button and the automatic-mode selector.
void JanelaPrincipal::montaLista(QWidget *central, QVBoxLayout *v)
{
    // As tall as its rows ask (at least ten), before the log band.
    auto *g1 = new QGroupBox(QStringLiteral("Lista dos PDVs Cadastrados"), central);
    auto *g1l = new QHBoxLayout(g1);
    g1l->setContentsMargins(6, 2, 6, 4);
    auto *g1esq = new QVBoxLayout;
    g1esq->setSpacing(2);
    DBGrid1 = new GradePDV(m_p->registro().cadastro(), ModeloPDV::Titulos::Lista, g1);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->setSomenteLeitura(true);
    DBGrid1->aoErro = [this](const QString &m) { erro(m); };
    DBGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
    // The walks of the register move its current row, not the list's.
    DBGrid1->caminhando = [this] { return m_p->registro().caminhando(); };
    // A row the operator picks stays picked across the walks of the register.
    connect(DBGrid1, &GradePDV::escolhaMudou, this, [this](const QString &codigo) {
        if (!codigo.isEmpty() && m_p->registro().caminhando())
            m_p->registro().anotaEscolha(codigo);
        atualizaVistaDaFila(true);
    });
    m_p->registro().aoTerminarCaminhada([this] {
        DBGrid1->sincroniza();
        recontaFilas();
    });
    montaExtrasDaLista();
    g1esq->addWidget(DBGrid1);
    BtnEditar = new QPushButton(QStringLiteral("&Editar Dados (Clique para editar, cadastrar ou excluir PDVs)"), g1);
    g1esq->addWidget(BtnEditar);
    g1l->addLayout(g1esq, 1);
    GroupAutoBox = new QGroupBox(QStringLiteral("Sistema de Sincronismo Automático"), g1);
    corTexto(GroupAutoBox, Vermelho);
    GroupAutoBox->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    auto *ga = new QHBoxLayout(GroupAutoBox);
    GroupAuto0 = new QRadioButton(QStringLiteral("0 - Ativado"), GroupAutoBox);
    GroupAuto1 = new QRadioButton(QStringLiteral("1 - Desativado"), GroupAutoBox);
    corTexto(GroupAuto0, Vermelho);
    corTexto(GroupAuto1, Vermelho);
    GroupAuto1->setChecked(true);
    ga->addWidget(GroupAuto0);
    ga->addWidget(GroupAuto1);
    auto *g1dir = new QVBoxLayout;
    g1dir->addWidget(GroupAutoBox);
    g1dir->addStretch(1);
    g1l->addLayout(g1dir);
    v->addWidget(g1);

}

// The watchdog's and the send timer's panels.
void JanelaPrincipal::montaTimers(QWidget *central, QVBoxLayout *v)
{
    auto *g2 = new QGroupBox(QStringLiteral("Situação dos Timers"), central);
    g2->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *g2l = new QHBoxLayout(g2);
    g2l->setContentsMargins(6, 2, 6, 4);
    Panelbanco = new QLabel(QStringLiteral("Banco de dados"), g2);
    PanelEnvia = new QLabel(QStringLiteral("Enviar dados para PDVs"), g2);
    for (QLabel *p : {Panelbanco, PanelEnvia}) {
        p->setAlignment(Qt::AlignCenter);
        p->setFrameShape(QFrame::Panel);
        pinta(p, Vermelho);
        g2l->addWidget(p);
    }
    v->addWidget(g2);

}

// The back office's connection and the exit button.
void JanelaPrincipal::montaConexao(QWidget *central, QVBoxLayout *v)
{
    auto *g3 = new QGroupBox(QStringLiteral("Dados da Conexao"), central);
    g3->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *g3l = new QHBoxLayout(g3);
    g3l->setContentsMargins(6, 2, 6, 2);
    auto *g3txt = new QVBoxLayout;
    g3txt->setSpacing(0);
    LBLCONEXAO = new QLabel(QStringLiteral("AGUARDANDO CONECTAR NO BANCO DE DADOS LOCAL..."), g3);
    LBLBANCOGEN = new QLabel(QStringLiteral("BANCO RETAGUARDA:"), g3);
    g3txt->addWidget(LBLCONEXAO);
    g3txt->addWidget(LBLBANCOGEN);
    g3l->addLayout(g3txt, 1);
    BitBtn4 = new QPushButton(QStringLiteral("Finalizar Programa"), g3);
    corTexto(BitBtn4, Vermelho);
    g3l->addWidget(BitBtn4);
    v->addWidget(g3);

}

// The send tab: "Enviar Tudo", a button per load that has one, the queue
// view; returns the load buttons.
QList<QPushButton *> JanelaPrincipal::montaComandos(QWidget *central, QVBoxLayout *v)
{
    auto *pag = new QTabWidget(central);
    pag->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *envio = new QWidget(pag);
    auto *el = new QHBoxLayout(envio);
    el->setContentsMargins(6, 4, 6, 4);
    auto *botoes = new QVBoxLayout;
    botoes->setSpacing(2);
    BtnSincPDVS_Completo = new QPushButton(QStringLiteral("Enviar Tudo (PDV Selecionado)"), envio);
    // A button for each load command that has one in the load table, in its order.
    QList<QPushButton *> botoesDeCarga;
    for (const ComandoDeCarga &c : comandosDeCarga()) {
        if (c.botao.isEmpty())
            continue;
        auto *b = new QPushButton(c.botao, envio);
        const QString nome = c.nome;
        connect(b, &QPushButton::clicked, this,
                [this, nome] {
                    noPdv(DBGrid1->codigoEscolhido(),
                          [nome](TFrmPrincipal &n) { n.executaComandoDeCarga(*comandoDeCarga(nome)); });
                });
        botoesDeCarga << b;
    }
    BtnSincPDVS_Completo1 = botoesDeCarga.value(0);   // clients
    BtnSincPDVS_Completo2 = botoesDeCarga.value(1);   // products
    BtnSincPDVS_Completo3 = botoesDeCarga.value(2);   // promotions
    for (QPushButton *b : QList<QPushButton *>{BtnSincPDVS_Completo} + botoesDeCarga) {
        corTexto(b, Vermelho);
        botoes->addWidget(b);
    }
    el->addLayout(botoes);
    auto *pend = new QGroupBox(QStringLiteral("Cadastros Pendentes para o PDV Selecionado:"), envio);
    m_grupoFila = pend;
    // The files take the band's height, the button beside them.
    auto *pl = new QHBoxLayout(pend);
    pl->setContentsMargins(6, 2, 6, 4);
    pl->setSpacing(2);
    FileListBox1 = new QListWidget(pend);
    // Room for a few files beside the buttons; the band is no taller.
    FileListBox1->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    FileListBox1->setContextMenuPolicy(Qt::CustomContextMenu);
    pl->addWidget(FileListBox1);
    BtnEnviaComando = new QPushButton(QStringLiteral("Enviar Comando"), pend);
    pl->addWidget(BtnEnviaComando, 0, Qt::AlignTop);
    el->addWidget(pend, 1);
    pag->addTab(envio, QStringLiteral("Envio dos cadastros da retaguarda para os PDVs"));
    pag->addTab(new QWidget(pag), QStringLiteral("Recebimento dos dados dos PDVs"));
    v->addWidget(pag);
    return botoesDeCarga;

}

// The logs, the data grids and the progress.
void JanelaPrincipal::montaLogs(QWidget *central, QVBoxLayout *v)
{
    auto *logs = new BandaDosLogs(central);
    QFont fonteLog(QStringLiteral("Tahoma"));
    fonteLog.setPixelSize(14);
    RichEventos = new QPlainTextEdit(logs);
    Richerros = new QPlainTextEdit(logs);
    for (QPlainTextEdit *t : {RichEventos, Richerros}) {
        t->setFont(fonteLog);
        t->setLineWrapMode(QPlainTextEdit::NoWrap);
        t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        t->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        t->setMinimumHeight(QFontMetrics(fonteLog).lineSpacing() * kLinhasDoLog
                            + int(2 * t->document()->documentMargin()) + 2 * t->frameWidth()
                            + t->horizontalScrollBar()->sizeHint().height());
        // No undo history: it would keep every line ever written and removed.
        t->setUndoRedoEnabled(false);
    }
    // The source rows of a load, or of execsql's statement. A load on a
    // PDV's worker shows through dadosDaCarga.
    DBGrid2 = grade(logs, new ModeloQuery(m_p->cargas().origem()));
    // The PDV table being filled: the rows a load hands to it (see Cargas::Escrita).
    DBGrid3 = grade(logs, new ModeloQuery(m_p->registro().tabelaPDV(), m_p->cargas()));
    logs->addTab(RichEventos, QStringLiteral("Log"));
    logs->addTab(DBGrid2, QStringLiteral("Dados - Entrada"));
    logs->addTab(DBGrid3, QStringLiteral("Dados - Externos"));
    logs->addTab(Richerros, QStringLiteral("Erros"));
    v->addWidget(logs, 1);
    Label1 = new QLabel(QStringLiteral("Progresso"), central);
    corTexto(Label1, Marinho);
    // Empty while nothing runs, without the band below moving up.
    Label1->setMinimumHeight(Label1->sizeHint().height());
    v->addWidget(Label1);
    Gauge1 = new QProgressBar(central);
    Gauge1->setRange(0, 100);
    Gauge1->setValue(0);
    v->addWidget(Gauge1);

}

// The PDV list's and the queue view's context menus.
void JanelaPrincipal::montaMenus()
{
    PopupMenu2 = new QMenu(this);
    auto item = [this](QMenu *m, const QString &caption, void (TFrmPrincipal::*h)()) {
        QAction *a = m->addAction(caption);
        connect(a, &QAction::triggered, this, [this, h] { comando([this, h] { ((*m_p).*h)(); }); });
        return a;
    };
    m_acoesDeComando << item(PopupMenu2, QStringLiteral("1 - Ligar Banco de Dados"),
                             &TFrmPrincipal::LigarBancodeDados1Click);
    QAction *ping = PopupMenu2->addAction(QStringLiteral("2 - Teste de Conexão (Ping)"));
    connect(ping, &QAction::triggered, this,
            [this] { noPdv(m_pdvDoMenu, [](TFrmPrincipal &n) { n.estedeConexo1Click(); }); });
    m_acoesDeComando << ping;
    for (const ComandoDeCarga &c : comandosDeCarga()) {
        if (c.separadorAntes)
            PopupMenu2->addSeparator();
        QAction *a = PopupMenu2->addAction(c.menu);
        const QString nome = c.nome;
        connect(a, &QAction::triggered, this,
                [this, nome] {
                    noPdv(m_pdvDoMenu, [nome](TFrmPrincipal &n) { n.executaComandoDeCarga(*comandoDeCarga(nome)); });
                });
        m_acoesDeComando << a;
    }
    PopupMenu2->addSeparator();
    QAction *conferir = PopupMenu2->addAction(QStringLiteral("Conferir PDV"));
    connect(conferir, &QAction::triggered, this,
            [this] { noPdv(m_pdvDoMenu, [](TFrmPrincipal &n) { n.ConferirPDVClick(); }); });
    m_acoesDeComando << conferir;
    connect(DBGrid1, &QWidget::customContextMenuRequested, this, [this](const QPoint &p) {
        // The menu's commands are for the row under the mouse, noted now: a
        // send cycle may walk the register while the menu is open.
        m_pdvDoMenu.clear();
        const QModelIndex i = DBGrid1->indexAt(p);
        db::Query &t = m_p->registro().cadastro();
        const int coluna = t.active() ? t.fieldIndex(QStringLiteral("CODIGO")) : -1;
        if (i.isValid() && coluna >= 0 && i.row() < t.recordCount())
            m_pdvDoMenu = t.displayText(i.row(), coluna);
        PopupMenu2->popup(DBGrid1->viewport()->mapToGlobal(p));
    });

    PopupMenu4 = new QMenu(this);
    QAction *exclui = PopupMenu4->addAction(QStringLiteral("Excluir arquivo da fila"));
    connect(exclui, &QAction::triggered, this, [this] { excluiArquivoDaVista(); });
    m_acoesDeComando << exclui;
    connect(FileListBox1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &p) { PopupMenu4->popup(FileListBox1->viewport()->mapToGlobal(p)); });

}

// The buttons, the busy state, the selector and the queue view's list.
void JanelaPrincipal::ligaBotoes(const QList<QPushButton *> &botoesDeCarga)
{
    connect(BtnSincPDVS_Completo, &QPushButton::clicked, this, [this] {
        noPdv(DBGrid1->codigoEscolhido(), [](TFrmPrincipal &n) { n.BtnSincPDVS_CompletoClick(); });
    });
    connect(BtnEnviaComando, &QPushButton::clicked, this, [this] { enviaArquivoDaVista(); });
    connect(BtnEditar, &QPushButton::clicked, this, [this] { abreEditor(); });
    m_botoesDeComando = {BtnEditar, BtnSincPDVS_Completo};
    for (QPushButton *b : std::as_const(botoesDeCarga))
        m_botoesDeComando << b;
    m_botoesDeComando << BtnEnviaComando;
    m_esperaOcupado = new QTimer(this);
    m_esperaOcupado->setSingleShot(true);
    m_esperaOcupado->setInterval(300);
    connect(m_esperaOcupado, &QTimer::timeout, this, [this] {
        if (m_p->ocupado())
            ligaComandos(false);
    });
    m_p->ocupacao().aoMudar = [this](bool ocupado) { operacaoMudou(ocupado); };
    // exit, not quit: quit asks the windows to close first, and closing the
    // main window only minimises it, which would cancel the quit.
    connect(BitBtn4, &QPushButton::clicked, qApp, [] { QCoreApplication::exit(0); });

    auto *grupo = new QButtonGroup(this);
    grupo->addButton(GroupAuto0, 0);
    grupo->addButton(GroupAuto1, 1);
    connect(grupo, &QButtonGroup::idClicked, this, [this](int id) { m_p->escolheModoAuto(id); });

    // The queue view follows the chosen PDV's folder; the list's counts
    // follow every folder, less often.
    auto *fila = new QTimer(this);
    connect(fila, &QTimer::timeout, this, [this] { atualizaVistaDaFila(false); });
    fila->start(250);
    auto *contagem = new QTimer(this);
    connect(contagem, &QTimer::timeout, this, [this] {
        recontaFilas();
        atualizaVistaDaFila(true);
    });
    contagem->start(2000);
}

QString JanelaPrincipal::nomeDoPdv(const QString &codigo) const
{
    db::Query &t = m_p->registro().cadastro();
    const int colCodigo = t.active() ? t.fieldIndex(QStringLiteral("CODIGO")) : -1;
    const int colNome = t.active() ? t.fieldIndex(QStringLiteral("NOME")) : -1;
    if (codigo.isEmpty() || colCodigo < 0 || colNome < 0)
        return QString();
    for (int i = 0; i < t.recordCount(); ++i)
        if (t.storedText(i, colCodigo) == codigo)
            return t.storedText(i, colNome);
    return QString();
}

void JanelaPrincipal::atualizaVistaDaFila(bool forca)
{
    if (!m_grupoFila)
        return;   // the window is still being built
    const QString codigo = DBGrid1->codigoEscolhido();
    const QString nome = nomeDoPdv(codigo);
    const QString pasta = !codigo.isEmpty() && Fila::nomePastaValido(nome) ? m_p->fila().pastaFila(nome) : QString();
    const QDateTime versao = pasta.isEmpty() ? QDateTime() : QFileInfo(pasta).lastModified();
    const QHash<QString, QString> falhas = pasta.isEmpty() ? QHash<QString, QString>() : m_p->fila().falhasNaPasta(pasta);
    if (!forca && pasta == m_pastaDaVista && versao == m_versaoDaVista && falhas == m_falhasDaVista)
        return;
    m_pastaDaVista = pasta;
    m_versaoDaVista = versao;
    m_falhasDaVista = falhas;
    m_grupoFila->setTitle(QStringLiteral("Cadastros Pendentes para o PDV Selecionado:")
                          + (codigo.isEmpty() ? QString() : QStringLiteral(" ") + nome));
    FileList lista;
    lista.setDirectory(pasta);
    const QStringList &itens = lista.items();
    const QString selecionado = arquivoDaVista();
    bool igual = FileListBox1->count() == itens.size();
    for (int i = 0; igual && i < itens.size(); ++i)
        igual = FileListBox1->item(i)->text() == itens[i];
    const QSignalBlocker b(FileListBox1);
    if (!igual) {
        FileListBox1->clear();
        FileListBox1->addItems(itens);
    }
    for (int i = 0; i < FileListBox1->count(); ++i) {
        QListWidgetItem *it = FileListBox1->item(i);
        const auto f = falhas.constFind(it->text());
        const bool falhou = f != falhas.constEnd();
        it->setForeground(falhou ? QBrush(qcor(Vermelho)) : QBrush());
        it->setToolTip(falhou ? QStringLiteral("ESTE ARQUIVO FALHOU: ") + *f : QString());
    }
    const int sel = int(itens.indexOf(selecionado));
    if (sel >= 0)
        FileListBox1->setCurrentRow(sel);
    else
        FileListBox1->setCurrentRow(-1);
}

QString JanelaPrincipal::arquivoDaVista() const
{
    const QListWidgetItem *it = FileListBox1->currentItem();
    return it && it->isSelected() ? it->text() : QString();
}

void JanelaPrincipal::enviaArquivoDaVista()
{
    const QString codigo = DBGrid1->codigoEscolhido();
    const QString arquivo = arquivoDaVista();
    noPdv(codigo, [codigo, arquivo](TFrmPrincipal &n) { n.fila().enviaArquivo(codigo, arquivo); });
}

void JanelaPrincipal::excluiArquivoDaVista()
{
    const QString codigo = DBGrid1->codigoEscolhido();
    const QString arquivo = arquivoDaVista();
    if (!arquivo.isEmpty()
        && !pergunta(QStringLiteral("Excluir da fila do PDV %1 o arquivo %2? Ele não será enviado ao PDV.")
                         .arg(nomeDoPdv(codigo), arquivo),
                     QStringLiteral("Resposta Requerida"), false))
        return;
    noPdv(codigo, [codigo, arquivo](TFrmPrincipal &n) { n.fila().excluiArquivo(codigo, arquivo); });
}

void JanelaPrincipal::montaExtrasDaLista()
{
    ModeloPDV::Extras e;
    e.titulos = QStringList{QStringLiteral("Situação"), QStringLiteral("Na fila"), QStringLiteral("Em SQL_ERROR")};
    e.valores = [this](int linha) { return extrasDaLinha(linha); };
    e.dica = [this](int linha) { return dicaDaLinha(linha); };
    DBGrid1->modelo()->defineExtras(std::move(e));
}

namespace {

struct LinhaDaLista {
    QString codigo, nome, ip, online;
};

LinhaDaLista linhaDaLista(db::Query &t, int linha)
{
    LinhaDaLista r;
    if (!t.active() || linha < 0 || linha >= t.recordCount())
        return r;
    auto texto = [&](const char *coluna) {
        const int c = t.fieldIndex(QLatin1String(coluna));
        return c >= 0 ? t.storedText(linha, c) : QString();
    };
    r.codigo = texto("CODIGO");
    r.nome = texto("NOME");
    r.ip = texto("IP");
    r.online = texto("ONLINE");
    return r;
}

QString quantos(int n)
{
    return n == 1 ? QStringLiteral("1 ARQUIVO") : QStringLiteral("%1 ARQUIVOS").arg(n);
}

} // namespace

int JanelaPrincipal::contaArquivos(const QString &pasta)
{
    // A folder whose time has not changed since it was last listed keeps
    // its count, when that listing came well after the change (a file
    // added in the same instant as a listing leaves the time as it was).
    const QFileInfo fi(pasta);
    const QDateTime versao = fi.lastModified();
    const auto it = m_contagens.constFind(pasta);
    if (it != m_contagens.constEnd() && versao.isValid() && it->versao == versao
        && it->lidaEm > versao.addSecs(2))
        return it->arquivos;
    // The queue counts its entries, its SQL_ERROR every file, as status does.
    int n = 0;
    if (pasta.endsWith(QLatin1String("/SQL_ERROR"))) {
        n = FileList::arquivosDeErro(pasta);
    } else {
        FileList lista;
        lista.setDirectory(fi.isDir() ? pasta : QString());
        n = int(lista.count());
    }
    m_contagens.insert(pasta, {versao, QDateTime::currentDateTime(), n});
    return n;
}

void JanelaPrincipal::recontaFilas()
{
    db::Query &t = m_p->registro().cadastro();
    bool mudou = false;
    for (int i = 0; t.active() && i < t.recordCount(); ++i) {
        const LinhaDaLista l = linhaDaLista(t, i);
        if (!Fila::nomePastaValido(l.nome))
            continue;
        for (const QString &pasta : {m_p->fila().pastaFila(l.nome), m_p->fila().pastaFila(l.nome) + QStringLiteral("/SQL_ERROR")}) {
            const auto antes = m_contagens.constFind(pasta);
            const int eram = antes == m_contagens.constEnd() ? -1 : antes->arquivos;
            mudou = contaArquivos(pasta) != eram || mudou;
        }
    }
    if (mudou)
        DBGrid1->modelo()->extrasMudaram();
}

QStringList JanelaPrincipal::extrasDaLinha(int linha)
{
    const LinhaDaLista l = linhaDaLista(m_p->registro().cadastro(), linha);
    const QString situacao = Registro::linhaOnline(l.online) ? textoDoMotivo(MotivoForaDoAr::Nenhum)
                                                            : textoDoMotivo(m_p->registro().situacao(l.codigo).motivo);
    if (!Fila::nomePastaValido(l.nome))
        return {situacao, QStringLiteral("-"), QStringLiteral("-")};
    const QString pasta = m_p->fila().pastaFila(l.nome);
    const auto fila = m_contagens.constFind(pasta);
    const auto erros = m_contagens.constFind(pasta + QStringLiteral("/SQL_ERROR"));
    return {situacao, fila != m_contagens.constEnd() ? QString::number(fila->arquivos) : QString(),
            erros != m_contagens.constEnd() ? QString::number(erros->arquivos) : QString()};
}

QString JanelaPrincipal::dicaDaLinha(int linha)
{
    const LinhaDaLista l = linhaDaLista(m_p->registro().cadastro(), linha);
    if (l.codigo.isEmpty())
        return QString();
    QString dica = QStringLiteral("PDV %1 %2 (%3): ").arg(l.codigo, l.nome, l.ip);
    if (Registro::linhaOnline(l.online)) {
        dica += textoDoMotivo(MotivoForaDoAr::Nenhum);
    } else {
        const SituacaoDoPdv s = m_p->registro().situacao(l.codigo);
        dica += QStringLiteral("FORA DO AR, ") + textoDoMotivo(s.motivo);
        if (!s.detalhe.isEmpty())
            dica += QStringLiteral(" (") + s.detalhe + QLatin1Char(')');
    }
    const QStringList extras = extrasDaLinha(linha);
    if (extras.value(1) == QLatin1String("-"))
        return dica + QStringLiteral("\nO NOME NÃO PODE SER PASTA: ESTE PDV NÃO TEM FILA.");
    if (!extras.value(1).isEmpty())
        dica += QStringLiteral("\nNA FILA: ") + quantos(extras.value(1).toInt());
    if (!extras.value(2).isEmpty())
        dica += QStringLiteral("\nEM SQL_ERROR: ") + quantos(extras.value(2).toInt());
    return dica;
}

void JanelaPrincipal::inicia()
{
    m_p->ligaMotor();
    m_p->iniciaTimers();
    m_p->despacha([this] { m_p->FormCreate(); });
    cabeNaTela();
    show();
    // Being shown counts as the first activation, also where no window
    // manager hands out the focus.
    m_p->FormActivate();
}

void JanelaPrincipal::comando(const std::function<void()> &handler)
{
    // One operation at a time: a click that arrives while a load, a cycle or
    // a ping pass pumps messages is refused with an event-log line, and told
    // at the mouse, where the operator looks.
    if (m_p->ocupacao().recusa(m_p->diario())) {
        QToolTip::showText(QCursor::pos(), Ocupacao::textoRecusa(), this);
        return;
    }
    m_p->despacha(handler);
    atualizaVistaDaFila(true);
}

// A command for one PDV runs on that PDV's worker, after what that PDV was
// doing: the window goes on, and the other PDVs are served meanwhile.
void JanelaPrincipal::noPdv(const QString &codigo, std::function<void(TFrmPrincipal &)> tarefa)
{
    Motor *motor = m_p->motor();
    if (!motor) {
        comando([this, codigo, &tarefa] {
            m_p->registro().selecionaOuRecusa(codigo);
            tarefa(*m_p);
        });
        return;
    }
    m_p->despacha([&] {
        motor->pedeNoPdv(codigo, std::move(tarefa), [this] {
            m_p->releCadastro();
            atualizaVistaDaFila(true);
        });
    });
}

void JanelaPrincipal::comandoDoMenu(const std::function<void()> &handler)
{
    const QString codigo = m_pdvDoMenu;
    comando([this, codigo, handler] {
        if (!codigo.isEmpty() && !m_p->registro().selecionaPDV(codigo))
            throw db::Error(QStringLiteral("O PDV ") + codigo
                            + QStringLiteral(" não está mais no cadastro. Nada foi feito."));
        handler();
    });
}

void JanelaPrincipal::operacaoMudou(bool ocupado)
{
    if (ocupado) {
        m_esperaOcupado->start();
    } else {
        m_esperaOcupado->stop();
        ligaComandos(true);
    }
}

void JanelaPrincipal::ligaComandos(bool ligados)
{
    for (QWidget *w : std::as_const(m_botoesDeComando))
        w->setEnabled(ligados);
    for (QAction *a : std::as_const(m_acoesDeComando))
        a->setEnabled(ligados);
}

void JanelaPrincipal::cabeNaTela()
{
    const QScreen *tela = screen();
    if (!tela)
        return;
    const QRect area = tela->availableGeometry();
    QSize moldura = frameGeometry().size() - geometry().size();
    if (!m_molduraConhecida)
        moldura = moldura.expandedTo(QSize(kMolduraLargura, kMolduraAltura));
    const QSize parte(1196, 823);
    const QSize minimo = minimumSizeHint();
    const QSize cabe(std::max(minimo.width(), std::min(parte.width(), area.width() - moldura.width())),
                     std::max(minimo.height(), std::min(parte.height(), area.height() - moldura.height())));
    if (size() != cabe && (size().width() > cabe.width() || size().height() > cabe.height() || !isVisible()))
        resize(cabe);
    if (isVisible()) {
        // Inside the area, title bar first.
        QRect f = frameGeometry();
        f.setSize(cabe + moldura);
        int x = std::min(f.x(), area.right() + 1 - f.width());
        int y = std::min(f.y(), area.bottom() + 1 - f.height());
        x = std::max(x, area.x());
        y = std::max(y, area.y());
        if (QPoint(x, y) != frameGeometry().topLeft())
            move(x, y);
    }
}

void JanelaPrincipal::abreEditor()
{
    comando([this] { TFrmCadPDV::abre(*m_p, this); });
}

void JanelaPrincipal::closeEvent(QCloseEvent *e)
{
    // Closing only minimises: the synchroniser keeps working.
    e->ignore();
    showMinimized();
}

bool JanelaPrincipal::event(QEvent *e)
{
    // Once the window manager has framed the window, its true frame is known.
    if (!m_molduraConhecida && isVisible() && (e->type() == QEvent::Move || e->type() == QEvent::Resize)
        && frameGeometry().size() != geometry().size()) {
        m_molduraConhecida = true;
        QTimer::singleShot(0, this, &JanelaPrincipal::cabeNaTela);
    }
    // Activation by the window system is not FormActivate: a click that
    // brings the program back from another application would undo an
    // operator's "1 - Desativado". The program's own windows hand the focus
    // back explicitly (a box through Operador::caixaFechada, the registry
    // editor when it closes), and inicia() counts the first showing.
    return QMainWindow::event(e);
}

// ---- Operador ------------------------------------------------------------------

void JanelaPrincipal::logTopo(Log l, const QString &line)
{
    m_pend[int(l)].topo.prepend(line);
    m_pend[int(l)].ordemTopo.prepend(m_ordemDoLog++);
    agendaLogs();
}

void JanelaPrincipal::logFim(Log l, const QString &line)
{
    m_pend[int(l)].fim.append(line);
    m_pend[int(l)].ordemFim.append(m_ordemDoLog++);
    agendaLogs();
}

void JanelaPrincipal::agendaLogs()
{
    if (!m_logsAgendados) {
        m_logsAgendados = true;
        QTimer::singleShot(0, this, &JanelaPrincipal::descarregaLogs);
    }
}

void JanelaPrincipal::descarregaLogs()
{
    m_logsAgendados = false;
    for (Log l : {Log::Eventos, Log::Erros}) {
        Pendentes &p = m_pend[int(l)];
        if (p.topo.isEmpty() && p.fim.isEmpty())
            continue;
        QPlainTextEdit *t = log(l);
        QTextDocument *doc = t->document();
        QStringList todas;
        // Each line's block carries its order of writing, so that the
        // oldest lines can be told apart from the newest ones at either end.
        const int topo = int(p.topo.size()), fim = int(p.fim.size());
        if (doc->isEmpty()) {
            todas << p.topo << p.fim;
            t->setPlainText(todas.join(QLatin1Char('\n')));
            QTextBlock b = doc->begin();
            for (int i = 0; i < topo + fim && b.isValid(); ++i, b = b.next())
                b.setUserState(i < topo ? p.ordemTopo[i] : p.ordemFim[i - topo]);
        } else {
            if (!p.topo.isEmpty()) {
                // The first block is split: its line's order goes with it.
                const int primeira = doc->begin().userState();
                QTextCursor c(doc);
                c.movePosition(QTextCursor::Start);
                c.insertText(p.topo.join(QLatin1Char('\n')) + QLatin1Char('\n'));
                QTextBlock b = doc->begin();
                for (int i = 0; i < topo && b.isValid(); ++i, b = b.next())
                    b.setUserState(p.ordemTopo[i]);
                if (b.isValid())
                    b.setUserState(primeira);
            }
            if (!p.fim.isEmpty()) {
                t->appendPlainText(p.fim.join(QLatin1Char('\n')));
                QTextBlock b = doc->lastBlock();
                for (int i = fim - 1; i >= 0 && b.isValid(); --i, b = b.previous())
                    b.setUserState(p.ordemFim[i]);
            }
        }
        p = {};
        limitaLog(l);
    }
}

// A log above its bound loses its oldest lines (a tenth of the bound more,
// so that this is not done at every line); one line, where they were, says
// that they are in the log files.
void JanelaPrincipal::limitaLog(Log l)
{
    QTextDocument *doc = log(l)->document();
    const int maximo = kLinhasNaTela[int(l)];
    const int n = doc->blockCount();
    if (n <= maximo)
        return;
    constexpr int kAviso = -2;   // the block of the line that says so
    // Blocks by age: typed text (no order) counts as the oldest.
    std::vector<std::pair<int, int>> idade;   // (order, block number)
    std::vector<bool> tira(size_t(n), false);
    int i = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next(), ++i) {
        if (b.userState() == kAviso)
            tira[size_t(i)] = true;
        else
            idade.emplace_back(std::max(-1, b.userState()), i);
    }
    const size_t quantos = std::min(idade.size(), size_t(n - maximo + maximo / 10));
    std::nth_element(idade.begin(), idade.begin() + std::ptrdiff_t(quantos), idade.end());
    for (size_t k = 0; k < quantos; ++k)
        tira[size_t(idade[k].second)] = true;
    // Runs of blocks, from the last one up, so that block numbers stay valid.
    int ondeFica = -1;
    for (int fimRun = n - 1; fimRun >= 0; --fimRun) {
        if (!tira[size_t(fimRun)])
            continue;
        int ini = fimRun;
        while (ini > 0 && tira[size_t(ini - 1)])
            --ini;
        QTextCursor c(doc);
        const QTextBlock primeiro = doc->findBlockByNumber(ini);
        const QTextBlock depois = doc->findBlockByNumber(fimRun + 1);
        if (depois.isValid()) {
            c.setPosition(primeiro.position());
            c.setPosition(depois.position(), QTextCursor::KeepAnchor);
        } else if (ini > 0) {
            const QTextBlock antes = doc->findBlockByNumber(ini - 1);
            c.setPosition(antes.position() + antes.length() - 1);
            c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        } else {
            c.select(QTextCursor::Document);
        }
        c.removeSelectedText();
        ondeFica = ini;
        fimRun = ini;
    }
    const QString aviso = QStringLiteral("AS LINHAS MAIS ANTIGAS DESTE LOG FORAM TIRADAS DA TELA: ESTÃO NOS ARQUIVOS DE LOG EM ")
                          + QDir::toNativeSeparators(m_p->arquivoDeLog().pasta());
    // A block split in two keeps its order on the half that holds its line.
    QTextCursor c(doc);
    if (doc->isEmpty()) {
        c.insertText(aviso);
    } else if (ondeFica > 0) {
        QTextBlock antes = doc->findBlockByNumber(ondeFica - 1);
        const int estado = antes.userState();
        c.setPosition(antes.position() + antes.length() - 1);
        c.insertBlock();
        c.insertText(aviso);
        antes.setUserState(estado);
    } else {
        const int estado = doc->begin().userState();
        c.insertText(aviso);
        c.insertBlock();
        c.block().setUserState(estado);
        c.movePosition(QTextCursor::PreviousBlock);
    }
    c.block().setUserState(kAviso);
}

int JanelaPrincipal::logLinhas(Log l) const
{
    const QPlainTextEdit *t = log(l);
    const Pendentes &p = m_pend[int(l)];
    return (t->document()->isEmpty() ? 0 : t->document()->blockCount()) + p.topo.size() + p.fim.size();
}

void JanelaPrincipal::logLimpa(Log l)
{
    m_pend[int(l)] = {};
    log(l)->clear();
}

void JanelaPrincipal::mensagem(const QString &text)
{
    descarregaLogs();
    ++m_caixas;
    QMessageBox::information(this, windowTitle(), text);
    --m_caixas;
    caixaFechada();
}

void JanelaPrincipal::erro(const QString &text)
{
    descarregaLogs();
    ++m_caixas;
    QMessageBox::critical(this, windowTitle(), text);
    --m_caixas;
    caixaFechada();
}

bool JanelaPrincipal::pergunta(const QString &text, const QString &caption, bool defaultYes)
{
    descarregaLogs();
    ++m_caixas;
    const auto r = QMessageBox::question(this, caption, text, QMessageBox::Yes | QMessageBox::No,
                                         defaultYes ? QMessageBox::Yes : QMessageBox::No);
    --m_caixas;
    caixaFechada();
    return r == QMessageBox::Yes;
}

void JanelaPrincipal::progresso(const QString &etapa, int maximo, int posicao)
{
    // Nothing runs: the label empty, the gauge empty (not busy).
    if (etapa.isEmpty() && maximo == 0) {
        Gauge1->setRange(0, 100);
        Gauge1->setValue(0);
        Label1->clear();
        return;
    }
    Gauge1->setMaximum(maximo);
    Gauge1->setValue(posicao);
    Label1->setText(etapa);
    corTexto(Label1, Marinho);
}

void JanelaPrincipal::retaguardaLocalizada(const QString &descricao)
{
    LBLBANCOGEN->setText(descricao);
    corTexto(LBLBANCOGEN, Preto);
}

void JanelaPrincipal::retaguardaConectada()
{
    LBLCONEXAO->setText(QStringLiteral("CONECTADO NO BANCO DE DADOS LOCAL."));
    corTexto(LBLCONEXAO, Azul);
}

void JanelaPrincipal::dadosDaCarga(const DadosDaCarga &dados)
{
    static_cast<ModeloQuery *>(DBGrid2->model())->mostra(dados.entrada);
    static_cast<ModeloQuery *>(DBGrid3->model())->mostra(dados.externos);
}

void JanelaPrincipal::estadoDaVigia(bool ligada) { pinta(Panelbanco, ligada ? Verde : Vermelho); }
void JanelaPrincipal::estadoDoEnvio(bool ligado) { pinta(PanelEnvia, ligado ? Verde : Vermelho); }

void JanelaPrincipal::modoAutomatico(bool ativado)
{
    const QSignalBlocker b0(GroupAuto0), b1(GroupAuto1);
    (ativado ? GroupAuto0 : GroupAuto1)->setChecked(true);
}

void JanelaPrincipal::bombeia()
{
    descarregaLogs();
    QApplication::processEvents();
    sinais::verifica();   // a signal ends the running operation here
}

} // namespace sinc
