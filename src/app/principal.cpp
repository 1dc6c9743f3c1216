#include "app/principal.h"
#include "core/ping.h"

#include <QDate>
#include <QDir>
#include <QTime>


namespace sinc {

TFrmPrincipal::TFrmPrincipal(Operador &op, Config config, QObject *parent)
    : QObject(parent), m_op(op), m_config(std::move(config)), diario(m_op),
      registro(m_op, m_config, diario, ocupacao, ibdatabase1),
      fila(m_op, m_config, diario, ocupacao, ibdatabase1, registro, *this),
      cargas(m_op, m_config, diario, ibdatabase1, registro, fila)
{
    ibdatabase1.setServer(m_config.servidor);
    ibdatabase1.setUser(m_config.usuario);
    ibdatabase1.setPassword(m_config.senha);
    ibdatabase1.setConnectTimeoutMs(m_config.connectTimeoutMs);
    ibdatabase1.afterConnect = [this] { ibdatabase1AfterConnect(); };
    ibdatabase1.setPumpHook([this] { m_op.bombeia(); });

    registro.aoAbrirCadastro([this] { fila.atualizaVista(); });
    // A box of the program that closes hands the focus back to the main window.
    m_op.aoFecharCaixa = [this] { FormActivate(); };
}

TFrmPrincipal::~TFrmPrincipal()
{
    m_op.aoFecharCaixa = nullptr;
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
    if (d->banco() == registro.basePDV().database()) {
        QString nome;
        try {
            nome = registro.pdvDaOperacao().nome;
        } catch (const std::exception &) {
        }
        return descreveBancoDoPdv(nome, d->banco()) + QStringLiteral(": ") + texto;
    }
    return descreveRetaguarda(d->banco()) + QStringLiteral(": ") + texto;
}

// ---- start-up -------------------------------------------------------------------

QString TFrmPrincipal::SoNumero(const QString &s)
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
        database = valor;   // HostName keeps what it had
        return;
    }
    const QString h = valor.left(p);
    if (!SoNumero(h).isEmpty()) {
        hostName = h;
        database = valor.mid(p + 1);
    } else {
        hostName = QStringLiteral("127.0.0.1");
        database = valor;
    }
}

QString TFrmPrincipal::captionBancoGen() const
{
    return QStringLiteral("BANCO DE DADOS DA RETAGUARDA: ") + HostName + QStringLiteral(":") + Database
           + QStringLiteral(" [") + m_config.iniMostrado() + QStringLiteral("]");
}

void TFrmPrincipal::FormCreate()
{
    ibdatabase1.disconnect();
    registro.basePDV().disconnect();
    QDir().mkpath(m_config.caminho(QStringLiteral("SQL_SPED")));
    fila.reinicia();
    separaHost(m_config.lerDatabase(), HostName, Database);
    m_op.rotulo(Rotulo::LBLBANCOGEN, captionBancoGen(), Preto);
    if (oPING(HostName))
        return;
    const QString linha = QStringLiteral("NÃO CONSEGUI ENCONTRAR O COMPUTADOR: ") + HostName
                          + QStringLiteral(" NA REDE. IMPOSSÍVEL ATIVAR A CONEXÃO.");
    diario.eventoFim(linha);
    diario.erroFim(linha);
    ligaTimerBanco(true);
}

void TFrmPrincipal::LigarBancodeDados1Click()
{
    Ocupacao::Guarda operacao(ocupacao);
    ibdatabase1.disconnect();
    ibdatabase1.setDatabase(Database);
    ibdatabase1.connect();
    fila.empresa().open();
    fila.empresa2().open();
    registro.cadastro().close();
    registro.cadastro().open();
}

void TFrmPrincipal::ibdatabase1AfterConnect()
{
    diario.eventoFim(QStringLiteral("Conectado a: ") + ibdatabase1.database());
}

} // namespace sinc

namespace sinc {

bool TFrmPrincipal::oPING(const QString &host)
{
    return ping::pinga(m_op, host, m_config.pingTimeoutMs);
}

void TFrmPrincipal::estedeConexo1Click()
{
    registro.testaping();
}

void TFrmPrincipal::BtnEditarClick()
{
    // The editor window is opened by the face that called us; the timers stay
    // off while the operator edits (activation of the main window brings the
    // watchdog back when the editor closes).
    ligaTimerBanco(false);
    ligaTimerEnvia(false);
}

} // namespace sinc
