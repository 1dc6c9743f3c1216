// The main window's unit without widgets: its state, its connections and
// queries, and every procedure and handler of the synchroniser. The Qt window
// (src/gui) and the headless front end (src/cli) are thin faces
// over it; both reach the operator only through Operador.
//
// Procedures are implemented next to their subsystem:
//   src/app       start-up, logs, timers, dispatcher (src/core: configuration, ping)
//   src/registry  register, PDV connection, reachability
//   src/queue     change files, writer, applier, send cycle, queue view
//   src/loads     execsql, full loads, load commands
#pragma once

#include "db/db.h"
#include "core/operador.h"
#include "core/config.h"
#include "queue/filelist.h"

#include <QObject>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace sinc {

class TFrmPrincipal : public QObject {
    Q_OBJECT
public:
    TFrmPrincipal(Operador &op, Config config, QObject *parent = nullptr);
    ~TFrmPrincipal() override;

    Operador &op() { return m_op; }
    const Config &config() const { return m_config; }

    // ---- unit-wide state -------------------------------------------------
    QString Database;
    QString HostName;
    qint32 AMAX = 4588;
    QStringList osql, osql2, osql3;
    QString AUltTabela;
    QString LIVRESTR;

    // ---- connections and queries ------------------------------------------
    db::Connection ibdatabase1;    // back office, server 127.0.0.1
    db::Connection DataBaseOut;    // one PDV at a time
    db::Query TblPDV;              // "SELECT * FROM CAD_PDV"
    db::Query QueryEmpresa;        // "select * from empresa"
    db::Query QueryEmpresa2;       // "select * from empresa_2"
    db::Query Query1;              // load sources (execsql)
    db::Query Query3;              // writer (execsql3)
    db::Query SQLOut;              // PDV statements
    db::Query TBLOut;              // PDV rows

    // Queue view FileListBox1.
    FileList FileListBox1;

    // ---- logs -------------------------------------------------------------
    static QString carimbo(const QString &message);      // date " - " time message
    void logEvento(const QString &message);              // stamped, on top of RichEventos
    void logEventoFim(const QString &message);           // plain, bottom of RichEventos
    void logEventoTopo(const QString &message);          // plain, on top of RichEventos
    void logErro(const QString &message);                // stamped, on top of Richerros
    void logErroFim(const QString &message);             // plain, bottom of Richerros
    void aparaLog();                                     // more than 1000 lines: empty the event log

    // ---- dispatcher -------------------------------------------------------
    // Runs a handler; an error that escapes it goes to the error box and the
    // program carries on. Returns false when an error escaped.
    bool despacha(const std::function<void()> &handler);

    // ---- start-up, configuration, back office ------------------------------
    void FormCreate();
    static QString SoNumero(const QString &s);
    // Host/path split of the configured value.
    static void separaHost(const QString &valor, QString &hostName, QString &database);
    QString captionBancoGen() const;     // LBLBANCOGEN caption
    bool oPING(const QString &host);
    void LigarBancodeDados1Click();
    void ibdatabase1AfterConnect();

    // ---- timers and automatic mode ----------------------------------------
    // The one place where the timers are switched.
    void ligaTimerBanco(bool on);
    void ligaTimerEnvia(bool on);
    bool timerBancoLigado() const;
    bool timerEnviaLigado() const;
    int GroupAuto = 1;                  // item shown by the selector
    void FormActivate();
    void TimerBancoTimer();
    void Timer1Timer();
    void GroupAutoClick();
    void setGroupAuto(int item);        // as the operator choosing an item
    void iniciaTimers();                // status timer on for the whole run
    // -- timers: added by the automation code
    bool m_timersIniciados = false;     // iniciaTimers ran (connections made once)
    // What each timer's tick does: the watchdog and send ticks are skipped
    // while another operation runs or a box is open.
    void tiqueTimerBanco();
    void tiqueTimerEnvia();
    void tiqueTimer1();
    // The queue folder and its "SQL_ERROR" of the register's current row (the
    // watchdog makes them for every PDV it pings).
    void criaPastaFila();
    // The ping pass over the register in its order: every row, or only the
    // rows not marked online; each answer stored in the row's ONLINE as
    // testaping does. The watchdog, its re-ping of offline PDVs and the
    // command line's ping all go through it.
    void passaPing(bool soForaDoAr);
    QElapsedTimer m_reping;             // last ping pass of the watchdog
    // -- end timers

