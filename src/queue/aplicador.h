// The applier: carries one file of the queue view into the PDV's database
// that the PDV connection points at, in four steps (read it into a change,
// plan its statements, apply them in a unit of work, retire the file); and
// several files of one shape at once in a group block.
#pragma once

#include "core/config.h"
#include "core/diario.h"
#include "core/operador.h"
#include "db/db.h"
#include "db/references.h"
#include "queue/arquivo.h"
#include "queue/filelist.h"
#include "queue/plano.h"
#include "registry/registro.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace sinc {

// A change file read into a change.
struct Mudanca {
    QString caminho;            // the file, in its queue folder
    QString arquivo;            // its name: the queue entry
    fila::NomeArquivo nome;     // type, table, key column and key value
    bool substitui = false;     // type "A": the row is replaced from the file's lines
    // A type "A" file's bytes, read once: what is applied is what was read,
    // and the file leaves the queue only while it still holds them.
    QByteArray conteudo;
    // Applied before, but its file could not be deleted: only the delete is
    // tried again.
    bool jaAplicada = false;
    // A type "A" file that may still be being written (changed in the last
    // two seconds, or its text does not end with a line break): it waits,
    // and nothing of it is applied.
    bool incompleto = false;
    QString porqueIncompleto;
};

// The statements planned for a change, on the PDV the connection points at.
struct PlanoDaMudanca {
    fila::Forma forma = fila::Forma::Apaga;
    QString literal;              // the key as it goes into a statement as a literal
    bool chaveParametro = false;  // the key goes as the parameter CHAVE
    bool produtos = false;        // CAD_PRODUTOS: the row that holds the bar code is the row
    QString codBarras;            // the row's COD_BARRAS
    std::vector<int> colunas;     // the row's columns in tabelaPDV(), as the post would send them
    // The condition (alias X) that a row of the table is referenced by
    // other rows of the PDV; empty when no foreign key points at it.
    QString referenciada;
    db::Query *bloco = nullptr;   // the prepared block (none: the plain key delete)
    int linhaCodBarras = 0, linhaGrava = 0, linhaInsert = 0;   // the block's lines that an error may name
};

// One line of the event log, as an entry keeps it until its unit is committed.
struct LinhaDoLog {
    bool topo;        // stamped, on top (else plain, at the bottom)
    QString texto;
    QString erro;     // also this stamped line in the error log, when set
};

// The lines of one entry, kept until its change is committed, so that no
// success line is written for a change that is not in the PDV. An entry that
// fails writes the lines it reached before the statement that failed.
struct RelatoDaEntrada {
    QList<LinhaDoLog> linhas;
    int ateAFalha = -1;       // lines written before the error line (-1 all)
    // Where the lines of each statement begin: the key, the bar code and the
    // row. The success line of a row is the one at antesDoPost (-1: the
    // entry has none). The lines that say the row is inserted, said again
    // when it was changed in place instead.
    int antesDaChave = 0, antesDoCodBarras = -1, antesDoPost = -1;
    int linhaInserindo = -1, linhaInserindoTopo = -1, linhaFeitoCodBarras = -1;
    // What the block did (Alterada for a plain key delete).
    fila::Feito feito = fila::Feito::Alterada;
    int apagadas = 0;
    QString mantida;   // Mantida: the line that says which row stays, and why
    void fim(const QString &texto) { linhas.append({false, texto, {}}); }
    void topo(const QString &texto) { linhas.append({true, Diario::carimbo(texto), {}}); }
};

// Files whose last try failed, by path: the PDV, the reason, the file as it
// was then, and whether the operator was told in a box. One per run, shared
// by the queue of the window thread and those of the engine's workers.
struct FalhasDeArquivos {
    struct Falha {
        QString pdv, motivo;
        QDateTime versao;
        qint64 tamanho = -1;
        bool avisada = false;
    };
    std::mutex mutex;
    QHash<QString, Falha> porCaminho;
};

class AplicadorDaFila {
public:
    // vista: the queue view whose entries it takes up.
    AplicadorDaFila(Operador &op, const Config &config, Diario &diario, Registro &registro, FileList &vista);
    AplicadorDaFila(const AplicadorDaFila &) = delete;
    AplicadorDaFila &operator=(const AplicadorDaFila &) = delete;

