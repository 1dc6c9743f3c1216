// The send cycle (every tick of the send timer drains the queue of every
// online PDV into its database) and the queue view's two commands.
#include "queue/fila.h"
#include "core/erro.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTime>
#include <exception>
#include <optional>

namespace sinc {

namespace {

const QString kOffLine = QStringLiteral(" - TENTATIVA DE SINCRONISMO AUTOMÁTICO FALHOU (OFF LINE). ");
// Entries per unit of work while a queue drains (the applier also commits
// a batch that is older than a fifth of a second).
constexpr int kEntradasPorLote = 100;

const QString kFalhaArquivo = QStringLiteral(
    "ENCONTREI UM PROBLEMA AO TENTAR ENVIAR O ARQUIVO. O SISTEMA FOI PARALIZADO PARA QUE VOCE "
    "POSSA RESOLVER O PROBLEMA.");

} // namespace

// A register whose back office is gone is dropped with whatever it had
// pending: moving its row (as the end of a walk does) would post an unfinished
// edit and connect the back office again on the quiet, without the watchdog's
// pass over the PDVs.
void largaCadastro(db::Query &cadastro)
{
    try {
        if (cadastro.state() == db::RecordState::Edit || cadastro.state() == db::RecordState::Insert)
            cadastro.cancel();
    } catch (const std::exception &) {
    }
    try {
        cadastro.close();
    } catch (const std::exception &) {
    }
}

namespace {

// The cycle pumps window messages, and a click in the PDV list moves the
// register's current row: put it back on the row the cycle is serving.
void voltaLinha(db::Query &tbl, int linha)
{
    if (tbl.active() && linha > 0 && tbl.recNo() != linha && linha <= tbl.recordCount())
        tbl.moveTo(linha);
}

} // namespace

void Fila::cicloDeEnvio()
{
    if (m_ocupacao.ocupado())
        return;   // never nested inside a running operation
    Ocupacao::Guarda operacao(m_ocupacao);
    // The walk moves the register; the operator's row comes back at its end.
    const Registro::Escolha escolha(m_registro);

    pump();
    if (!m_registro.cadastro().active())
        return;
    m_diario.apara();
    m_diario.evento(QStringLiteral(" - INICIO SINCRONISMO AUTOMÁTICO [ENVIO DE DADOS PARA OS PDVS]"));
    m_timers.ligaVigia(false);
    m_timers.ligaEnvio(false);

    m_foraDoArComFila.clear();
    try {
        percorreCadastro();
    } catch (const std::exception &e) {
        if (m_retaguarda.connected())
            throw;
        // The back office went away under the cycle (the register, the
        // stamps and the check of every PDV's database live there): said
        // once, in both logs; the watchdog connects it again and the cycle
        // comes back after it.
        relataRetaguardaPerdida(m_diario, m_retaguarda, e);
        largaCadastro(m_registro.cadastro());
    }
    m_timers.ligaVigia(true);
    m_timers.ligaEnvio(true);
}

void Fila::percorreCadastro()
{
    db::Query &cadastro = m_registro.cadastro();
    cadastro.close();
    cadastro.open();   // the queue view follows the first row
    cadastro.first();
    while (cadastro.active() && !cadastro.eof()) {
        const int linha = cadastro.recNo();
        pump();
        voltaLinha(cadastro, linha);
        if (cadastro.field(QStringLiteral("ONLINE")).asInteger() != 1)
            turnoForaDoAr();
        else
            turnoDoPdv(linha);
    }
    // The walk ends on the register's last row; the Escolha puts the
    // operator's row back, when there was one.
    m_registro.ficaNaUltimaLinha();
}

// A PDV marked offline: one line, the flag written again; nothing here stops
// the cycle but a lost back office.
void Fila::turnoForaDoAr()
{
    db::Query &cadastro = m_registro.cadastro();
    try {
        const QString nome = cadastro.field(QStringLiteral("NOME")).asString();
        m_diario.evento(kOffLine + nome);
        if (nomePastaValido(nome)) {
            FileList espera;
            espera.setDirectory(pastaFila(nome));
            if (espera.count() > 0)
                m_foraDoArComFila << nome;
        }
        marcaForaDoAr();
    } catch (const std::exception &) {
        if (!m_retaguarda.connected())
            throw;   // the register is gone: the cycle ends
        try {
            if (cadastro.state() == db::RecordState::Edit)
                cadastro.cancel();
        } catch (const std::exception &) {
        }
    }
    cadastro.next();
    pump();
}

void Fila::marcaForaDoAr()
{
    m_registro.cadastro().edit();
    m_registro.cadastro().field(QStringLiteral("ONLINE")).setAsString(QStringLiteral("0"));
    m_registro.cadastro().post();
}

// An online PDV, as its row is now: its queue into its database, in batches
// of entries, then its last sync stamped when something went in.
void Fila::turnoDoPdv(int linha)
{
    const Pdv pdv = m_registro.pdvSelecionado();
    const Registro::Alvo alvo(m_registro, pdv);
    m_diario.evento(QStringLiteral(" - SINCRONISMO AUTOMÁTICO. ") + pdv.nome);
    reapontaConexaoPdv(pdv.caminho());
    // A queue folder shared with another register row is held: serving it
    // would hand every file to whichever PDV comes first.
    const GrupoEmConflito conflito = m_registro.conflitoDe(pdv.codigo);
    if (!conflito.isEmpty()) {
        const QString texto = avisoConflito(conflito) + QStringLiteral(" FILA DO PDV ") + pdv.nome
                              + QStringLiteral(" NÃO ENVIADA.");
        m_diario.erro(texto);
        m_diario.evento(texto);
        voltaLinha(m_registro.cadastro(), linha);
        m_registro.cadastro().next();
        return;
    }
    // Entries are applied in batches while the queue is long (see fechaLote);
    // the batch is committed before the folder is read again.
    struct Lote {
        Fila &fila;
        explicit Lote(Fila &f) : fila(f) { fila.m_loteMaximo = kEntradasPorLote; }
        ~Lote() { fila.m_loteMaximo = 1; }
    } lote(*this);
    // Entries count as sent once their batch is committed.
    const int aplicadasAntes = m_entradasAplicadas;
    bool enviou = false;
    try {
        if (esvaziaFila(pdv, linha, enviou)) {
            if (!fechaLote())
                paraPorFalha();
            if (m_registro.basePDV().connected())
                m_registro.basePDV().commit();
            else
                enviou = false;
        }
    } catch (...) {
        const std::exception_ptr erro = std::current_exception();
        abandonaLote();   // its files stay in the queue
        // Nothing more is written to a back office that is gone (a write
        // would connect it again, without the watchdog's pass).
        if (m_retaguarda.connected())
            encerraTurno(linha, enviou && m_entradasAplicadas > aplicadasAntes);   // an error here replaces the first one
        std::rethrow_exception(erro);
    }
    encerraTurno(linha, enviou && m_entradasAplicadas > aplicadasAntes);
}

// The PDV's queue, entry after entry, until it is empty, an entry fails or
// waits for a row in use. The applier drops each entry it took out of the
// queue from the list, so the folder is read again only when the list runs
// out (files written meanwhile are served in this turn) or when an entry
// went away under the cycle. An entry that is not complete yet waits for a
// later cycle, and so do the entries of the same row after it (their order
// is the row's history); the others go on. False when the PDV's database
// could not be opened.
bool Fila::esvaziaFila(const Pdv &pdv, int linha, bool &enviou)
{
    esqueceComandosDaFila();
    atualizaVista();
    QSet<QString> aguardando;
    for (bool relida = true;;) {
        const int i = proximaEntrada(aguardando);
        if (i < 0) {
            if (!fechaLote()) {
                paraPorFalha();
                return true;
            }
            if (relida)
                return true;
            voltaLinha(m_registro.cadastro(), linha);   // the view must follow this PDV's queue
            atualizaVista();
            relida = true;
            continue;
        }
        relida = false;
        pump();
        if (!QFileInfo::exists(m_vista.caminho(i))) {
            if (!fechaLote()) {
                paraPorFalha();
                return true;
            }
            voltaLinha(m_registro.cadastro(), linha);
            atualizaVista();
            relida = true;
            continue;
        }
        if (!m_registro.basePDV().connected() && !conectaPdvDoTurno(pdv, linha))
            return false;
        m_renovaTabela = true;
        const QString arquivo = m_vista.items().at(i);
        if (!aplicaEntrada(i)) {
            if (m_entradaIncompleta) {
                const fila::NomeArquivo n = fila::leNome(arquivo);
                aguardando << QStringLiteral("A|") + arquivo
                           << QStringLiteral("L|") + n.tabela.toUpper() + QLatin1Char('|') + n.campo.toUpper()
                                  + QLatin1Char('|') + n.codigo;
                continue;
            }
            if (!m_entradaEmUso)
                paraPorFalha();
            return true;   // a row in use: this PDV's turn ends, the others are served
        }
        enviou = true;
    }
}

int Fila::proximaEntrada(const QSet<QString> &aguardando) const
{
    const QStringList &itens = m_vista.items();
    for (int i = 0; i < itens.size(); ++i) {
        if (aguardando.isEmpty())
            return i;
        if (aguardando.contains(QStringLiteral("A|") + itens.at(i)))
            continue;
        const fila::NomeArquivo n = fila::leNome(itens.at(i));
        if (!aguardando.contains(QStringLiteral("L|") + n.tabela.toUpper() + QLatin1Char('|') + n.campo.toUpper()
                                 + QLatin1Char('|') + n.codigo))
            return i;
    }
    return -1;
}

// The PDV's database that does not open: the OFF LINE line, with the
// database and the server's message; only this PDV's turn ends.
bool Fila::conectaPdvDoTurno(const Pdv &pdv, int linha)
{
    try {
        m_registro.basePDV().connect();
        return true;
    } catch (const db::Error &e) {
        // The check that the PDV's database is not the back office runs on
        // the back office: its loss is no fault of this PDV, and ends the
        // cycle.
        if (!m_retaguarda.connected())
            throw;
        const QString texto = kOffLine + pdv.nome + QStringLiteral(" - ") + pdv.descreveFalha(e);
        m_diario.erro(texto);
        m_diario.evento(texto);
        ++m_falhas;
        abandonaLote();
        voltaLinha(m_registro.cadastro(), linha);
        marcaForaDoAr();
        return false;
    }
}

// A failed entry or batch: the PDV's turn ends and the queue stands still
// until the operator closes the error box.
void Fila::paraPorFalha()
{
    ++m_falhas;
    m_timers.ligaVigia(false);
    m_timers.ligaEnvio(false);
    m_op.erro(kFalhaArquivo);
}

// The closing step of a turn, however it ended: the PDV's row again, its
// last sync stamped when entries went in, and on to the next row.
void Fila::encerraTurno(int linha, bool sincronizou)
{
    voltaLinha(m_registro.cadastro(), linha);
    if (sincronizou)
        m_registro.marcaUltimoSincronismo();
    m_registro.cadastro().next();
}

void Fila::reapontaConexaoPdv(const QString &caminho)
{
    m_registro.sqlPDV().close();
    m_registro.tabelaPDV().close();
    m_registro.basePDV().disconnect();
    m_registro.basePDV().setDatabase(caminho);
}

void Fila::logPastaFilaFalhou(const QString &nome, const QString &pasta)
{
    const QString linha = QStringLiteral(" - NÃO FOI POSSÍVEL CRIAR A PASTA DA FILA DO PDV ") + nome
                          + QStringLiteral(": ") + QDir::toNativeSeparators(pasta);
    m_diario.erro(linha);
    m_diario.evento(linha);
}

bool Fila::enviaEntradaSelecionada()
{
    m_entradaEmUso = false;
    if (m_ocupacao.recusa(m_diario))
        return false;
    Ocupacao::Guarda operacao(m_ocupacao);
    // The entry belongs to the PDV whose queue the view shows, whichever PDV
    // the connection served last.
    Pdv dono;
    if (!apontaPDVDaFila(&dono))
        return false;
    const GrupoEmConflito conflito = m_registro.conflitoDe(dono.codigo);
    if (!conflito.isEmpty()) {
        const QString texto = avisoConflito(conflito) + QStringLiteral(" COMANDO NÃO ENVIADO.");
        m_diario.erro(texto);
        m_diario.evento(texto);
        return false;
    }
    const Registro::Alvo alvo(m_registro, dono);
    return aplicaEntrada(m_vista.itemIndex);
}

void Fila::excluiEntradaSelecionada()
{
    if (m_ocupacao.recusa(m_diario))
        return;
    Ocupacao::Guarda operacao(m_ocupacao);
    QFile arquivo(m_vista.caminho(m_vista.itemIndex));
    const bool ficou = !arquivo.remove() && arquivo.exists();
    atualizaVista();
    if (ficou) {
        const QString texto = QStringLiteral("NÃO FOI POSSÍVEL EXCLUIR O ARQUIVO DA FILA ")
                              + QDir::toNativeSeparators(arquivo.fileName()) + QStringLiteral(": ")
                              + arquivo.errorString();
        m_diario.erro(QStringLiteral(" - ") + texto);
        throw Erro(texto);
    }
}

bool Fila::apontaPDVDaFila(Pdv *dono)
{
    const std::optional<Pdv> pdv = donoDaVista();
    if (!pdv) {
        m_diario.evento(QStringLiteral(" - NENHUM PDV DO CADASTRO CORRESPONDE À FILA ") + m_vista.directory()
                        + QStringLiteral(". COMANDO NÃO ENVIADO."));
        return false;
    }
    if (dono)
        *dono = *pdv;
    if (m_registro.basePDV().database() != pdv->caminho())
        reapontaConexaoPdv(pdv->caminho());
    return true;
}

// Several rows may share a name (and so a queue): the selected PDV wins,
// else the first of them in the register.
std::optional<Pdv> Fila::donoDaVista()
{
    const QString pasta = QDir::cleanPath(m_vista.directory());
    db::Query &cadastro = m_registro.cadastro();
    if (pasta.isEmpty() || !cadastro.active())
        return std::nullopt;
    cadastro.fetchAll();
    const int colNome = cadastro.fieldIndex(QStringLiteral("NOME"));
    const int colIp = cadastro.fieldIndex(QStringLiteral("IP"));
    const int colBase = cadastro.fieldIndex(QStringLiteral("END_BASE"));
    if (colNome < 0 || colIp < 0 || colBase < 0)
        return std::nullopt;
    const int atual = cadastro.eof() ? -1 : cadastro.recNo() - 1;
    for (int i = -1; i < cadastro.recordCount(); ++i) {
        const int row = i < 0 ? atual : i;
        if (row < 0)
            continue;
        const QString nome = cadastro.displayText(row, colNome);
        if (!nomePastaValido(nome) || QDir::cleanPath(pastaFila(nome)) != pasta)
            continue;
        const int colCodigo = cadastro.fieldIndex(QStringLiteral("CODIGO"));
        return Pdv{colCodigo >= 0 ? cadastro.displayText(row, colCodigo) : QString(), nome,
                   cadastro.displayText(row, colIp), cadastro.displayText(row, colBase)};
    }
    return std::nullopt;
}

} // namespace sinc
