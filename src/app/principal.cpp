#include "app/principal.h"
#include "app/motor.h"
#include "core/ping.h"

#include <QDate>
#include <QDir>
#include <QTime>


namespace sinc {

TFrmPrincipal::TFrmPrincipal(Operador &op, Config config, QObject *parent)
    : QObject(parent), m_face(op), m_config(std::move(config)),
      m_arquivoDeLog(m_config.caminho(QStringLiteral("LOG")), m_config.diasDeLog), m_op(m_face, m_arquivoDeLog),
      m_diario(m_op),
      m_registro(m_op, m_config, m_diario, m_ocupacao, m_retaguarda),
      m_fila(m_op, m_config, m_diario, m_ocupacao, m_retaguarda, m_registro, *this),
      m_cargas(m_op, m_config, m_diario, m_retaguarda, m_registro, m_fila)
{
    m_retaguarda.setServer(m_config.servidor);
    m_retaguarda.setUser(m_config.usuario);
    m_retaguarda.setPassword(m_config.senha);
    m_retaguarda.setConnectTimeoutMs(m_config.connectTimeoutMs);
    // A back-office row that another program holds (its own screens open for
    // editing) is waited for at most the lock setting, never for good.
    m_retaguarda.setLockTimeoutMs(m_config.lockTimeoutMs);
    m_retaguarda.setCodePage(m_config.paginaDeCodigo);
    m_retaguarda.afterConnect = [this] { anunciaConexaoRetaguarda(); };
    m_retaguarda.setPumpHook([this] { m_op.bombeia(); });

    m_registro.aoAbrirCadastro([this] { m_fila.atualizaVista(); });
    // A box of the program that closes hands the focus back to the main window.
    m_op.aoFecharCaixa([this] { FormActivate(); });
}

TFrmPrincipal::TFrmPrincipal(Operador &op, const Semente &s) : TFrmPrincipal(op, s.config)
{
    m_deTrabalhador = true;
    m_hostRetaguarda = s.hostRetaguarda;
    m_caminhoRetaguarda = s.caminhoRetaguarda;
    m_retaguarda.setDatabase(m_caminhoRetaguarda);
    m_registro.compartilhaEstado(s.estado);
    m_fila.compartilhaFalhas(s.falhas);
    if (!s.arquivoDeLog)
        m_arquivoDeLog.desliga();
    if (!s.anunciaConexao)
        m_retaguarda.afterConnect = nullptr;
    m_repingAParte = s.repingAParte;
    // No queue view follows this core's register, and its boxes hand no
    // focus anywhere.
    m_registro.aoAbrirCadastro(nullptr);
    m_op.aoFecharCaixa(nullptr);
}

TFrmPrincipal::Semente TFrmPrincipal::semente(bool anunciaConexao) const
{
    return {m_config,           m_hostRetaguarda, m_caminhoRetaguarda, m_registro.estado(), m_fila.falhasDeArquivos(),
            m_arquivoDeLog.ligado(), anunciaConexao};
}

TFrmPrincipal::~TFrmPrincipal()
{
    m_motor.reset();
    m_op.aoFecharCaixa(nullptr);
}

void TFrmPrincipal::ligaMotor()
{
    if (m_motor)
        return;
    m_motor = std::make_unique<Motor>(*this, m_config.pdvsSimultaneos);
}

// ---- dispatcher -----------------------------------------------------------------

bool TFrmPrincipal::despacha(const std::function<void()> &handler)
{
    try {
        handler();
        return true;
    } catch (const std::exception &e) {
        m_op.erro(descreveErro(e));
    }
    return false;
}

// An error of a database names it, as the error lines do: the PDV the PDV
// connection points at, or the back office.
QString TFrmPrincipal::descreveErro(const std::exception &e)
{
    const QString texto = textoDoErro(e);
    const auto *d = dynamic_cast<const db::Error *>(&e);
    if (!d || d->banco().isEmpty() || texto.contains(d->banco()))
        return texto;
    if (d->banco() == m_registro.basePDV().database()) {
        QString nome;
        try {
            nome = m_registro.pdvDaOperacao().nome;
        } catch (const std::exception &) {
        }
        return descreveBancoDoPdv(nome, d->banco()) + QStringLiteral(": ") + texto;
    }
    return descreveRetaguarda(d->banco()) + QStringLiteral(": ") + texto;
}

// ---- start-up -------------------------------------------------------------------

QString TFrmPrincipal::soDigitos(const QString &s)
{
    QString r;
    for (QChar c : s)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            r += c;
    return r;
}

void TFrmPrincipal::separaHost(const QString &valor, QString &hostName, QString &database)
{
    const int p = valor.indexOf(QLatin1Char(':'));
    if (p < 0) {
        database = valor;   // the host keeps what it had
        return;
    }
    const QString h = valor.left(p);
    if (!soDigitos(h).isEmpty()) {
        hostName = h;
        database = valor.mid(p + 1);
    } else {
        hostName = QStringLiteral("127.0.0.1");
        database = valor;
    }
}

QString TFrmPrincipal::descricaoRetaguarda() const
{
    return QStringLiteral("BANCO DE DADOS DA RETAGUARDA: ") + m_hostRetaguarda + QStringLiteral(":") + m_caminhoRetaguarda
           + QStringLiteral(" [") + m_config.iniMostrado() + QStringLiteral("]");
}

void TFrmPrincipal::localizaRetaguarda()
{
    separaHost(m_config.lerDatabase(), m_hostRetaguarda, m_caminhoRetaguarda);
}

void TFrmPrincipal::FormCreate()
{
    m_retaguarda.disconnect();
    m_registro.basePDV().disconnect();
    QDir().mkpath(m_config.caminho(QStringLiteral("SQL_SPED")));
    m_fila.reinicia();
    localizaRetaguarda();
    m_op.retaguardaLocalizada(descricaoRetaguarda());
    if (pingaHost(m_hostRetaguarda))
        return;
    const QString linha = QStringLiteral("NÃO CONSEGUI ENCONTRAR O COMPUTADOR: ") + m_hostRetaguarda
                          + QStringLiteral(" NA REDE. IMPOSSÍVEL ATIVAR A CONEXÃO.");
    m_diario.eventoFim(linha);
    m_diario.erroFim(linha);
    ligaVigia(true);
}

void TFrmPrincipal::LigarBancodeDados1Click()
{
    Ocupacao::Guarda operacao(m_ocupacao);
    m_retaguarda.disconnect();
    m_retaguarda.setDatabase(m_caminhoRetaguarda);
    m_retaguarda.connect();
    m_fila.empresa().open();
    m_fila.empresa2().open();
    m_registro.cadastro().close();
    m_registro.cadastro().open();
}

void TFrmPrincipal::anunciaConexaoRetaguarda()
{
    m_diario.eventoFim(QStringLiteral("Conectado a: ") + m_retaguarda.database());
}

} // namespace sinc

namespace sinc {

bool TFrmPrincipal::pingaHost(const QString &host)
{
    return ping::pinga(m_op, host, m_config.pingTimeoutMs);
}

void TFrmPrincipal::estedeConexo1Click()
{
    m_registro.testaping();
}

void TFrmPrincipal::BtnEditarClick()
{
    // The engine's workers read and write the register through their own
    // connections: the editor leaves automatic mode as it is.
    if (m_motor)
        return;
    // The editor window is opened by the face that called us; the timers stay
    // off while the operator edits (activation of the main window brings the
    // watchdog back when the editor closes).
    ligaVigia(false);
    ligaEnvio(false);
}

} // namespace sinc
