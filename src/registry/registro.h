// The register of PDVs (CAD_PDV in the back office), the connection to one
// PDV's database at a time, and the reachability of the register's rows.
#pragma once

#include "core/config.h"
#include "core/diario.h"
#include "core/ocupacao.h"
#include "core/operador.h"
#include "core/pdv.h"
#include "db/db.h"

#include <QDateTime>
#include <QHash>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace sinc {

// Rows of the register whose NOME gives one queue folder: the same text
// without regard to case, since Windows folders ignore it. Such rows would
// share one queue, and the first PDV served would take every file.
struct LinhaDoCadastro {
    QString codigo, nome;
};
using GrupoEmConflito = QList<LinhaDoCadastro>;
// The groups of two or more rows (register order); empty names are no folder.
QList<GrupoEmConflito> conflitosDePasta(const QList<LinhaDoCadastro> &linhas);
// The error line of one group, naming every code.
QString avisoConflito(const GrupoEmConflito &grupo);

// Why a PDV's row is red, as this run last found it: its ping pass (the
// echo request and the connect to its database server) or the send cycle's
// connect to its database. The texts are the PDV list's.
enum class MotivoForaDoAr {
    Nenhum,               // it answered
    NaoTestado,           // not pinged in this run
    SemRespostaAoPing,    // the host is silent
    NomeNaoEncontrado,    // its name does not resolve
    PingIndisponivel,     // this computer cannot send pings
    ServidorRecusou,      // the host answers, its database server's port refuses
    ServidorSemResposta,  // the host answers, its database server's port is silent
    ServidorComErro,      // another network error on that port (detalhe)
    BancoNaoAbre,         // the server answers, the database does not open (detalhe)
    EnderecoErrado,       // its IP can be no database address (detalhe): not pinged
};
struct SituacaoDoPdv {
    MotivoForaDoAr motivo = MotivoForaDoAr::NaoTestado;
    QString detalhe;   // the system's or the server's words, when there are any
};
QString textoDoMotivo(MotivoForaDoAr motivo);
// The kind of a ping pass's answer for one PDV.
MotivoForaDoAr motivoDoTeste(bool pingou, bool semSocket, const db::ServerAnswer &servidor);

// What this run knows of the register's PDVs beyond their rows: why each one
// is red, and the writes left for later. One per run, shared by the window
// thread's register and by every worker's (each from its own thread).
class EstadoDosPdvs {
public:
    SituacaoDoPdv situacao(const QString &codigo) const;
    void anotaSituacao(const QString &codigo, const SituacaoDoPdv &s);
    std::optional<int> onlinePendente(const QString &codigo) const;
    std::optional<QDateTime> sincPendente(const QString &codigo) const;
    void adiaOnline(const QString &codigo, std::optional<int> valor);
    void adiaSincronismo(const QString &codigo, std::optional<QDateTime> quando);
    bool temPendentes() const;

private:
    mutable std::mutex m_mutex;
    QHash<QString, SituacaoDoPdv> m_situacoes;
    QHash<QString, int> m_onlinePendente;
    QHash<QString, QDateTime> m_sincPendente;
};

class Registro {
public:
    Registro(Operador &op, const Config &config, Diario &diario, Ocupacao &ocupacao,
             db::Connection &retaguarda);

    // The register's rows: "SELECT * FROM CAD_PDV", on the back office.
    db::Query &cadastro() { return m_cadastro; }
    // The connection to one PDV's database at a time.
    db::Connection &basePDV() { return m_basePDV; }
    // Statements on the PDV (applier, loads).
    db::Query &sqlPDV() { return m_sqlPDV; }
    // Rows of a PDV table (applier, loads; shown by the window).
    db::Query &tabelaPDV() { return m_tabelaPDV; }

    // Runs f each time the register is (re)opened (the queue view follows it).
    void aoAbrirCadastro(std::function<void()> f) { m_aoAbrir = std::move(f); }

    // Stamps the current row's last sync (ULT_SINC, HORA_ULT_SINC) with the
    // time now and posts it.
    void marcaUltimoSincronismo();
    // Writes the current row's ONLINE.
    void gravaOnline(int valor);
    // Another attachment may hold a register row (the back office's own
    // software with the register open for editing): the writes above then
    // wait at most the lock time-out, say so in one line in both logs and
    // are left for later: the next turn of that PDV writes them first
    // (gravaPendentes), and meanwhile its ONLINE reads as it should be.
    void gravaPendentes();
    // ONLINE of the current row as an integer, a write still pending included.
    int onlineDaLinha();

    // The current row (the layer's error when there is none).
    Pdv pdvSelecionado();
    // The register row of this code (as selecionaPDV reads a code), read
    // alone without opening the register: no queue view, no folder made.
    // Empty when no row has it.
    std::optional<Pdv> leiaPDV(const QString &codigo);
    // The register as PDV values, in its order, read in one query of its
    // own (the current row does not move).
    QList<Pdv> lePdvs();
    // The PDV of the running command or cycle turn; the selected one when
    // none runs.
    Pdv pdvDaOperacao();
    // NOME of the current row; empty when there is none.
    QString nomePDVSelecionado();

    // Fixes the PDV of a command or a cycle turn for as long as it lives.
    class Alvo {
    public:
        Alvo(Registro &r, const Pdv &pdv) : m_r(r), m_antes(std::exchange(r.m_alvo, pdv)) {}
        ~Alvo() { m_r.m_alvo = std::move(m_antes); }
        Alvo(const Alvo &) = delete;
        Alvo &operator=(const Alvo &) = delete;
    private:
        Registro &m_r;
        std::optional<Pdv> m_antes;
    };

    // Connects basePDV() to the PDV of the operation; an error naming the
    // PDV and its database when it cannot.
    bool ConectaBasePDV();