    // Carries the entry of the queue view into the PDV the connection points
    // at, step by step below. False when it failed (logged) or stayed queued.
    bool aplicaEntrada(int indice);
    // 1. The change of a queue file: its name, and a type "A" file's bytes.
    Mudanca leMudanca(const QString &caminho);
    // 2. Its statements: the key column asked of the PDV (once per table and
    //    column), the key as a parameter or a literal, the new row filled in
    //    tabelaPDV() with its lines, the block prepared. renovaTabela: the
    //    send cycle asks for tabelaPDV() afresh.
    PlanoDaMudanca planeja(const Mudanca &m, RelatoDaEntrada &relato, bool renovaTabela = false);
    // 3. Runs them, into the open batch of entries; relato.feito says what
    //    the block did.
    void aplica(const PlanoDaMudanca &plano, const Mudanca &m, RelatoDaEntrada &relato);
    // 4. Retires an entry: into the batch, whose commit takes it out of the
    //    queue (fechaLote); or, its own unit committed, out of the queue now
    //    with its lines written: true when its file left the queue, false
    //    when it stays because it was replaced meanwhile; sinc::Erro when it
    //    cannot be deleted. retiraNoLote is false when a batch commit failed.
    bool retiraNoLote(const Mudanca &m, RelatoDaEntrada &relato);
    bool retiraEntrada(const Mudanca &m, RelatoDaEntrada &relato);

    static QString TextoAteOcorrer(const QString &texto, const QString &oqueocorrer);
    static bool isnum(const QString &a);

    // Entries that stayed queued because their row was in use on the PDV, so
    // far (the send cycle counts the other failures).
    int falhas() const { return m_falhas; }
    // The last entry taken up stayed queued because its row is in use on
    // the PDV (another program there holds it): no fault of the file. It is
    // tried again later, and the entries after it wait behind it.
    bool entradaEmUso() const { return m_entradaEmUso; }
    void esqueceEntradaEmUso() { m_entradaEmUso = false; }
    // The last entry taken up stayed queued because its file is not complete
    // yet (see Mudanca::incompleto).
    bool entradaIncompleta() const { return m_entradaIncompleta; }
    // Entries whose change was committed, ever.
    int entradasAplicadas() const { return m_entradasAplicadas; }
    // Set by the send cycle before each entry: tabelaPDV() is to be taken afresh.
    void renovaTabelaNaProxima() { m_renovaTabela = true; }
    // Entries per batch (1 unless the send cycle raises it for a turn).
    void defineLoteMaximo(int n) { m_loteMaximo = n; }

    // Consecutive type "A" files of the queue (the view's entries at
    // `candidatas`, in the order the queue takes them) that share a shape
    // go to the PDV in one block (fila::blocoDoGrupo), each still applied,
    // reported and retired as itself through the batch. What it did:
    // aplicadas, the entries that joined the batch (0: none; the first
    // goes the one-file way); emUso, a file met a row in use (it and the
    // later ones stay, the turn ends, as aplicaEntrada says it); sozinha,
    // the next entry is to go the one-file way (a file of the group failed:
    // the group undid it, and that way says its error as it always did);
    // loteFalhou, the batch's commit failed (reported); falhou, the
    // group's first file failed (reported, as aplicaEntrada reports it).
    struct FeitoDoGrupo {
        int aplicadas = 0;
        bool emUso = false, sozinha = false, loteFalhou = false, falhou = false;
    };
    FeitoDoGrupo aplicaGrupo(const std::vector<int> &candidatas);

    // Commits the open batch, writes its lines and takes its files out of the
    // queue. False (logged) when the commit or a file's removal failed.
    bool fechaLote();
    // Drops the open batch uncommitted: its files stay in the queue.
    void abandonaLote();

    // The prepared statements and what is known of the PDV's tables,
    // forgotten (a turn starts afresh on its PDV).
    void esqueceComandosDaFila();
    // The PDV connection closed and pointed at that database.
    void reapontaConexaoPdv(const QString &caminho);
    // "PDV <NOME> (banco <host:path>)" of the PDV the applier writes to.
    QString descreveAlvo();

