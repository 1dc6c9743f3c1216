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
constexpr int kEntradasPorLote = 1000;
// Entries looked at for one group block (the applier takes as many as the
// block of their shape holds).
constexpr size_t kEntradasPorGrupo = 32;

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

bool Fila::servePdv(const QString &codigo)
{
    Ocupacao::Guarda operacao(m_ocupacao);
    db::Query &cadastro = m_registro.cadastro();
    // This connection to the back office is the turn's own: one lost since
    // the last turn (the server restarted, the attachment killed) is said
    // once and connected again at once, and the turn goes on. Only a back
    // office that cannot be reached leaves the turn for the next cycle.
    for (int tentativa = 0;; ++tentativa) {
        m_foraDoArComFila.clear();
        const bool conectada = m_retaguarda.connected();
        try {
            // The row as it stands now: ONLINE and the name may have changed
            // since the last turn.
            cadastro.close();
            cadastro.open();
            if (!m_registro.selecionaPDV(codigo))
                return false;
            turnoDaLinha(cadastro.recNo());
            return true;
        } catch (const std::exception &e) {
            if (m_retaguarda.connected())
                throw;
            if (tentativa == 0)
                relataRetaguardaPerdida(m_diario, m_retaguarda, e);
            largaCadastro(cadastro);
            if (tentativa > 0 || !conectada)
                return true;
        }
    }
}

void Fila::turnoDaLinha(int linha)
{
    m_registro.gravaPendentes();   // what a held row kept from an earlier turn
    voltaLinha(m_registro.cadastro(), linha);
    if (m_registro.onlineDaLinha() != 1)
        turnoForaDoAr();
    else
        turnoDoPdv(linha);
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
        turnoDaLinha(linha);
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
    m_registro.gravaOnline(0);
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

namespace {

// The row a change file changes: its table, key column and key value.
QString linhaDoArquivo(const QString &arquivo)
{
    const fila::NomeArquivo n = fila::leNome(arquivo);
    return n.tabela.toUpper() + QLatin1Char('|') + n.campo.toUpper() + QLatin1Char('|') + n.codigo;
}

} // namespace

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
    relataNaoEntradas(pdv.nome);
    QSet<QString> aguardando;
    // The next entry goes the one-file way: the group that held it failed
    // on it.
    bool sozinha = false;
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
        m_ultimaFalha.clear();
        if (!sozinha) {
            const FeitoDoGrupo grupo = aplicaGrupo(seguintesDaMesmaForma(i, aguardando));
            if (grupo.aplicadas > 0)
                enviou = true;
            if (grupo.emUso)
                return true;   // as a row in use below
            if (grupo.loteFalhou || grupo.falhou) {
                paraPorFalha();
                return true;
            }
            sozinha = grupo.sozinha;
            if (grupo.aplicadas > 0)
                continue;
        }
        sozinha = false;
        if (!aplicaEntrada(i)) {
            if (m_entradaIncompleta) {
                aguardando << linhaDoArquivo(arquivo);   // it, and the later files of its row
                continue;
            }
            if (!m_entradaEmUso)
                paraPorFalha();
            return true;   // a row in use: this PDV's turn ends, the others are served
        }
        enviou = true;
    }
}

std::vector<int> Fila::seguintesDaMesmaForma(int primeira, const QSet<QString> &aguardando) const
{
    const QStringList &itens = m_vista.items();
    std::vector<int> seguintes;
    fila::NomeArquivo nome;
    try {
        nome = fila::leNome(itens.at(primeira));
    } catch (const std::exception &) {
        return seguintes;
    }
    if (nome.tipo != QLatin1String("A"))
        return seguintes;
    seguintes.push_back(primeira);
    for (int i = primeira + 1; i < itens.size() && seguintes.size() < kEntradasPorGrupo; ++i) {
        if (!aguardando.isEmpty() && aguardando.contains(linhaDoArquivo(itens.at(i))))
            continue;   // skipped as proximaEntrada skips it
        fila::NomeArquivo outro;
        try {
            outro = fila::leNome(itens.at(i));
        } catch (const std::exception &) {
            break;
        }
        if (outro.tipo != nome.tipo || outro.tabela != nome.tabela || outro.campo != nome.campo)
            break;
        seguintes.push_back(i);
    }
    return seguintes;
}

int Fila::proximaEntrada(const QSet<QString> &aguardando) const
{
    const QStringList &itens = m_vista.items();
    if (aguardando.isEmpty())
        return itens.isEmpty() ? -1 : 0;
    for (int i = 0; i < itens.size(); ++i)
        if (!aguardando.contains(linhaDoArquivo(itens.at(i))))
            return i;
    return -1;
}