    // Ping of the current row, its answer stored in ONLINE.
    void testaping();
    // The ping pass over the register in its order: every row, or only the
    // rows not marked online.
    void passaPing(bool soForaDoAr);
    // The ping pass over the rows `incluir` accepts (all when empty), acting
    // on the current row. Every echo request goes out at once, and with them
    // a bounded connect to every PDV's database server; the pass waits at
    // most one ping time-out in all. Then, row by row in register order,
    // `antes` runs, the ping's line is written and ONLINE is posted: 1 when
    // the PDV answered the ping and its server took the connection. A PDV
    // that answers the ping but whose server does not gets a line saying so.
    void pingaPDVs(const std::function<bool()> &incluir = {}, const std::function<void()> &antes = {});

    // Moves the register to the row whose CODIGO is codigo; false when none.
    bool selecionaPDV(const QString &codigo);
    // The same for a command of the operator: sinc::Erro saying that
    // nothing was done when no PDV is chosen or its row is gone.
    void selecionaOuRecusa(const QString &codigo);

    // The PDV the operator chose stays chosen across the walks of the
    // register (the send cycle, the ping passes), which move its current
    // row: a walk holds an Escolha for as long as it runs, and when the
    // outermost one ends the register goes back, by CODIGO, to the row that
    // was current when it began (or to the one the operator picked
    // meanwhile, anotaEscolha). A register that had no current row, or whose
    // chosen row is gone, stays where the walk left it.
    class Escolha {
    public:
        explicit Escolha(Registro &r);
        ~Escolha();
        Escolha(const Escolha &) = delete;
        Escolha &operator=(const Escolha &) = delete;
    private:
        Registro &m_r;
    };
    // The operator picked the row of this CODIGO in the PDV list: the row
    // a walk running now comes back to, and later ones too.
    void anotaEscolha(const QString &codigo);
    // A walk of the register is running (its current row is the walk's,
    // not the operator's).
    bool caminhando() const { return m_caminhadas > 0; }
    // Runs f when the outermost walk has ended and put the register back.
    void aoTerminarCaminhada(std::function<void()> f) { m_aoTerminarCaminhada = std::move(f); }
    // A register walked past its end stands on its last row.
    void ficaNaUltimaLinha();

    // The register's rows as they were read (CODIGO, NOME).
    QList<LinhaDoCadastro> linhasDoCadastro();
    // The group of rows sharing the queue folder of the PDV with this code
    // (empty when it shares it with none).
    GrupoEmConflito conflitoDe(const QString &codigo);

    // Why each PDV is red (by CODIGO), as the last test of this run found it.
    SituacaoDoPdv situacao(const QString &codigo) const { return m_estado->situacao(codigo); }
    void anotaSituacao(const QString &codigo, const SituacaoDoPdv &s) { m_estado->anotaSituacao(codigo, s); }
    // The state above, shared with the registers of other threads.
    const std::shared_ptr<EstadoDosPdvs> &estado() const { return m_estado; }
    void compartilhaEstado(std::shared_ptr<EstadoDosPdvs> estado) { m_estado = std::move(estado); }

    // A register row whose NOME changes: its queue folder is named after
    // it, so the files waiting there go with it. The queue sets both: the
    // check runs before the row is written and refuses it (db::Error) when
    // the new folder cannot take them; the move runs once the row is
    // written, and when it fails (db::Error) the row gets its old name back
    // and the write is refused with that error.
    struct MudancaDeNome {
        QString codigo, antigo, novo;
    };
    std::function<void(const MudancaDeNome &)> confereMudancaDeNome;
    std::function<void(const MudancaDeNome &)> mudaNome;

    // Editor operations.
    bool grava();                          // posts a pending change; false (message shown) when refused
    void deleterec(db::Query &dataset);
    // Is the register row's ONLINE text "1"? (row colour)
    static bool linhaOnline(const QString &onlineText);

private:
    // After every connect of basePDV(): refuses (disconnects and raises) a
    // PDV database that is the back-office database itself.
    void confereBasePDV();
    // Before a register row is written: refuses an empty NOME and a NOME
    // that gives the queue folder of another row, and checks that the queue
    // can follow a new name; after it: moves the queue.
    void antesDeGravar(db::Query &q);
    void depoisDeGravar(db::Query &q);
    void recusaNomeRepetido(db::Query &q);
    // Before a register row is written: refuses an IP that can be no
    // database address, unless the row keeps the one it has.
    void recusaEnderecoErrado(db::Query &q);
    void pump() { m_op.bombeia(); }
    // Posts the current row's pending edit; false (the edit dropped, the line
    // written) when another attachment holds the row.
    bool postaOuAdia(const QString &oQue);
    // The last-sync stamp of the current row, or left for its next turn.
    void gravaSincronismo(const QDateTime &quando);

    std::shared_ptr<EstadoDosPdvs> m_estado = std::make_shared<EstadoDosPdvs>();

    db::Query m_cadastro;
    db::Connection m_basePDV;
    db::Query m_sqlPDV;
    db::Query m_tabelaPDV;
    std::function<void()> m_aoAbrir;

    Operador &m_op;
    const Config &m_config;
    Diario &m_diario;
    Ocupacao &m_ocupacao;
    db::Connection &m_retaguarda;
    std::optional<Pdv> m_alvo;
    QString m_marcaRetaguarda;
    int m_caminhadas = 0;      // Escolhas alive
    QString m_escolhido;       // CODIGO to go back to when the last one ends
    std::function<void()> m_aoTerminarCaminhada;
    std::optional<MudancaDeNome> m_mudancaPendente;   // checked, to be made after the write
    bool m_voltandoNome = false;                      // the old name being written back
};

} // namespace sinc