    // Files whose last try failed, shared with the other queues of the run;
    // the path of the file of the last failure here (empty: none since it
    // was forgotten).
    const std::shared_ptr<FalhasDeArquivos> &falhasDeArquivos() const { return m_falhasDeArquivos; }
    void compartilhaFalhas(std::shared_ptr<FalhasDeArquivos> f) { m_falhasDeArquivos = std::move(f); }
    const QString &ultimaFalha() const { return m_ultimaFalha; }
    void esqueceUltimaFalha() { m_ultimaFalha.clear(); }

private:
    // The applier's knowledge of the PDV it works on, kept while the PDV
    // connection points at the same database: key columns and the prepared
    // key deletes ("TABELA|CAMPO"). db::Error naming the table or the column
    // when the PDV has none.
    const fila::ColunaChave &colunaChave(const QString &tabela, const QString &campo);
    void apagaPelaChave(const QString &tabela, const QString &campo, const QString &codigo, const QString &literal);
    // The PDV's foreign keys, read once per connection.
    const db::References &referencias();
    // Whether a type "A" file's bytes are the whole file (Mudanca::incompleto),
    // and the line said once for a file incomplete for a minute.
    bool arquivoCompleto(const QString &caminho, qint64 alteradoMs, const QByteArray &bytes, QString *porque);
    void avisaIncompleto(const Mudanca &m);
    // An entry whose block kept a row that other rows reference: the line
    // naming the PDV, the table, the key and the referencing tables.
    QString linhaDaMantida(const Mudanca &m, const PlanoDaMudanca &plano);
    // The planning steps of a type "A" file: the row in tabelaPDV(), and its
    // prepared block; for a delete on a table other rows reference, its block.
    PlanoDaMudanca planejaLinha(const Mudanca &m, RelatoDaEntrada &relato, bool renovaTabela);
    void preparaLinha(const Mudanca &m, PlanoDaMudanca &plano, RelatoDaEntrada &relato, bool renovaTabela);
    void preencheLinha(const Mudanca &m, PlanoDaMudanca &plano, RelatoDaEntrada &relato);
    // The columns of tabelaPDV() that a file's lines name (-1: none), and
    // the row's columns as the block takes them, by shape: the table and
    // the names in the file's order. Kept while tabelaPDV() stays open.
    struct LinhasDaForma {
        std::vector<int> coluna;    // by line
        std::vector<int> colunas;   // PlanoDaMudanca::colunas
        int colEmpresa = -1;        // CAD_PRODUTOS: its EMPRESA
    };
    const LinhasDaForma &resolveLinhas(const QString &forma, const std::vector<fila::Linha> &lidas, bool produtos);
    QHash<QString, LinhasDaForma> m_linhasDasFormas;
    void preparaBloco(const Mudanca &m, PlanoDaMudanca &plano);
    // The applying step: the block (or the key delete) in the batch, and the
    // entry's lines told what it did.
    void executaBloco(const PlanoDaMudanca &plano, RelatoDaEntrada &relato);
    void contaOQueFez(const Mudanca &m, const PlanoDaMudanca &plano, RelatoDaEntrada &relato);
    // An entry that failed: its row dropped, the batch before it committed,
    // its lines and the error (or the row in use) reported.
    void falhaDaEntrada(const Mudanca &m, RelatoDaEntrada &relato, const std::exception &e);
    void descartaLinhaNova();
    // The batch before an entry could not be committed: that failure is
    // reported already, and the entry is not taken up.
    struct LoteNaoGravado {};
    // The group block of a shape for `quantos` files: the smallest one
    // prepared for it that holds them, else one of the next power of two
    // sections (up to what the shape's block may hold), prepared now and
    // kept while the connection points at this PDV. nullptr: that shape
    // goes file by file.
    struct GrupoPreparado {
        std::unique_ptr<db::Query> consulta;
        int arquivos = 0;                         // its sections
        int n = -1;                               // the index of N
        std::vector<int> chave, codBarras;        // parameter indexes by file
        std::vector<std::vector<int>> colunas;    // by file, by column
        int usadas = 0;                           // sections filled by its last run
    };
    GrupoPreparado *grupoDaForma(const Mudanca &m, const PlanoDaMudanca &plano, int quantos, QString &forma);
    struct GruposDaForma {
        int maximo = 0;                            // files its block may hold
        std::map<int, GrupoPreparado> porTamanho;  // by sections
    };
    std::map<QString, GruposDaForma> m_grupos;
    QSet<QString> m_formasSemGrupo;
    // A failure of the file at arquivo of the view's folder, noted for the
    // operator and the send cycle (m_ultimaFalha).
    void anotaFalhaDoArquivo(const QString &arquivo, const QString &motivo);
    void pump() { m_op.bombeia(); }