    // ---- registry ----------------------------------------------------------
    // A PDV as a command or a cycle turn found it when it started: its log
    // lines, its connection and its stamp keep to it while the operator
    // moves the register.
    struct PDV {
        QString codigo, nome, ip, endBase;
        QString caminho() const { return caminhoBasePDV(ip, endBase); }
    };
    // The current row of TblPDV (the layer's error when there is none).
    PDV pdvSelecionado();
    // The PDV of the running command or cycle turn; the selected one when
    // none runs.
    PDV pdvDaOperacao();
    // Fixes the PDV of a command or a cycle turn for as long as it lives.
    class Alvo {
    public:
        Alvo(TFrmPrincipal &p, const PDV &pdv) : m_p(p), m_antes(std::exchange(p.m_alvo, pdv)) {}
        ~Alvo() { m_p.m_alvo = std::move(m_antes); }
        Alvo(const Alvo &) = delete;
        Alvo &operator=(const Alvo &) = delete;
    private:
        TFrmPrincipal &m_p;
        std::optional<PDV> m_antes;
    };
    void TblPDVAfterOpen();
    static QString caminhoBasePDV(const QString &ip, const QString &endBase);
    bool ConectaBasePDV();
    // After every connect of DataBaseOut: refuses (disconnects and raises) a
    // PDV database that is the back-office database itself.
    void confereBasePDV();
    QString m_marcaRetaguarda;
    // "PDV <NOME> (banco <host:path>): <the database's message>".
    static QString descreveFalhaPDV(const PDV &pdv, const std::exception &e);
    void testaping();
    // The ping pass over the register: the rows `incluir` accepts (all when
    // empty), acting on the current row of TblPDV. Every echo request goes out
    // at once and the pass waits at most one ping time-out in all; then, row
    // by row in register order, `antes` runs, the ping's line is written and
    // ONLINE is posted, exactly as testaping row after row would.
    void pingaPDVs(const std::function<bool()> &incluir = {}, const std::function<void()> &antes = {});
    void estedeConexo1Click();
    // Moves TblPDV to the row whose CODIGO is codigo; false when none.
    bool selecionaPDV(const QString &codigo);
    // Editor operations (the editor window calls these).
    void BtnEditarClick();                 // switches timers off; the window opens the editor
    bool grava();                          // posts a pending change; false (message shown) when refused
    void deleterec(db::Query &dataset);
    // Is the register row's ONLINE text "1"? (row colour)
    static bool linhaOnline(const QString &onlineText);

    // ---- change queue ------------------------------------------------------
    QString pastaFila(const QString &nome) const;        // root/PDV/EXPORT/NOME
    static bool nomePastaValido(const QString &nome);
    void GERASQLUPDATE_PDV(const QString &TTIPO, db::Query &ODATASET, const QString &ATABLE,
                           const QString &CAMPO, const QString &CHAVE);
    void execsql3(QStringList &cmdsql3, int modo);
    void QueryEmpresaAfterPost(db::Query &DataSet);
    void QueryEmpresa2AfterPost(db::Query &DataSet);
    bool executatxt(int aindex);
    static QString TextoAteOcorrer(const QString &texto, const QString &oqueocorrer);
    static bool isnum(const QString &a);
    // False (logged) when the PDV's queue folder cannot be used: the view is
    // then empty.
    bool atualizalistbox();
    // Error- and event-log line for a queue folder that cannot be created.
    void logPastaFilaFalhou(const QString &nome, const QString &pasta);
    void TIMER_ENVIATimer();
    bool BtnEnviaComandoClick();         // the applier's result (the window ignores it)
    void MenuItem1Click();
    // -- change queue: additions of the queue code --
    // Hooks the company queries' after-post events to the writer (constructor).
    void ligaEventosFila();
    // Event-log line for a NOME that cannot name a queue folder (writer,
    // watchdog and queue view skip that PDV with it).
    static QString avisoNomePasta(const QString &nome);
    // NOME of the current row of TblPDV; empty when there is none.
    QString nomePDVSelecionado();
    // Entries applied to the PDV whose file could not be deleted afterwards:
    // while the file holds the same bytes, it is not applied a second time.
    struct AplicadoNaoApagado {
        QString caminho;
        QByteArray conteudo;
    };
    QList<AplicadoNaoApagado> aplicadosNaoApagados;
    // Error file (SQL_ERROR of that queue folder, next number of AMAX).
    void gravaArquivoErro(const QString &pastaDaFila, const QStringList &linhas);
    // The applier's knowledge of the PDV it works on, kept while the PDV
    // connection points at the same database: key columns and the prepared
    // key deletes ("TABELA|CAMPO").
    struct ColunaChave {
        bool temTabela = false, temCampo = false;
        bool texto = false, inteiro = false;
        int caracteres = 0;
    };
    // db::Error naming the table or the column when the PDV has none.
    const ColunaChave &colunaChave(const QString &tabela, const QString &campo);
    void apagaPelaChave(const QString &tabela, const QString &campo, const QString &codigo, const QString &literal);
    void esqueceComandosDaFila();
    QHash<QString, ColunaChave> m_colunasChave;
    QString m_colunasChaveBase;
    std::map<QString, std::unique_ptr<db::Query>> m_apagaChave;
    // Set by the send cycle before each entry: TBLOut is to be taken afresh.
    bool m_renovaTBLOut = false;
    // Several entries in one unit of work. An entry whose change is one
    // statement (the key delete, or one block with the key delete, the
    // bar-code delete and the new row) joins the open batch: a failing
    // statement undoes only itself, so the entries before it stay. The
    // batch is committed when it is full, older than its time, before an
    // entry that needs more than one statement, and whenever the list is
    // read again; only then are its files taken out of the queue and its
    // log lines written, each entry's lines in its own order.
    struct LinhaDoLog {
        bool topo;        // stamped, on top (else plain, at the bottom)
        QString texto;
    };
    struct EntradaNoLote {
        QString caminho, nome;
        QByteArray conteudo;
        bool tipoA = false;
        QList<LinhaDoLog> linhas;
    };
    std::vector<EntradaNoLote> m_lote;
    QElapsedTimer m_loteDesde;
    int m_loteMaximo = 1;         // entries per batch; the send cycle raises it
    int m_entradasAplicadas = 0;  // entries whose change was committed, ever
    // Commits the open batch, writes its lines and takes its files out of the
    // queue. False (logged) when the commit or a file's removal failed.
    bool fechaLote();
    // Drops the open batch uncommitted: its files stay in the queue.
    void abandonaLote();
    std::map<QString, std::unique_ptr<db::Query>> m_blocos;   // prepared blocks by shape
    // Puts back files that an interrupted run left on their way out of a
    // queue folder (once per folder and run, until all went back).
    void restauraRetirados(const QString &pasta);
    QSet<QString> m_pastasRestauradas;
    // Entries that failed and PDVs that could not be reached by send cycles
    // (a one-shot command then ends with status 1).
    int falhasNaFila = 0;
    // -- end of the change-queue additions --

