// The change queue: one folder of change files per PDV. The writer puts a
// back-office row into every PDV's folder; the applier carries one file into
// the PDV's database; the send cycle drains the queue of every PDV online;
// the queue view lists the files of the selected PDV.
#pragma once

#include "core/config.h"
#include "core/diario.h"
#include "core/ocupacao.h"
#include "core/operador.h"
#include "core/temporizadores.h"
#include "db/db.h"
#include "queue/filelist.h"
#include "registry/registro.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <map>
#include <memory>
#include <vector>

namespace sinc {

class Fila {
public:
    Fila(Operador &op, const Config &config, Diario &diario, Ocupacao &ocupacao, db::Connection &retaguarda,
         Registro &registro, Temporizadores &timers);

    // The company tables of the back office; a row posted there is queued
    // for every PDV.
    db::Query QueryEmpresa;        // "select * from empresa"
    db::Query QueryEmpresa2;       // "select * from empresa_2"

    // The queue view (the selected PDV's folder) and its folder.
    FileList FileListBox1;
    QString LIVRESTR;

    // Error files are numbered from here ("SQL_ERROR/<n>.TXT").
    qint32 AMAX = 4588;
    // Lines of the last change file written or applied, and the column names
    // of the row written.
    QStringList osql, osql2;
    // The writer's statement on the back office.
    QStringList osql3;
    QString AUltTabela;            // PDV table TBLOut was last opened on

    // Entries that failed and PDVs that could not be reached by send cycles
    // (a one-shot command then ends with status 1).
    int falhasNaFila = 0;
    // The last entry taken up stayed queued because its row is in use on
    // the PDV (another program there holds it): no fault of the file. It is
    // tried again later, and the entries after it wait behind it.
    bool entradaEmUso = false;
    // PDVs that the last send cycle found offline with entries waiting.
    QStringList foraDoArComFila;

    // ---- folders ----------------------------------------------------------
    QString pastaFila(const QString &nome) const;        // root/PDV/EXPORT/NOME
    static bool nomePastaValido(const QString &nome);
    // Event-log line for a NOME that cannot name a queue folder (writer,
    // watchdog and queue view skip that PDV with it).
    static QString avisoNomePasta(const QString &nome);
    // That line in the event log and the error log.
    void avisaNomePasta(const QString &nome);
    // Error- and event-log line for a queue folder that cannot be created.
    void logPastaFilaFalhou(const QString &nome, const QString &pasta);
    // The queue folder and its "SQL_ERROR" of the register's current row.
    void criaPastaFila();

    // ---- writer -----------------------------------------------------------
    void GERASQLUPDATE_PDV(const QString &TTIPO, db::Query &ODATASET, const QString &ATABLE,
                           const QString &CAMPO, const QString &CHAVE);
    void execsql3(QStringList &cmdsql3, int modo);
    void QueryEmpresaAfterPost(db::Query &DataSet);
    void QueryEmpresa2AfterPost(db::Query &DataSet);
    // Error file (SQL_ERROR of that queue folder, next number of AMAX).
    void gravaArquivoErro(const QString &pastaDaFila, const QStringList &linhas);

    // ---- applier ----------------------------------------------------------
    bool executatxt(int aindex);
    static QString TextoAteOcorrer(const QString &texto, const QString &oqueocorrer);
    static bool isnum(const QString &a);

    // ---- view and cycle ---------------------------------------------------
    // False (logged) when the PDV's queue folder cannot be used: the view is
    // then empty.
    bool atualizalistbox();
    void TIMER_ENVIATimer();
    bool BtnEnviaComandoClick();         // the applier's result (the window ignores it)
    void MenuItem1Click();
    // Points the PDV connection at the PDV whose queue the view shows (kept
    // connected when it already is). False, with an event-log line, when no
    // register row owns that queue.
    bool apontaPDVDaFila(Pdv *dono = nullptr);

private:
    struct ColunaChave {
        bool temTabela = false, temCampo = false;
        bool texto = false, inteiro = false;
        int caracteres = 0;
    };
    // The applier's knowledge of the PDV it works on, kept while the PDV
    // connection points at the same database: key columns and the prepared
    // key deletes ("TABELA|CAMPO"). db::Error naming the table or the column
    // when the PDV has none.
    const ColunaChave &colunaChave(const QString &tabela, const QString &campo);
    void apagaPelaChave(const QString &tabela, const QString &campo, const QString &codigo, const QString &literal);
    void esqueceComandosDaFila();
    // The send cycle's walk over the register, PDV by PDV.
    void percorreCadastro();
    // The line, in both logs, of a cycle that lost the back office.
    void avisaRetaguardaPerdida(const db::Error &e);
    // Puts back files that an interrupted run left on their way out of a
    // queue folder (once per folder and run, until all went back).
    void restauraRetirados(const QString &pasta);
    void pump() { m_op.bombeia(); }

    Operador &m_op;
    const Config &m_config;
    Diario &m_diario;
    Ocupacao &m_ocupacao;
    db::Connection &m_retaguarda;
    Registro &m_registro;
    Temporizadores &m_timers;

public:
    db::Query Query3;              // writer (execsql3), on the back office

    // Entries applied to the PDV whose file could not be deleted afterwards:
    // while the file holds the same bytes, it is not applied a second time.
    struct AplicadoNaoApagado {
        QString caminho;
        QByteArray conteudo;
    };
    QList<AplicadoNaoApagado> aplicadosNaoApagados;

private:
    QHash<QString, ColunaChave> m_colunasChave;
    QString m_colunasChaveBase;
    std::map<QString, std::unique_ptr<db::Query>> m_apagaChave;
    // Set by the send cycle before each entry: TBLOut is to be taken afresh.
    bool m_renovaTBLOut = false;
    QSet<QString> m_pastasRestauradas;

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
        QString erro;     // also this stamped line in the error log, when set
    };
    void escreveLinha(const LinhaDoLog &l);
    // The error lines of an entry that failed: the usual line at the bottom
    // of the event log, and in the error log the same naming the PDV, its
    // database and the file.
    void relataFalhaDaEntrada(const QString &arquivo, const std::exception &e);
    // "PDV <NOME> (banco <host:path>)" of the PDV the applier writes to.
    QString descreveAlvo();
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
};

} // namespace sinc
