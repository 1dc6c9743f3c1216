// The main window: the widgets of the synchroniser over its core unit.
#pragma once

#include "core/operador.h"
#include "app/principal.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMainWindow>
#include <memory>

class QButtonGroup;
class QGroupBox;
class QLabel;
class QListWidget;
class QLocale;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTableView;
class QTimer;
class QTranslator;
class QVBoxLayout;
class QWidget;

namespace sinc {

// Loads Qt's own translations (the texts of standard buttons and dialogs:
// "Sim", "Não", "Cancelar") for the regional settings given, from Qt's
// translations folder (Debian: qt6-translations-l10n), and installs them in
// the application. Null when there are none for those settings.
QTranslator *instalaTraducoesDoQt(const QLocale &locale);

class ModeloQuery;
class GradePDV;

class JanelaPrincipal : public QMainWindow, public Operador {
    Q_OBJECT
public:
    explicit JanelaPrincipal(Config config = Config::doAmbiente(), QWidget *parent = nullptr);
    ~JanelaPrincipal() override;

    // Lines each log keeps on screen (events, errors); the log files keep
    // every line.
    static constexpr int kLinhasNaTela[2] = {2000, 500};

    // Shows the window and runs the window-creation step.
    void inicia();

    TFrmPrincipal &principal() { return *m_p; }

    // Operador
    void logTopo(Log log, const QString &line) override;
    void logFim(Log log, const QString &line) override;
    int logLinhas(Log log) const override;
    void logLimpa(Log log) override;
    void mensagem(const QString &text) override;
    void erro(const QString &text) override;
    bool pergunta(const QString &text, const QString &caption, bool defaultYes) override;
    void progresso(const QString &etapa, int maximo, int posicao) override;
    void retaguardaLocalizada(const QString &descricao) override;
    void retaguardaConectada() override;
    // A load on a PDV's worker: the data grids show what it hands over, and
    // keep the last of it, until the window core's own queries change.
    void dadosDaCarga(const DadosDaCarga &dados) override;
    void estadoDaVigia(bool ligada) override;
    void estadoDoEnvio(bool ligado) override;
    void modoAutomatico(bool ativado) override;
    void bombeia() override;
    bool caixaAberta() const override { return m_caixas > 0; }

    // Controls, named as the operator's manual names them (tests reach them).
    GradePDV *DBGrid1 = nullptr;
    QPushButton *BtnEditar = nullptr;
    QGroupBox *GroupAutoBox = nullptr;
    QRadioButton *GroupAuto0 = nullptr;
    QRadioButton *GroupAuto1 = nullptr;
    QLabel *Panelbanco = nullptr;
    QLabel *PanelEnvia = nullptr;
    QLabel *LBLCONEXAO = nullptr;
    QLabel *LBLBANCOGEN = nullptr;
    QPushButton *BitBtn4 = nullptr;
    QPushButton *BtnSincPDVS_Completo = nullptr;
    QPushButton *BtnSincPDVS_Completo1 = nullptr;
    QPushButton *BtnSincPDVS_Completo2 = nullptr;
    QPushButton *BtnSincPDVS_Completo3 = nullptr;
    QListWidget *FileListBox1 = nullptr;
    QPushButton *BtnEnviaComando = nullptr;
    QPlainTextEdit *RichEventos = nullptr;
    QTableView *DBGrid2 = nullptr;
    QTableView *DBGrid3 = nullptr;
    QPlainTextEdit *Richerros = nullptr;
    QLabel *Label1 = nullptr;
    QProgressBar *Gauge1 = nullptr;
    QMenu *PopupMenu2 = nullptr;
    QMenu *PopupMenu4 = nullptr;

protected:
    void closeEvent(QCloseEvent *e) override;
    bool event(QEvent *e) override;

private:
    void monta();
    void montaLista(QWidget *central, QVBoxLayout *v);
    void montaTimers(QWidget *central, QVBoxLayout *v);
    void montaConexao(QWidget *central, QVBoxLayout *v);
    QList<QPushButton *> montaComandos(QWidget *central, QVBoxLayout *v);
    void montaLogs(QWidget *central, QVBoxLayout *v);
    void montaMenus();
    void ligaBotoes(const QList<QPushButton *> &botoesDeCarga);
    void comando(const std::function<void()> &handler);
    // The queue view: the queue folder of the PDV chosen in the list, read
    // again when the choice changes, when the folder changed, or when forca.
    // Files whose last try failed are red, with the reason as their tooltip.
    void atualizaVistaDaFila(bool forca);
    QString arquivoDaVista() const;
    // "Enviar Comando" and "Excluir arquivo da fila" (asked first) for the
    // file selected in the view, of the chosen PDV.
    void enviaArquivoDaVista();
    void excluiArquivoDaVista();
    // The PDV list's columns after the register's: why a PDV is red and the
    // files waiting in its queue and in its SQL_ERROR, counted as status
    // counts them (again every two seconds, where a folder changed).
    void montaExtrasDaLista();
    QStringList extrasDaLinha(int linha);
    QString dicaDaLinha(int linha);
    void recontaFilas();
    int contaArquivos(const QString &pasta);
    QString nomeDoPdv(const QString &codigo) const;
    QPlainTextEdit *log(Log l) const { return l == Log::Eventos ? RichEventos : Richerros; }
    void abreEditor();
    // A command of the PDV list's context menu: it acts on the row that was
    // right-clicked, whatever the register's current row is by then.
    void comandoDoMenu(const std::function<void()> &handler);
    void noPdv(const QString &codigo, std::function<void(TFrmPrincipal &)> tarefa);
    // Greys out (or brings back) the commands an operation in progress
    // would refuse; a short operation (a send cycle with nothing to send)
    // leaves them alone.
    void operacaoMudou(bool ocupado);
    void ligaComandos(bool ligados);
    QList<QWidget *> m_botoesDeComando;
    QList<QAction *> m_acoesDeComando;
    QTimer *m_esperaOcupado = nullptr;
    QGroupBox *m_grupoFila = nullptr;
    QString m_pastaDaVista;
    QDateTime m_versaoDaVista;
    QHash<QString, QString> m_falhasDaVista;
    struct Contagem {
        QDateTime versao, lidaEm;
        int arquivos = 0;
    };
    QHash<QString, Contagem> m_contagens;   // by folder
    // CODIGO of the row the context menu was opened on ("" when none).
    QString m_pdvDoMenu;
    // No larger than the screen's available area: the log band gives way
    // first. Before the window manager has framed the window its frame is
    // guessed; once known, the window is fitted again.
    void cabeNaTela();
    bool m_molduraConhecida = false;
    // Lines written since the text boxes were last brought up to date. They
    // reach the boxes in one edit per box at the next pump or event-loop pass,
    // so a load that writes a line per row does not spend its time in the
    // text layout.
    struct Pendentes {
        QStringList topo;   // newest first
        QStringList fim;    // oldest first
        QList<int> ordemTopo, ordemFim;   // each line's order of writing
    };
    Pendentes m_pend[2];
    bool m_logsAgendados = false;
    void agendaLogs();
    int m_ordemDoLog = 0;   // order of writing of the next line
    void limitaLog(Log l);
public:
    // Brings both text boxes up to date with the lines written so far.
    void descarregaLogs();
private:

    std::unique_ptr<TFrmPrincipal> m_p;
    int m_caixas = 0;
};

} // namespace sinc