    // ---- full loads --------------------------------------------------------
    void execsql(QStringList &cmdsql, int modo);
    QString execsqlErro;   // the server's message of execsql's last failure ("" after a success)
    // Each load replaces its PDV table in one unit of work: any error rolls it
    // back and leaves the load. A source that execsql could not open (its
    // message box already shown) ends the load with an error as well.
    void cargacompletaclientes();
    void cargacompletaPRODUTOS();
    void cargacompletaEstoque();
    void cargacompletaFUNCIONARIOS();
    void cargacompletaUSUARIOS();
    void cargacompletaCONDPGTO();
    void cargacompletaTabelaPrecos();
    void cargacompletaPrecosProdutos();
    void cargacompletaPROMOCAO();
    void cargacompletaPROMOCAOITENS();
    void cargacompletacomposicao();
    void cargacompletaIBPT();
    void CARGACOMPLETAEMPRESA();
    // Answer of the product question for runs without a window (-1 ask the operator).
    int respostaZerarProdutos = -1;
    // Rows sent to the PDV per array execution, and the least time between two
    // pumps of window messages while a load reads its rows (0: every row).
    int cargaLinhasPorLote = 1024;
    int cargaIntervaloBombeioMs = 50;

    // Commands
    void BtnSincPDVS_CompletoClick();
    void BtnSincPDVS_Completo1Click();
    void BtnSincPDVS_Completo2Click();
    void BtnSincPDVS_Completo3Click();
    void CargaEmpresa1Click();
    void CargadeClientes1Click();
    void CargadeProdutos1Click();
    void CargadeEstoque1Click();
    void CargadeFuncionarios1Click();
    void CargadeCOndPgto1Click();
    void CargadeUsurios1Click();
    void CargadeTabelasdePreos1Click();
    void CargadePromoes1Click();
    void CargadeComposies1Click();
    void CargaTabelaIBPT1Click();
    // -- commands: added by the automation code
    // Event-log line and true when another operation runs (the command is
    // then refused); false when the command may go on.
    bool recusaSeOcupado();
    // Points DataBaseOut at the PDV whose queue the queue view shows (kept
    // connected when it already is). False, with an event-log line, when no
    // register row owns that queue.
    bool apontaPDVDaFila(PDV *dono = nullptr);
    // -- end commands

    // One operation at a time: true while an operation that uses the PDV
    // connection or the register runs.
    bool ocupado() const { return m_ocupado > 0; }

signals:
    // Views refresh on these.
    void filaMudou();
    void timersMudaram();
    // A send tick came while another operation ran or a box was open, and
    // was skipped.
    void envioAdiado();

public:
    // Guard object for one operation at a time.
    class Operacao {
    public:
        explicit Operacao(TFrmPrincipal &p) : m_p(p) { ++m_p.m_ocupado; }
        ~Operacao() { --m_p.m_ocupado; }
    private:
        TFrmPrincipal &m_p;
    };

private:
    void pump() { m_op.bombeia(); }

    Operador &m_op;
    Config m_config;
    int m_ocupado = 0;
    std::optional<PDV> m_alvo;
    QTimer m_timerBanco, m_timerEnvia, m_timer1;
};

} // namespace sinc
