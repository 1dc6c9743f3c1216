// The register of PDVs (CAD_PDV in the back office), the connection to one PDV's
// database and the reachability check of the register's rows.
#include "registry/registro.h"
#include "core/erro.h"
#include "core/ping.h"

#include <QDateTime>
#include <QHash>
#include <QUuid>

#include <algorithm>

namespace sinc {

namespace {

// Puts the query back on record recNo (0: past the end, as after a walk).
void voltaPara(db::Query &q, int recNo, bool fim)
{
    if (!q.active())
        return;
    if (fim || recNo <= 0) {
        q.fetchAll();
        if (q.recordCount() > 0) {
            q.moveTo(q.recordCount());
            q.next();
        }
        return;
    }
    q.moveTo(recNo);
}

QString listaCodigos(const GrupoEmConflito &grupo)
{
    QStringList codigos;
    for (const LinhaDoCadastro &l : grupo)
        codigos << l.codigo;
    const QString ultimo = codigos.takeLast();
    return codigos.join(QStringLiteral(", ")) + QStringLiteral(" E ") + ultimo;
}

} // namespace

QList<GrupoEmConflito> conflitosDePasta(const QList<LinhaDoCadastro> &linhas)
{
    QList<GrupoEmConflito> grupos;
    QHash<QString, qsizetype> porPasta;
    QList<GrupoEmConflito> todos;
    for (const LinhaDoCadastro &l : linhas) {
        if (l.nome.trimmed().isEmpty())
            continue;
        const QString chave = l.nome.toCaseFolded();
        auto it = porPasta.constFind(chave);
        if (it == porPasta.constEnd()) {
            porPasta.insert(chave, todos.size());
            todos.append({l});
        } else {
            todos[*it].append(l);
        }
    }
    for (const GrupoEmConflito &g : todos)
        if (g.size() > 1)
            grupos.append(g);
    return grupos;
}

QString avisoConflito(const GrupoEmConflito &grupo)
{
    QStringList nomes;
    for (const LinhaDoCadastro &l : grupo)
        nomes << QLatin1Char('"') + l.nome + QLatin1Char('"');
    nomes.removeDuplicates();
    return QStringLiteral(" - CONFLITO NO CADASTRO DE PDVS: OS PDVS %1 TÊM O MESMO NOME (%2) E DIVIDIRIAM UMA SÓ "
                          "PASTA DA FILA. OS ARQUIVOS DESSA PASTA FICAM RETIDOS ATÉ QUE O CADASTRO SEJA CORRIGIDO.")
        .arg(listaCodigos(grupo), nomes.join(QStringLiteral(", ")));
}

QString textoDoMotivo(MotivoForaDoAr motivo)
{
    switch (motivo) {
    case MotivoForaDoAr::Nenhum:
        return QStringLiteral("NO AR");
    case MotivoForaDoAr::NaoTestado:
        return QStringLiteral("AINDA NÃO TESTADO");
    case MotivoForaDoAr::SemRespostaAoPing:
        return QStringLiteral("NÃO RESPONDE AO PING");
    case MotivoForaDoAr::NomeNaoEncontrado:
        return QStringLiteral("NOME NÃO ENCONTRADO NA REDE");
    case MotivoForaDoAr::PingIndisponivel:
        return QStringLiteral("PING INDISPONÍVEL NESTE COMPUTADOR");
    case MotivoForaDoAr::ServidorRecusou:
        return QStringLiteral("SERVIDOR DO BANCO RECUSOU A CONEXÃO");
    case MotivoForaDoAr::ServidorSemResposta:
        return QStringLiteral("SERVIDOR DO BANCO NÃO RESPONDE");
    case MotivoForaDoAr::ServidorComErro:
        return QStringLiteral("ERRO DE REDE NO SERVIDOR DO BANCO");
    case MotivoForaDoAr::BancoNaoAbre:
        return QStringLiteral("BANCO DE DADOS NÃO ABRE");
    case MotivoForaDoAr::EnderecoErrado:
        return QStringLiteral("ENDEREÇO IP ERRADO NO CADASTRO");
    }
    return QString();
}

MotivoForaDoAr motivoDoTeste(bool pingou, bool semSocket, const db::ServerAnswer &servidor)
{
    switch (servidor.kind) {
    case db::ServerAnswer::NotFound:
        return MotivoForaDoAr::NomeNaoEncontrado;
    case db::ServerAnswer::Answers:
    case db::ServerAnswer::Local:
        break;
    case db::ServerAnswer::Refused:
        if (pingou)
            return MotivoForaDoAr::ServidorRecusou;
        break;
    case db::ServerAnswer::NoAnswer:
        if (pingou)
            return MotivoForaDoAr::ServidorSemResposta;
        break;
    case db::ServerAnswer::Failed:
        if (pingou)
            return MotivoForaDoAr::ServidorComErro;
        break;
    }
    if (!pingou)
        return semSocket ? MotivoForaDoAr::PingIndisponivel : MotivoForaDoAr::SemRespostaAoPing;
    return MotivoForaDoAr::Nenhum;
}

Registro::Registro(Operador &op, const Config &config, Diario &diario, Ocupacao &ocupacao,
                   db::Connection &retaguarda)
    : m_cadastro(retaguarda), m_sqlPDV(m_basePDV), m_tabelaPDV(m_basePDV), m_op(op), m_config(config), m_diario(diario), m_ocupacao(ocupacao),
      m_retaguarda(retaguarda)
{
    m_basePDV.setUser(m_config.usuario);
    m_basePDV.setPassword(m_config.senha);
    m_basePDV.setConnectTimeoutMs(m_config.connectTimeoutMs);
    m_basePDV.setCodePage(m_config.paginaDeCodigo);
    m_basePDV.setStallTimeoutMs(m_config.stallTimeoutMs);
    m_basePDV.setLockTimeoutMs(m_config.lockTimeoutMs);
    m_basePDV.setPumpHook([this] { pump(); });
    m_basePDV.afterConnect = [this] { confereBasePDV(); };

    m_cadastro.setSql({QStringLiteral("SELECT * FROM CAD_PDV")});
    m_cadastro.afterOpen = [this](db::Query &q) {
        // A walk that found no row to come back to comes back to the first
        // one, where the opening leaves the register.
        if (m_caminhadas > 0 && m_escolhido.isEmpty() && !q.eof())
            m_escolhido = q.field(QStringLiteral("CODIGO")).asString();
        if (m_aoAbrir)
            m_aoAbrir();
    };
    m_cadastro.beforePost = [this](db::Query &q) {
        recusaEnderecoErrado(q);
        antesDeGravar(q);
    };
    m_cadastro.afterPost = [this](db::Query &q) { depoisDeGravar(q); };
}

namespace {

void escreveSincronismo(db::Query &cadastro, const QDateTime &quando)
{
    cadastro.edit();
    cadastro.field(QStringLiteral("ULT_SINC")).setAsDateTime(quando);
    cadastro.field(QStringLiteral("HORA_ULT_SINC")).setAsString(
        db::text::fromTime(QTime(quando.time().hour(), quando.time().minute(), quando.time().second())));
}

const QString kNaoPingado = QStringLiteral(" O PDV NÃO FOI PINGADO E FICA OFF LINE.");
const QString kOnlineAdiado = QStringLiteral("O ONLINE = %1 NÃO FOI GRAVADO");
const QString kSincAdiado = QStringLiteral("A DATA DO ÚLTIMO SINCRONISMO NÃO FOI GRAVADA");

} // namespace

bool Registro::postaOuAdia(const QString &oQue)
{
    try {
        m_cadastro.post();
        return true;
    } catch (const db::Error &e) {
        if (!e.isLockConflict())
            throw;
        try {
            m_cadastro.cancel();
        } catch (const db::Error &) {
        }
        const QString banco = m_retaguarda.server() + QLatin1Char(':') + m_retaguarda.database();
        const QString texto = QStringLiteral(" - A LINHA DO PDV %1 NO CADASTRO DE PDVS ESTÁ EM USO NA %2 (OUTRO "
                                             "PROGRAMA A ESTÁ ALTERANDO): %3 E FICA PARA O PRÓXIMO CICLO.")
                                  .arg(m_cadastro.field(QStringLiteral("NOME")).asString(),
                                       descreveRetaguarda(banco), oQue);
        m_diario.erro(texto);
        m_diario.evento(texto);
        return false;
    }
}

void Registro::marcaUltimoSincronismo() { gravaSincronismo(QDateTime::currentDateTime()); }

void Registro::gravaSincronismo(const QDateTime &quando)
{
    const QString codigo = m_cadastro.field(QStringLiteral("CODIGO")).asString();
    escreveSincronismo(m_cadastro, quando);
    if (postaOuAdia(kSincAdiado))
        m_estado->adiaSincronismo(codigo, std::nullopt);
    else
        m_estado->adiaSincronismo(codigo, quando);
}

void Registro::gravaOnline(int valor)
{
    const QString codigo = m_cadastro.field(QStringLiteral("CODIGO")).asString();
    m_cadastro.edit();
    m_cadastro.field(QStringLiteral("ONLINE")).setAsInteger(valor);
    if (postaOuAdia(kOnlineAdiado.arg(valor)))
        m_estado->adiaOnline(codigo, std::nullopt);
    else
        m_estado->adiaOnline(codigo, valor);
}

void Registro::gravaPendentes()
{
    if (!m_estado->temPendentes())
        return;
    const QString codigo = m_cadastro.field(QStringLiteral("CODIGO")).asString();
    if (const std::optional<int> online = m_estado->onlinePendente(codigo))
        gravaOnline(*online);
    if (const std::optional<QDateTime> quando = m_estado->sincPendente(codigo))
        gravaSincronismo(*quando);
}

int Registro::onlineDaLinha()
{
    const std::optional<int> pendente = m_estado->onlinePendente(m_cadastro.field(QStringLiteral("CODIGO")).asString());
    return pendente ? *pendente : m_cadastro.field(QStringLiteral("ONLINE")).asInteger();
}

// ---- what the run knows of the PDVs ----------------------------------------------

SituacaoDoPdv EstadoDosPdvs::situacao(const QString &codigo) const
{
    const std::lock_guard trava(m_mutex);
    return m_situacoes.value(codigo);
}

void EstadoDosPdvs::anotaSituacao(const QString &codigo, const SituacaoDoPdv &s)
{
    const std::lock_guard trava(m_mutex);
    m_situacoes.insert(codigo, s);
}

std::optional<int> EstadoDosPdvs::onlinePendente(const QString &codigo) const
{
    const std::lock_guard trava(m_mutex);
    const auto it = m_onlinePendente.constFind(codigo);
    return it != m_onlinePendente.constEnd() ? std::optional<int>(*it) : std::nullopt;
}

std::optional<QDateTime> EstadoDosPdvs::sincPendente(const QString &codigo) const
{
    const std::lock_guard trava(m_mutex);
    const auto it = m_sincPendente.constFind(codigo);
    return it != m_sincPendente.constEnd() ? std::optional<QDateTime>(*it) : std::nullopt;
}

void EstadoDosPdvs::adiaOnline(const QString &codigo, std::optional<int> valor)
{
    const std::lock_guard trava(m_mutex);
    if (valor)
        m_onlinePendente.insert(codigo, *valor);
    else
        m_onlinePendente.remove(codigo);
}

void EstadoDosPdvs::adiaSincronismo(const QString &codigo, std::optional<QDateTime> quando)
{
    const std::lock_guard trava(m_mutex);
    if (quando)
        m_sincPendente.insert(codigo, *quando);
    else
        m_sincPendente.remove(codigo);
}

bool EstadoDosPdvs::temPendentes() const
{
    const std::lock_guard trava(m_mutex);
    return !m_onlinePendente.isEmpty() || !m_sincPendente.isEmpty();
}

QList<LinhaDoCadastro> Registro::linhasDoCadastro()
{
    QList<LinhaDoCadastro> linhas;
    if (!m_cadastro.active())
        return linhas;
    m_cadastro.fetchAll();
    const int colCodigo = m_cadastro.fieldIndex(QStringLiteral("CODIGO"));
    const int colNome = m_cadastro.fieldIndex(QStringLiteral("NOME"));
    if (colCodigo < 0 || colNome < 0)
        return linhas;
    for (int i = 0; i < m_cadastro.recordCount(); ++i)
        linhas.append({m_cadastro.displayText(i, colCodigo), m_cadastro.displayText(i, colNome)});
    return linhas;
}

GrupoEmConflito Registro::conflitoDe(const QString &codigo)
{
    for (const GrupoEmConflito &g : conflitosDePasta(linhasDoCadastro()))
        for (const LinhaDoCadastro &l : g)
            if (l.codigo == codigo)
                return g;
    return {};
}

namespace {

// A column of the current row as the back office holds it (before the pending edit).
QString valorGravado(db::Query &q, const QString &campo)
{
    const int coluna = q.fieldIndex(campo);
    return coluna >= 0 && q.recNo() > 0 ? q.storedText(q.recNo() - 1, coluna) : QString();
}

} // namespace

void Registro::antesDeGravar(db::Query &q)
{
    m_mudancaPendente.reset();
    if (m_voltandoNome)
        return;
    const bool novo = q.state() == db::RecordState::Insert;
    const QString nome = q.field(QStringLiteral("NOME")).asString();
    const QString antigo = novo ? QString() : valorGravado(q, QStringLiteral("NOME"));
    // A row without a name has the queue root itself as its queue folder.
    // Rows written so before keep going (their stamps, their flag), but no
    // row gets such a name.
    if ((novo || nome != antigo) && nome.trimmed().isEmpty())
        throw db::Error(QStringLiteral("O NOME DO PDV NÃO PODE FICAR EM BRANCO: É ELE QUE DÁ NOME À PASTA DA FILA DO "
                                       "PDV. DIGITE UM NOME."));
    recusaNomeRepetido(q);
    if (novo || nome == antigo)
        return;
    const int coluna = q.fieldIndex(QStringLiteral("CODIGO"));
    const MudancaDeNome m{coluna >= 0 ? q.storedText(q.recNo() - 1, coluna) : QString(), antigo, nome};
    if (confereMudancaDeNome)
        confereMudancaDeNome(m);
    m_mudancaPendente = m;
}

void Registro::depoisDeGravar(db::Query &q)
{
    if (m_voltandoNome || !m_mudancaPendente)
        return;
    const MudancaDeNome m = *std::exchange(m_mudancaPendente, std::nullopt);
    if (!mudaNome)
        return;
    try {
        mudaNome(m);
    } catch (const db::Error &e) {
        // The files stayed where they were: so does the name.
        QString volta;
        m_voltandoNome = true;
        try {
            if (q.state() == db::RecordState::Browse)
                q.edit();
            q.field(QStringLiteral("NOME")).setAsString(m.antigo);
            q.post();
        } catch (const db::Error &e2) {
            volta = e2.message();
            try {
                q.cancel();
            } catch (const db::Error &) {
            }
        }
        m_voltandoNome = false;
        if (!volta.isEmpty()) {
            const QString texto = e.message() + QStringLiteral(" E NÃO FOI POSSÍVEL VOLTAR O NOME DO PDV PARA \"")
                                  + m.antigo + QStringLiteral("\": ") + volta;
            m_diario.erro(QStringLiteral(" - ") + texto);
            throw db::Error(texto);
        }
        throw db::Error(e.message() + QStringLiteral(" O NOME DO PDV CONTINUA \"") + m.antigo + QStringLiteral("\"."));
    }
}

void Registro::recusaNomeRepetido(db::Query &q)
{
    const QString nome = q.field(QStringLiteral("NOME")).asString();
    if (nome.trimmed().isEmpty())
        return;
    // The rows as the back office holds them now, not as this query read them.
    db::Query todos(m_retaguarda);
    todos.setSql({QStringLiteral("SELECT CODIGO, NOME FROM CAD_PDV")});
    todos.open();
    const QString codigo = q.field(QStringLiteral("CODIGO")).asString();
    QList<QPair<QString, QString>> outros;
    for (; !todos.eof(); todos.next()) {
        const QString outro = todos.field(0).asString();
        if (outro != codigo)
            outros.append({outro, todos.field(1).asString()});
        else if (q.state() == db::RecordState::Edit && todos.field(1).asString() == nome)
            return;   // the row keeps its name (a stamp, the online flag)
    }
    todos.close();
    for (const auto &[outro, outroNome] : outros) {
        if (outroNome.toCaseFolded() == nome.toCaseFolded())
            throw db::Error(QStringLiteral("O NOME \"%1\" JÁ É USADO PELO PDV %2 (\"%3\"). DOIS PDVS NÃO PODEM TER O "
                                           "MESMO NOME, NEM COM DIFERENÇA SÓ DE MAIÚSCULAS E MINÚSCULAS: ELES "
                                           "DIVIDIRIAM A MESMA PASTA DA FILA. ESCOLHA OUTRO NOME.")
                                .arg(nome, outro, outroNome));
    }
}

void Registro::recusaEnderecoErrado(db::Query &q)
{
    const QString ip = q.field(QStringLiteral("IP")).asString();
    const EnderecoPdv e = EnderecoPdv::le(ip);
    if (e.valido())
        return;
    // A row stored so before keeps its entry through the writes of the
    // program (ONLINE, the stamp): the ping names it.
    if (q.state() == db::RecordState::Edit && valorGravado(q, QStringLiteral("IP")) == ip)
        return;
    throw db::Error(QStringLiteral("O ENDEREÇO IP \"%1\" NÃO SERVE PARA CHEGAR AO BANCO DO PDV: %2. ESCREVA O IP OU O "
                                   "NOME DA MÁQUINA NA REDE, SE PRECISO COM A PORTA DEPOIS DE \"/\" "
                                   "(192.168.0.21, CAIXA01, 192.168.0.21/3051, [fe80::1]).")
                        .arg(ip, e.erro));
}

namespace {

// The PDV of the register row a query stands on.
Pdv pdvDaLinha(db::Query &q)
{
    Pdv r;
    r.codigo = q.field(QStringLiteral("CODIGO")).asString();
    r.nome = q.field(QStringLiteral("NOME")).asString();
    r.ip = q.field(QStringLiteral("IP")).asString();
    r.endBase = q.field(QStringLiteral("END_BASE")).asString();
    return r;
}

// A PDV code as the operator types it ("7", " 07 "); false when it is none.
bool codigoDigitado(const QString &codigo, qint64 *valor)
{
    bool numero = false;
    *valor = codigo.trimmed().toLongLong(&numero);
    return numero;
}

} // namespace

Pdv Registro::pdvSelecionado() { return pdvDaLinha(m_cadastro); }

std::optional<Pdv> Registro::leiaPDV(const QString &codigo)
{
    qint64 procurado = 0;
    if (!codigoDigitado(codigo, &procurado))
        return std::nullopt;
    db::Query q(m_retaguarda);
    q.setSql({QStringLiteral("SELECT CODIGO, NOME, IP, END_BASE FROM CAD_PDV WHERE CODIGO = :CODIGO")});
    q.param(QStringLiteral("CODIGO")).setAsInteger(procurado);
    q.open();
    std::optional<Pdv> r;
    if (!q.eof())
        r = pdvDaLinha(q);
    q.close();
    return r;
}

QList<Pdv> Registro::lePdvs()
{
    db::Query q(m_retaguarda);
    q.setSql({QStringLiteral("SELECT CODIGO, NOME, IP, END_BASE FROM CAD_PDV")});
    q.open();
    QList<Pdv> r;
    for (; !q.eof(); q.next())
        r << pdvDaLinha(q);
    q.close();
    return r;
}

Pdv Registro::pdvDaOperacao()
{
    if (m_alvo)
        return *m_alvo;
    if (!m_cadastro.active() || m_cadastro.eof())
        return {};
    return pdvSelecionado();
}

bool Registro::ConectaBasePDV()
{
    m_basePDV.disconnect();
    const Pdv pdv = pdvDaOperacao();
    m_basePDV.setDatabase(pdv.caminho());
    try {
        m_basePDV.connect();
    } catch (const db::Error &e) {
        // Names the PDV and its database besides the server's own message,
        // in the error log and in the error that ends the command.
        const QString texto = QStringLiteral("FALHA AO CONECTAR NO ") + pdv.descreveFalha(e);
        m_diario.erro(QStringLiteral(" - ") + texto);
        throw db::Error(texto, e.gdsCode());
    }
    return true;
}

// A PDV database that is the back office itself (its path typed as END_BASE,
// an alias of it, a second path or a link to the same file) would get the
// back office's own tables emptied and refilled. The server, not the path,
// says whether two attachments share one database: the back-office
// attachment carries a mark of this run in a session context variable, and
// MON$CONTEXT_VARIABLES, read through the PDV attachment, lists only the
// variables of attachments to that same database. The mark is found exactly
// when the PDV attachment reached the back-office database, by whatever
// name. Runs once per connect, before anything is written to the PDV; a
// check that cannot be made refuses the PDV as well.
void Registro::confereBasePDV()
{
    const QString base = m_basePDV.database();
    bool mesma = false;
    QString falha;
    try {
        if (m_marcaRetaguarda.isEmpty())
            m_marcaRetaguarda = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString marca = QLatin1Char('\'') + m_marcaRetaguarda + QLatin1Char('\'');
        db::Query marcaRetaguarda(m_retaguarda);
        marcaRetaguarda.setSql({QStringLiteral("EXECUTE BLOCK AS DECLARE X INTEGER; BEGIN"),
                                QStringLiteral("  X = RDB$SET_CONTEXT('USER_SESSION', 'SINC_RETAGUARDA', ") + marca
                                    + QStringLiteral(");"),
                                QStringLiteral("END")});
        marcaRetaguarda.execSql();

        db::Query procura(m_basePDV);
        procura.setSql({QStringLiteral("SELECT COUNT(*) FROM MON$CONTEXT_VARIABLES"),
                        QStringLiteral("WHERE MON$VARIABLE_NAME = 'SINC_RETAGUARDA' AND MON$VARIABLE_VALUE = ")
                            + marca});
        procura.open();
        mesma = procura.field(0).asInteger() > 0;
        procura.close();
        m_basePDV.commit();   // a fresh monitoring snapshot for the next check
    } catch (const db::Error &e) {
        falha = QStringLiteral("NÃO FOI POSSÍVEL CONFERIR SE O BANCO DO PDV ") + base
                + QStringLiteral(" É O BANCO DA RETAGUARDA: ") + e.message()
                + QStringLiteral(". NADA FOI GRAVADO NO PDV.");
    }
    if (mesma)
        falha = QStringLiteral("O BANCO DO PDV ") + base
                + QStringLiteral(" É O PRÓPRIO BANCO DA RETAGUARDA. NADA FOI GRAVADO NELE; "
                                 "CORRIJA O ENDEREÇO DA BASE NO CADASTRO DE PDVS.");
    if (falha.isEmpty())
        return;
    try {
        m_basePDV.disconnect();
    } catch (const db::Error &) {
    }
    m_diario.erro(QStringLiteral(" - ") + falha);
    throw db::Error(falha);
}

void Registro::testaping()
{
    Ocupacao::Guarda guarda(m_ocupacao);
    if (m_cadastro.active() && m_cadastro.eof())
        return;   // empty register: no PDV to ping
    const Pdv pdv = pdvSelecionado();
    const QString &codigo = pdv.codigo;
    const EnderecoPdv endereco = pdv.endereco();
    bool alcancado = false;
    if (!endereco.valido()) {
        m_diario.eventoFim(linhaEnderecoErrado(pdv.nome, pdv.ip, endereco.erro) + kNaoPingado);
        anotaSituacao(codigo, {MotivoForaDoAr::EnderecoErrado, endereco.erro});
        pump();
    } else {
        alcancado = ping::pinga(m_op, endereco.host, m_config.pingTimeoutMs);
        anotaSituacao(codigo, {alcancado                                     ? MotivoForaDoAr::Nenhum
                               : db::isReservedInvalidName(endereco.host) ? MotivoForaDoAr::NomeNaoEncontrado
                                                                          : MotivoForaDoAr::SemRespostaAoPing,
                               {}});
    }

    // The ping pumps window messages: a send cycle may have reopened the
    // register meanwhile and left it on another row. The answer belongs to
    // the PDV that was pinged, so write it there and then leave the register
    // where the cycle left it.
    bool voltar = false;
    int recNoDepois = 0;
    bool fimDepois = false;
    if (!m_cadastro.active() || m_cadastro.eof()
        || m_cadastro.field(QStringLiteral("CODIGO")).asString() != codigo) {
        recNoDepois = m_cadastro.active() ? m_cadastro.recNo() : 0;
        fimDepois = m_cadastro.active() && m_cadastro.eof();
        if (!selecionaPDV(codigo))
            return;   // the row is gone (deleted meanwhile): nothing to mark
        voltar = true;
    }

    gravaOnline(alcancado ? 1 : 0);

    if (voltar)
        voltaPara(m_cadastro, recNoDepois, fimDepois);
}

void Registro::passaPing(bool soForaDoAr)
{
    if (!m_cadastro.active())
        return;
    if (soForaDoAr)
        pingaPDVs([this] { return onlineDaLinha() != 1; });
    else
        pingaPDVs();
}

namespace {

// Why a PDV that answers the ping stays offline, in the operator's words.
QString servidorNaoResponde(const QString &nome, const db::ServerAnswer &a, int ms)
{
    QString motivo;
    switch (a.kind) {
    case db::ServerAnswer::Refused:
        motivo = QStringLiteral("CONEXÃO RECUSADA");
        break;
    case db::ServerAnswer::NotFound:
        motivo = QStringLiteral("NOME NÃO ENCONTRADO");
        break;
    case db::ServerAnswer::Failed:
        motivo = a.detail;
        break;
    default:
        motivo = QStringLiteral("SEM RESPOSTA EM %1 ms").arg(ms);
        break;
    }
    return QStringLiteral(" - O PDV %1 RESPONDE AO PING, MAS O SERVIDOR DO BANCO DE DADOS NÃO RESPONDE EM %2 (%3). "
                          "O PDV FICA OFF LINE.")
        .arg(nome, a.address, motivo);
}

} // namespace

void Registro::pingaPDVs(const std::function<bool()> &incluir, const std::function<void()> &antes)
{
    Ocupacao::Guarda guarda(m_ocupacao);
    const Escolha escolha(*this);
    if (!m_cadastro.active())
        m_cadastro.open();
    struct Linha {
        int recNo;
        QString codigo, ip, nome;
        EnderecoPdv endereco;
    };
    QList<Linha> linhas;
    QStringList hosts, bases;
    for (m_cadastro.first(); !m_cadastro.eof(); m_cadastro.next()) {
        if (incluir && !incluir())
            continue;
        const Pdv pdv = pdvSelecionado();
        const EnderecoPdv endereco = pdv.endereco();
        linhas.append({m_cadastro.recNo(), pdv.codigo, pdv.ip, pdv.nome, endereco});
        // An entry that can be no address is neither pinged nor probed.
        hosts << (endereco.valido() ? endereco.host : QString());
        bases << (endereco.valido() ? pdv.caminho() : QString());
    }
    // A PDV is online when its database server answers too: the port of
    // every PDV is tried at the same time as the pings, within the same
    // time-out, so that the send cycle never waits on a connect to a server
    // that is down while the machine answers.
    const int tempoPorta = std::min(m_config.connectTimeoutMs, m_config.pingTimeoutMs);
    db::ServerProbe portas(bases, tempoPorta);
    const std::vector<ping::Resposta> respostas =
        ping::ecos(hosts, m_config.pingTimeoutMs, [this] { pump(); });
    const std::vector<db::ServerAnswer> servidores = portas.wait([this] { pump(); });
    for (int i = 0; i < linhas.size(); ++i) {
        const Linha &l = linhas.at(i);
        // The pumps may have moved the register: find the row again.
        if (!m_cadastro.active() || l.recNo > m_cadastro.recordCount() || (m_cadastro.moveTo(l.recNo), false)
            || m_cadastro.field(QStringLiteral("CODIGO")).asString() != l.codigo) {
            if (!selecionaPDV(l.codigo))
                continue;   // the row is gone
        }
        if (antes)
            antes();
        const bool valido = l.endereco.valido();
        const bool pingou = valido && respostas[size_t(i)].ms >= 0;
        const db::ServerAnswer &servidor = servidores[size_t(i)];
        const bool servidorOk = servidor.kind == db::ServerAnswer::Answers || servidor.kind == db::ServerAnswer::Local;
        if (!valido) {
            m_diario.eventoFim(linhaEnderecoErrado(l.nome, l.ip, l.endereco.erro) + kNaoPingado);
            anotaSituacao(l.codigo, {MotivoForaDoAr::EnderecoErrado, l.endereco.erro});
        } else {
            ping::relata(m_op, l.endereco.host, respostas[size_t(i)]);
            anotaSituacao(l.codigo, {motivoDoTeste(pingou, !respostas[size_t(i)].semSocket.isEmpty(), servidor),
                                     servidor.kind == db::ServerAnswer::Failed ? servidor.detail
                                                                               : respostas[size_t(i)].semSocket});
            if (pingou && !servidorOk)
                m_diario.eventoFim(servidorNaoResponde(l.nome, servidor, tempoPorta));
        }
        pump();
        if (!m_cadastro.active() || m_cadastro.eof() || m_cadastro.field(QStringLiteral("CODIGO")).asString() != l.codigo) {
            if (!selecionaPDV(l.codigo))
                continue;
        }
        gravaOnline(pingou && servidorOk ? 1 : 0);
    }
    // As after every walk of the register, it stands past its last row,
    // until the Escolha puts it back on the operator's row.
    voltaPara(m_cadastro, 0, true);
}

bool Registro::selecionaPDV(const QString &codigo)
{
    qint64 procurado = 0;
    if (!codigoDigitado(codigo, &procurado))
        return false;
    if (!m_cadastro.active())
        m_cadastro.open();
    const int antes = m_cadastro.recNo();
    const bool fimAntes = m_cadastro.eof();
    const int coluna = m_cadastro.fieldIndex(QStringLiteral("CODIGO"));
    if (coluna < 0)
        m_cadastro.field(QStringLiteral("CODIGO"));   // raises the layer's error naming the column
    for (m_cadastro.first(); !m_cadastro.eof(); m_cadastro.next()) {
        db::Field f = m_cadastro.field(coluna);
        if (!f.isNull() && f.asInteger() == procurado)
            return true;
    }
    voltaPara(m_cadastro, antes, fimAntes);
    return false;
}

void Registro::selecionaOuRecusa(const QString &codigo)
{
    if (codigo.trimmed().isEmpty())
        throw Erro(QStringLiteral("NENHUM PDV ESTÁ SELECIONADO NA LISTA. NADA FOI FEITO."));
    if (!selecionaPDV(codigo))
        throw Erro(QStringLiteral("O PDV ") + codigo + QStringLiteral(" não está mais no cadastro. Nada foi feito."));
}

Registro::Escolha::Escolha(Registro &r) : m_r(r)
{
    if (m_r.m_caminhadas++ > 0)
        return;
    // A register without a current row (closed when the back office was
    // lost) keeps the row chosen before.
    try {
        if (m_r.m_cadastro.active() && !m_r.m_cadastro.eof())
            m_r.m_escolhido = m_r.m_cadastro.field(QStringLiteral("CODIGO")).asString();
    } catch (const db::Error &) {
        // No readable row: nothing to go back to.
    }
}

Registro::Escolha::~Escolha()
{
    if (--m_r.m_caminhadas > 0)
        return;
    try {
        db::Query &t = m_r.m_cadastro;
        if (!m_r.m_escolhido.isEmpty() && t.active()
            && (t.eof() || t.field(QStringLiteral("CODIGO")).asString() != m_r.m_escolhido))
            m_r.selecionaPDV(m_r.m_escolhido);
    } catch (const std::exception &) {
        // The walk's own error (a lost back office) is the one reported.
    }
    if (m_r.m_aoTerminarCaminhada) {
        try {
            m_r.m_aoTerminarCaminhada();
        } catch (const std::exception &) {
        }
    }
}

void Registro::anotaEscolha(const QString &codigo)
{
    m_escolhido = codigo;
}

bool Registro::grava()
{
    const db::RecordState st = m_cadastro.state();
    if (st != db::RecordState::Edit && st != db::RecordState::Insert)
        return true;
    try {
        m_cadastro.post();
    } catch (const db::Error &e) {
        // The row stays pending so the operator can correct it.
        m_op.erro(e.message());
        return false;
    }
    return true;
}

void Registro::deleterec(db::Query &dataset)
{
    if (!dataset.active())
        return;
    const db::RecordState st = dataset.state();
    const bool temRegistro = st == db::RecordState::Insert || !dataset.isEmpty();
    if (!temRegistro)
        return;
    if (!m_op.pergunta(QStringLiteral("Tem certeza que deseja excluir o registro?"),
                       QStringLiteral("Resposta Requerida"), false))
        return;
    if (st == db::RecordState::Insert) {
        // A new row that was never written: removing it is dropping it.
        dataset.cancel();
        return;
    }
    if (st == db::RecordState::Edit)
        dataset.cancel();
    dataset.remove();
}

QString Registro::nomePDVSelecionado()
{
    if (!m_cadastro.active() || m_cadastro.eof())
        return QString();
    return m_cadastro.field(QStringLiteral("NOME")).asString();
}

void Registro::ficaNaUltimaLinha()
{
    if (!m_cadastro.active() || !m_cadastro.eof())
        return;
    m_cadastro.fetchAll();
    if (m_cadastro.recordCount() > 0)
        m_cadastro.moveTo(m_cadastro.recordCount());
}

bool Registro::linhaOnline(const QString &onlineText)
{
    return onlineText == QLatin1String("1");
}

} // namespace sinc