    Operador &m_op;
    const Config &m_config;
    Diario &m_diario;
    Registro &m_registro;
    FileList &m_vista;

    int m_falhas = 0;
    bool m_entradaEmUso = false;
    bool m_entradaIncompleta = false;
    // Files seen incomplete: since when, how they stood (to tell a file that
    // stays the same from one still written, whatever its clock says), and
    // whether their line was said.
    struct Incompleto {
        QElapsedTimer desde, parado;
        qint64 tamanho = -1;
        qint64 alterado = 0;   // ms since the epoch
        bool avisado = false;
    };
    QHash<QString, Incompleto> m_incompletos;
    // Entries applied to the PDV whose file could not be deleted afterwards:
    // while the file holds the same bytes, it is not applied a second time.
    struct AplicadoNaoApagado {
        QString caminho;
        QByteArray conteudo;
    };
    QList<AplicadoNaoApagado> m_aplicadosNaoApagados;

    QHash<QString, fila::ColunaChave> m_colunasChave;
    QString m_colunasChaveBase;
    std::map<QString, std::unique_ptr<db::Query>> m_apagaChave;
    struct BlocoPreparado {
        std::unique_ptr<db::Query> consulta;
        int linhaCodBarras = 0, linhaGrava = 0, linhaInsert = 0;
    };
    std::map<QString, BlocoPreparado> m_blocos;   // prepared blocks by shape
    std::unique_ptr<db::Query> m_blocoAvulso;     // a block with its key as a literal, for one file
    std::optional<db::References> m_referencias;
    QHash<QString, QString> m_condicoesReferenciada;   // by table: References::referencedCondition
    bool m_renovaTabela = false;

    std::shared_ptr<FalhasDeArquivos> m_falhasDeArquivos = std::make_shared<FalhasDeArquivos>();
    QString m_ultimaFalha;   // path of the file of the last failure

    // Several entries in one unit of work. Every entry's change is one
    // statement (the key delete, or one block that changes the row in
    // place or inserts it) and joins the open batch: a failing statement
    // undoes only itself, so the entries before it stay. The batch is
    // committed when it is full, older than its time, before an entry
    // already applied whose file could not be deleted, and whenever the
    // list is read again; only then are its files taken out of the queue
    // (or, for an entry that kept a referenced row, into SQL_ERROR) and its
    // log lines written, each entry's lines in its own order.
    void escreveLinha(const LinhaDoLog &l);
    void escreveLinhas(const QList<LinhaDoLog> &linhas, int quantas);   // quantas -1: all
    // The error lines of an entry that failed: the usual line at the bottom
    // of the event log, and in the error log the same naming the PDV, its
    // database and the file.
    void relataFalhaDaEntrada(const QString &arquivo, const std::exception &e);
    struct EntradaNoLote {
        QString caminho, nome;
        QByteArray conteudo;
        bool tipoA = false;
        QList<LinhaDoLog> linhas;
        int antesDoSucesso = -1;   // the success line's index (-1: none)
        // Not applied, since it would delete a row other rows reference: the
        // line that says so; the file leaves the queue into SQL_ERROR.
        QString mantida;
    };
    std::vector<EntradaNoLote> m_lote;
    // An applied entry into the open batch (retiraNoLote without its commit).
    void entraNoLote(const Mudanca &m, const RelatoDaEntrada &relato);
    QElapsedTimer m_loteDesde;
    int m_loteMaximo = 1;         // entries per batch; the send cycle raises it
    int m_entradasAplicadas = 0;  // entries whose change was committed, ever
};

} // namespace sinc
