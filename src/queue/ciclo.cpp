// The send cycle: every tick of the send timer drains the queue of every
// online PDV into its database.
#include "queue/ciclo.h"
#include "core/erro.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTime>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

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

void comRetaguarda(Diario &diario, db::Connection &retaguarda, db::Query &cadastro,
                   const std::function<void()> &passo)
{
    for (int tentativa = 0;; ++tentativa) {
        const bool conectada = retaguarda.connected();
        try {
            passo();
            return;
        } catch (const std::exception &e) {
            if (retaguarda.connected())
                throw;
            if (tentativa == 0)
                relataRetaguardaPerdida(diario, retaguarda, e);
            largaCadastro(cadastro);
            if (tentativa > 0 || !conectada)
                return;
        }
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

CicloDaFila::CicloDaFila(Operador &op, Diario &diario, Ocupacao &ocupacao, db::Connection &retaguarda,
                         Registro &registro, Temporizadores &timers, PastasDaFila &pastas, AplicadorDaFila &aplicador)
    : m_op(op), m_diario(diario), m_ocupacao(ocupacao), m_retaguarda(retaguarda), m_registro(registro),
      m_timers(timers), m_pastas(pastas), m_aplicador(aplicador)
{
}

void CicloDaFila::cicloDeEnvio()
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

bool CicloDaFila::servePdv(const QString &codigo)
{
    Ocupacao::Guarda operacao(m_ocupacao);
    db::Query &cadastro = m_registro.cadastro();
    // This connection to the back office is the turn's own: one lost since
    // the last turn is connected again at once, and the turn goes on. Only
    // a back office that cannot be reached leaves the turn for the next
    // cycle.
    bool achou = true;
    comRetaguarda(m_diario, m_retaguarda, cadastro, [&] {
        m_foraDoArComFila.clear();
        // The row as it stands now: ONLINE and the name may have changed
        // since the last turn.
        cadastro.close();
        cadastro.open();
        achou = m_registro.selecionaPDV(codigo);
        if (achou)
            turnoDaLinha(cadastro.recNo());
    });
    return achou;
}

void CicloDaFila::turnoDaLinha(int linha)
{
    m_registro.gravaPendentes();   // what a held row kept from an earlier turn
    voltaLinha(m_registro.cadastro(), linha);
    if (m_registro.onlineDaLinha() != 1)
        turnoForaDoAr();
    else
        turnoDoPdv(linha);
}

void CicloDaFila::percorreCadastro()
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
void CicloDaFila::turnoForaDoAr()
{
    db::Query &cadastro = m_registro.cadastro();
    try {
        const QString nome = cadastro.field(QStringLiteral("NOME")).asString();
        m_diario.evento(kOffLine + nome);
        if (m_pastas.nomePastaValido(nome)) {
            FileList espera;
            espera.setDirectory(m_pastas.pastaFila(nome));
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

void CicloDaFila::marcaForaDoAr()
{
    m_registro.gravaOnline(0);
}

// An online PDV, as its row is now: its queue into its database, in batches
// of entries, then its last sync stamped when something went in.
void CicloDaFila::turnoDoPdv(int linha)
{
    const Pdv pdv = m_registro.pdvSelecionado();
    const Registro::Alvo alvo(m_registro, pdv);
    m_diario.evento(QStringLiteral(" - SINCRONISMO AUTOMÁTICO. ") + pdv.nome);
    m_aplicador.reapontaConexaoPdv(pdv.caminho());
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
        AplicadorDaFila &aplicador;
        explicit Lote(AplicadorDaFila &a) : aplicador(a) { aplicador.defineLoteMaximo(kEntradasPorLote); }
        ~Lote() { aplicador.defineLoteMaximo(1); }
    } lote(m_aplicador);
    // Entries count as sent once their batch is committed.
    const int aplicadasAntes = m_aplicador.entradasAplicadas();
    bool enviou = false;
    try {
        if (esvaziaFila(pdv, linha, enviou)) {
            if (!m_aplicador.fechaLote())
                paraPorFalha();
            if (m_registro.basePDV().connected())
                m_registro.basePDV().commit();
            else
                enviou = false;
        }
    } catch (...) {
        const std::exception_ptr erro = std::current_exception();
        m_aplicador.abandonaLote();   // its files stay in the queue
        // Nothing more is written to a back office that is gone (a write
        // would connect it again, without the watchdog's pass).
        if (m_retaguarda.connected())
            encerraTurno(linha, enviou && m_aplicador.entradasAplicadas() > aplicadasAntes);   // an error here replaces the first one
        std::rethrow_exception(erro);
    }
    encerraTurno(linha, enviou && m_aplicador.entradasAplicadas() > aplicadasAntes);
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
bool CicloDaFila::esvaziaFila(const Pdv &pdv, int linha, bool &enviou)
{
    m_aplicador.esqueceComandosDaFila();
    m_pastas.atualizaVista();
    relataNaoEntradas(pdv.nome);
    QSet<QString> aguardando;
    // The next entry goes the one-file way: the group that held it failed
    // on it.
    bool sozinha = false;
    for (bool relida = true;;) {
        const int i = proximaEntrada(aguardando);
        if (i < 0) {
            if (!m_aplicador.fechaLote()) {
                paraPorFalha();
                return true;
            }
            if (relida)
                return true;
            voltaLinha(m_registro.cadastro(), linha);   // the view must follow this PDV's queue
            m_pastas.atualizaVista();
            relida = true;
            continue;
        }
        relida = false;
        pump();
        if (!QFileInfo::exists(m_pastas.vista().caminho(i))) {
            if (!m_aplicador.fechaLote()) {
                paraPorFalha();
                return true;
            }
            voltaLinha(m_registro.cadastro(), linha);
            m_pastas.atualizaVista();
            relida = true;
            continue;
        }
        if (!m_registro.basePDV().connected() && !conectaPdvDoTurno(pdv, linha))
            return false;
        m_aplicador.renovaTabelaNaProxima();
        const QString arquivo = m_pastas.vista().items().at(i);
        m_aplicador.esqueceUltimaFalha();
        if (!sozinha) {
            const AplicadorDaFila::FeitoDoGrupo grupo = m_aplicador.aplicaGrupo(seguintesDaMesmaForma(i, aguardando));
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
        if (!m_aplicador.aplicaEntrada(i)) {
            if (m_aplicador.entradaIncompleta()) {
                aguardando << linhaDoArquivo(arquivo);   // it, and the later files of its row
                continue;
            }
            if (!m_aplicador.entradaEmUso())
                paraPorFalha();
            return true;   // a row in use: this PDV's turn ends, the others are served
        }
        enviou = true;
    }
}

std::vector<int> CicloDaFila::seguintesDaMesmaForma(int primeira, const QSet<QString> &aguardando) const
{
    const QStringList &itens = m_pastas.vista().items();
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

int CicloDaFila::proximaEntrada(const QSet<QString> &aguardando) const
{
    const QStringList &itens = m_pastas.vista().items();
    if (aguardando.isEmpty())
        return itens.isEmpty() ? -1 : 0;
    for (int i = 0; i < itens.size(); ++i)
        if (!aguardando.contains(linhaDoArquivo(itens.at(i))))
            return i;
    return -1;
}

void CicloDaFila::relataNaoEntradas(const QString &nomePdv)
{
    const QString pasta = m_pastas.vista().directory() + QLatin1Char('/');
    // A file that went away is named again if it comes back.
    QSet<QString> agora;
    for (const FileList::Ignorado &i : m_pastas.vista().ignorados())
        agora.insert(pasta + i.nome);
    for (auto it = m_naoEntradasDitas.begin(); it != m_naoEntradasDitas.end();) {
        if (it->startsWith(pasta) && it->indexOf(QLatin1Char('/'), pasta.size()) < 0 && !agora.contains(*it))
            it = m_naoEntradasDitas.erase(it);
        else
            ++it;
    }
    for (const FileList::Ignorado &i : m_pastas.vista().ignorados()) {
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
bool CicloDaFila::conectaPdvDoTurno(const Pdv &pdv, int linha)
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
        m_aplicador.abandonaLote();
        voltaLinha(m_registro.cadastro(), linha);
        marcaForaDoAr();
        return false;
    }
}

// A failed entry or batch: the PDV's turn ends and the queue stands still
// until the operator closes the error box.
void CicloDaFila::paraPorFalha()
{
    ++m_falhas;
    const QString arquivo = QFileInfo(m_aplicador.ultimaFalha()).fileName();
    bool anotada = false, avisada = false;
    QString pdv, motivo;
    {
        const std::lock_guard trava(m_aplicador.falhasDeArquivos()->mutex);
        const auto f = m_aplicador.falhasDeArquivos()->porCaminho.find(m_aplicador.ultimaFalha());
        if (f != m_aplicador.falhasDeArquivos()->porCaminho.end()) {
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
        detalhe = QStringLiteral("\n\n") + m_aplicador.descreveAlvo() + QStringLiteral(", ARQUIVO ") + arquivo
                  + QStringLiteral(":\n") + motivo;
    m_timers.ligaVigia(false);
    m_timers.ligaEnvio(false);
    m_op.erro(kFalhaArquivo + detalhe);
}

// The closing step of a turn, however it ended: the PDV's row again, its
// last sync stamped when entries went in, and on to the next row.
void CicloDaFila::encerraTurno(int linha, bool sincronizou)
{
    voltaLinha(m_registro.cadastro(), linha);
    if (sincronizou)
        m_registro.marcaUltimoSincronismo();
    m_registro.cadastro().next();
}

} // namespace sinc
