// The change queue's front: the writer, the applier and the send cycle over
// the queue folders; the folder moves of a renamed PDV and the queue view's
// commands.
#include "queue/fila.h"
#include "core/erro.h"

#include "platform/arquivos.h"
#include "platform/erro.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <mutex>
#include <optional>

namespace sinc {

Fila::Fila(Operador &op, const Config &config, Diario &diario, Ocupacao &ocupacao, db::Connection &retaguarda,
           Registro &registro, Temporizadores &timers)
    : m_diario(diario), m_ocupacao(ocupacao), m_registro(registro), m_pastas(config, diario, registro),
      m_escritor(diario, retaguarda, registro, m_pastas), m_aplicador(op, config, diario, registro, m_pastas.vista()),
      m_ciclo(op, diario, ocupacao, retaguarda, registro, timers, m_pastas, m_aplicador)
{
    registro.confereMudancaDeNome = [this](const Registro::MudancaDeNome &m) { confereMudancaDeNome(m); };
    registro.mudaNome = [this](const Registro::MudancaDeNome &m) { moveFila(m); };
}

// ---- queue folders ----------------------------------------------------------

// The queue folder (and its "SQL_ERROR") of the register's current row. A
// name that cannot be a single folder below the queue root would create
// folders elsewhere: such a PDV gets no folder (its queue cannot exist
// either), but it is pinged like every other one. A folder that cannot be
// made is that PDV's trouble alone: it is logged and the pass goes on.
void Fila::criaPastaFila()
{
    const QString nome = m_registro.cadastro().field(QStringLiteral("NOME")).asString();
    if (nome.trimmed().isEmpty())
        return;
    if (!nomePastaValido(nome)) {
        m_pastas.avisaNomePasta(nome);
        return;
    }
    const QString pasta = pastaFila(nome) + QStringLiteral("/SQL_ERROR");
    if (!QDir().mkpath(pasta))
        m_pastas.logPastaFilaFalhou(nome, pasta);
}

namespace {

// Files below a folder, at any depth and of any name (the queue's own hidden
// ones too: an entry on its way out is an entry).
int arquivosAbaixo(const QString &pasta)
{
    int n = 0;
    QDirIterator it(pasta, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

// Removes a folder that holds only empty folders; false when anything is in it.
bool removePastasVazias(const QString &pasta)
{
    QDir d(pasta);
    for (const QString &sub : d.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        if (!removePastasVazias(d.filePath(sub)))
            return false;
    return QDir().rmdir(pasta);
}

QString arquivos(int n)
{
    return n == 1 ? QStringLiteral("1 ARQUIVO") : QStringLiteral("%1 ARQUIVOS").arg(n);
}

} // namespace

void Fila::confereMudancaDeNome(const Registro::MudancaDeNome &m)
{
    if (m.antigo.trimmed().isEmpty() || !nomePastaValido(m.antigo))
        return;   // no folder of its own
    const QString velha = pastaFila(m.antigo);
    const int n = QFileInfo(velha).isDir() ? arquivosAbaixo(velha) : 0;
    if (n == 0)
        return;   // nothing waits: the new folder is made as for any PDV
    const QString inicio = QStringLiteral("O PDV \"%1\" TEM %2 NA PASTA DA FILA %3, QUE IRIAM PARA A PASTA DO NOME NOVO. ")
                               .arg(m.antigo, arquivos(n), QDir::toNativeSeparators(velha));
    const QString fim = QStringLiteral(" O NOME NÃO FOI MUDADO.");
    if (!nomePastaValido(m.novo))
        throw db::Error(inicio + QStringLiteral("MAS \"%1\" NÃO PODE SER NOME DE PASTA.").arg(m.novo) + fim);
    const QString nova = pastaFila(m.novo);
    const QFileInfo fi(nova);
    if (!fi.exists())
        return;
    if (fi.canonicalFilePath() == QFileInfo(velha).canonicalFilePath())
        return;   // the same folder (a change of case where names ignore it)
    if (!fi.isDir())
        throw db::Error(inicio + QStringLiteral("MAS A PASTA %1 NÃO PODE SER CRIADA: JÁ EXISTE UM ARQUIVO COM ESSE NOME.")
                                     .arg(QDir::toNativeSeparators(nova))
                        + fim);
    if (const int outros = arquivosAbaixo(nova))
        throw db::Error(inicio + QStringLiteral("MAS A PASTA %1 JÁ EXISTE E TEM %2 DELA.")
                                     .arg(QDir::toNativeSeparators(nova), arquivos(outros))
                        + fim);
}

void Fila::moveFila(const Registro::MudancaDeNome &m)
{
    if (m.antigo.trimmed().isEmpty() || !nomePastaValido(m.antigo) || !nomePastaValido(m.novo))
        return;
    const QString velha = pastaFila(m.antigo);
    const QString nova = pastaFila(m.novo);
    const int n = QFileInfo(velha).isDir() ? arquivosAbaixo(velha) : 0;
    if (n == 0)
        return;
    const bool mesma = QFileInfo(nova).exists() && QFileInfo(nova).canonicalFilePath() == QFileInfo(velha).canonicalFilePath();
    QString motivo;
    // What the check found empty: its empty folders (an SQL_ERROR made by the
    // watchdog) give way, anything else stops the move.
    if (!mesma && QFileInfo(nova).isDir() && !removePastasVazias(nova))
        motivo = QStringLiteral("A PASTA %1 NÃO ESTÁ VAZIA").arg(QDir::toNativeSeparators(nova));
    else if (const int erro = plataforma::arquivos::renomeia(QFile::encodeName(velha).toStdString(),
                                                             QFile::encodeName(nova).toStdString()))
        motivo = QString::fromLocal8Bit(plataforma::descreveErro(erro));
    if (!motivo.isEmpty())
        throw db::Error(QStringLiteral("NÃO FOI POSSÍVEL MOVER A FILA DO PDV \"%1\" (%2) DE %3 PARA %4: %5.")
                            .arg(m.antigo, arquivos(n), QDir::toNativeSeparators(velha), QDir::toNativeSeparators(nova),
                                 motivo));
    m_diario.evento(QStringLiteral(" - A FILA DO PDV %1 FOI PARA A PASTA DO NOME NOVO \"%2\": %3 DE %4 PARA %5.")
                        .arg(m.codigo, m.novo, arquivos(n), QDir::toNativeSeparators(velha),
                             QDir::toNativeSeparators(nova)));
}

// ---- the queue view's commands ----------------------------------------------

bool Fila::enviaEntradaSelecionada()
{
    m_aplicador.esqueceEntradaEmUso();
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
    return m_aplicador.aplicaEntrada(m_pastas.vista().itemIndex);
}

void Fila::excluiEntradaSelecionada()
{
    if (m_ocupacao.recusa(m_diario))
        return;
    Ocupacao::Guarda operacao(m_ocupacao);
    QFile arquivo(m_pastas.vista().caminho(m_pastas.vista().itemIndex));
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
    selecionaEntrada(arquivo.isEmpty() ? -1 : int(m_pastas.vista().items().indexOf(arquivo)));
    if (!arquivo.isEmpty() && m_pastas.vista().itemIndex < 0)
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
    selecionaEntrada(int(m_pastas.vista().items().indexOf(arquivo)));
    if (m_pastas.vista().itemIndex < 0)
        throw Erro(QStringLiteral("O ARQUIVO %1 NÃO ESTÁ MAIS NA FILA DO PDV %2. NADA FOI EXCLUÍDO.")
                       .arg(arquivo, m_registro.nomePDVSelecionado()));
    excluiEntradaSelecionada();
    m_diario.evento(QStringLiteral(" - ARQUIVO %1 EXCLUÍDO DA FILA DO PDV %2.").arg(arquivo, m_registro.nomePDVSelecionado()));
}

bool Fila::apontaPDVDaFila(Pdv *dono)
{
    const std::optional<Pdv> pdv = donoDaVista();
    if (!pdv) {
        m_diario.evento(QStringLiteral(" - NENHUM PDV DO CADASTRO CORRESPONDE À FILA ") + m_pastas.vista().directory()
                        + QStringLiteral(". COMANDO NÃO ENVIADO."));
        return false;
    }
    if (dono)
        *dono = *pdv;
    if (m_registro.basePDV().database() != pdv->caminho())
        m_aplicador.reapontaConexaoPdv(pdv->caminho());
    return true;
}

// Several rows may share a name (and so a queue): the selected PDV wins,
// else the first of them in the register.
std::optional<Pdv> Fila::donoDaVista()
{
    const QString pasta = QDir::cleanPath(m_pastas.vista().directory());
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

QHash<QString, QString> Fila::falhasNaPasta(const QString &pasta) const
{
    QHash<QString, QString> r;
    const QString dentro = QDir::cleanPath(pasta) + QLatin1Char('/');
    const std::lock_guard trava(falhasDeArquivos()->mutex);
    for (auto it = falhasDeArquivos()->porCaminho.cbegin(); it != falhasDeArquivos()->porCaminho.cend(); ++it) {
        if (!it.key().startsWith(dentro))
            continue;
        const QFileInfo fi(it.key());
        if (fi.exists() && fi.lastModified() == it->versao && fi.size() == it->tamanho)
            r.insert(fi.fileName(), it->motivo);
    }
    return r;
}

} // namespace sinc