void Fila::relataNaoEntradas(const QString &nomePdv)
{
    const QString pasta = m_vista.directory() + QLatin1Char('/');
    // A file that went away is named again if it comes back.
    QSet<QString> agora;
    for (const FileList::Ignorado &i : m_vista.ignorados())
        agora.insert(pasta + i.nome);
    for (auto it = m_naoEntradasDitas.begin(); it != m_naoEntradasDitas.end();) {
        if (it->startsWith(pasta) && it->indexOf(QLatin1Char('/'), pasta.size()) < 0 && !agora.contains(*it))
            it = m_naoEntradasDitas.erase(it);
        else
            ++it;
    }
    for (const FileList::Ignorado &i : m_vista.ignorados()) {
        if (m_naoEntradasDitas.contains(pasta + i.nome))
            continue;
        m_naoEntradasDitas.insert(pasta + i.nome);
        const QString porque = i.motivo == FileList::Ignorado::LinkParaFora
                                   ? QStringLiteral("É UM LINK PARA FORA DA PASTA DA FILA")
                                   : QStringLiteral("NÃO TEM O NOME DE UM ARQUIVO DE ALTERAÇÃO");
        m_diario.evento(QStringLiteral(" - O ARQUIVO \"%1\" DA FILA DO PDV %2 %3: NÃO SERÁ ENVIADO E FICA ONDE ESTÁ (%4).")
                            .arg(i.nome, nomePdv, porque, QDir::toNativeSeparators(pasta + i.nome)));
    }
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
        QString motivo = e.message();
        motivo.replace(QLatin1Char('\n'), QLatin1Char(' '));
        m_registro.anotaSituacao(pdv.codigo, {MotivoForaDoAr::BancoNaoAbre, motivo});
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
    const QString arquivo = QFileInfo(m_ultimaFalha).fileName();
    bool anotada = false, avisada = false;
    QString pdv, motivo;
    {
        const std::lock_guard trava(m_falhasDeArquivos->mutex);
        const auto f = m_falhasDeArquivos->porCaminho.find(m_ultimaFalha);
        if (f != m_falhasDeArquivos->porCaminho.end()) {
            anotada = true;
            avisada = std::exchange(f->avisada, true);
            pdv = f->pdv;
            motivo = f->motivo;
        }
    }
    if (avisada) {
        m_diario.evento(QStringLiteral(" - O ARQUIVO %1 DA FILA DO PDV %2 CONTINUA COM PROBLEMA (%3). A FILA DESSE PDV "
                                       "ESPERA POR ELE: ENVIE-O DE NOVO (\"Enviar Comando\") OU EXCLUA-O DA FILA.")
                            .arg(arquivo, pdv, motivo));
        return;
    }
    QString detalhe;
    if (anotada)
        detalhe = QStringLiteral("\n\n") + descreveAlvo() + QStringLiteral(", ARQUIVO ") + arquivo
                  + QStringLiteral(":\n") + motivo;
    m_timers.ligaVigia(false);
    m_timers.ligaEnvio(false);
    m_op.erro(kFalhaArquivo + detalhe);
}

void Fila::anotaFalhaDoArquivo(const QString &arquivo, const QString &motivo)
{
    const QString pdv = m_registro.pdvDaOperacao().nome;
    const std::lock_guard trava(m_falhasDeArquivos->mutex);
    auto &falhas = m_falhasDeArquivos->porCaminho;
    // Files that left the queue since they failed are forgotten.
    for (auto it = falhas.begin(); it != falhas.end();) {
        if (QFileInfo::exists(it.key()))
            ++it;
        else
            it = falhas.erase(it);
    }
    if (arquivo.isEmpty() || m_vista.directory().isEmpty())
        return;
    m_ultimaFalha = m_vista.directory() + QLatin1Char('/') + arquivo;
    const QFileInfo fi(m_ultimaFalha);
    FalhasDeArquivos::Falha &f = falhas[m_ultimaFalha];
    // A file written again since it failed is a new one: the operator is told again.
    if (f.versao != fi.lastModified() || f.tamanho != fi.size())
        f.avisada = false;
    f.pdv = pdv;
    f.motivo = motivo;
    f.versao = fi.lastModified();
    f.tamanho = fi.size();
}

QHash<QString, QString> Fila::falhasNaPasta(const QString &pasta) const
{
    QHash<QString, QString> r;
    const QString dentro = QDir::cleanPath(pasta) + QLatin1Char('/');
    const std::lock_guard trava(m_falhasDeArquivos->mutex);
    for (auto it = m_falhasDeArquivos->porCaminho.cbegin(); it != m_falhasDeArquivos->porCaminho.cend(); ++it) {
        if (!it.key().startsWith(dentro))
            continue;
        const QFileInfo fi(it.key());
        if (fi.exists() && fi.lastModified() == it->versao && fi.size() == it->tamanho)
            r.insert(fi.fileName(), it->motivo);
    }
    return r;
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


bool Fila::enviaArquivo(const QString &codigo, const QString &arquivo)
{
    if (m_ocupacao.recusa(m_diario))
        return false;
    m_registro.selecionaOuRecusa(codigo);
    atualizaVista();
    // No file chosen: the applier says so in its own words.
    selecionaEntrada(arquivo.isEmpty() ? -1 : int(m_vista.items().indexOf(arquivo)));
    if (!arquivo.isEmpty() && m_vista.itemIndex < 0)
        throw Erro(QStringLiteral("O ARQUIVO %1 NÃO ESTÁ MAIS NA FILA DO PDV %2. NADA FOI ENVIADO.")
                       .arg(arquivo, m_registro.nomePDVSelecionado()));
    return enviaEntradaSelecionada();
}

void Fila::excluiArquivo(const QString &codigo, const QString &arquivo)
{
    if (m_ocupacao.recusa(m_diario))
        return;
    if (arquivo.isEmpty())
        throw Erro(QStringLiteral("NENHUM ARQUIVO DA FILA ESTÁ SELECIONADO. NADA FOI EXCLUÍDO."));
    m_registro.selecionaOuRecusa(codigo);
    atualizaVista();
    selecionaEntrada(int(m_vista.items().indexOf(arquivo)));
    if (m_vista.itemIndex < 0)
        throw Erro(QStringLiteral("O ARQUIVO %1 NÃO ESTÁ MAIS NA FILA DO PDV %2. NADA FOI EXCLUÍDO.")
                       .arg(arquivo, m_registro.nomePDVSelecionado()));
    excluiEntradaSelecionada();
    m_diario.evento(QStringLiteral(" - ARQUIVO %1 EXCLUÍDO DA FILA DO PDV %2.").arg(arquivo, m_registro.nomePDVSelecionado()));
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
