#include "app/principal.h"

#include <QDate>
#include <QDir>
#include <QTime>

#include <algorithm>
#include <ctime>
#include <time.h>

namespace sinc {

TFrmPrincipal::TFrmPrincipal(Operador &op, Config config, QObject *parent)
    : QObject(parent), TblPDV(ibdatabase1), QueryEmpresa(ibdatabase1), QueryEmpresa2(ibdatabase1),
      Query1(ibdatabase1), Query3(ibdatabase1), SQLOut(DataBaseOut), TBLOut(DataBaseOut), m_op(op),
      m_config(std::move(config))
{
    ibdatabase1.setServer(m_config.servidor);
    ibdatabase1.setUser(m_config.usuario);
    ibdatabase1.setPassword(m_config.senha);
    ibdatabase1.setConnectTimeoutMs(m_config.connectTimeoutMs);
    ibdatabase1.afterConnect = [this] { ibdatabase1AfterConnect(); };
    ibdatabase1.setPumpHook([this] { pump(); });

    DataBaseOut.setUser(m_config.usuario);
    DataBaseOut.setPassword(m_config.senha);
    DataBaseOut.setConnectTimeoutMs(m_config.connectTimeoutMs);
    DataBaseOut.setStallTimeoutMs(m_config.stallTimeoutMs);
    DataBaseOut.setPumpHook([this] { pump(); });
    DataBaseOut.afterConnect = [this] { confereBasePDV(); };

    TblPDV.setSql({QStringLiteral("SELECT * FROM CAD_PDV")});
    TblPDV.afterOpen = [this](db::Query &) { TblPDVAfterOpen(); };
    QueryEmpresa.setSql({QStringLiteral("select * from empresa")});
    QueryEmpresa2.setSql({QStringLiteral("select * from empresa_2")});
    ligaEventosFila();
    // A box of the program that closes hands the focus back to the main window.
    m_op.aoFecharCaixa = [this] { FormActivate(); };
}

TFrmPrincipal::~TFrmPrincipal()
{
    m_op.aoFecharCaixa = nullptr;
}

// ---- logs -------------------------------------------------------------------

// The local civil time of the clock, to the second. QDate::currentDate and
// QTime::currentTime re-read the time zone settings (tzset, a stat of
// /etc/localtime) on every call, a cost paid on every line of the per-row
// loads; localtime_r uses the settings read once at the first call.
static std::tm agoraLocal()
{
    static const bool iniciado = [] { tzset(); return true; }();
    (void)iniciado;
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

QString TFrmPrincipal::carimbo(const QString &message)
{
    // Date first, then time: two reads of the clock, as the operator has always seen them.
    // The texts of the last date and second are kept: the formats do not
    // change during the run, and a load stamps many lines per second.
    thread_local QDate ultimaData;
    thread_local QString textoData;
    thread_local QTime ultimaHora;
    thread_local QString textoHora;
    const std::tm d = agoraLocal();
    const QDate data(d.tm_year + 1900, d.tm_mon + 1, d.tm_mday);
    if (data != ultimaData || textoData.isNull()) {
        textoData = db::text::fromDate(data);
        ultimaData = data;
    }
    const std::tm h = agoraLocal();
    const QTime hora(h.tm_hour, h.tm_min, std::min(h.tm_sec, 59));
    if (hora != ultimaHora || textoHora.isNull()) {
        textoHora = db::text::fromTime(hora);
        ultimaHora = hora;
    }
    return textoData + QStringLiteral(" - ") + textoHora + message;
}

void TFrmPrincipal::logEvento(const QString &message) { m_op.logTopo(Log::Eventos, carimbo(message)); }
void TFrmPrincipal::logEventoFim(const QString &message) { m_op.logFim(Log::Eventos, message); }
void TFrmPrincipal::logEventoTopo(const QString &message) { m_op.logTopo(Log::Eventos, message); }
void TFrmPrincipal::logErro(const QString &message) { m_op.logTopo(Log::Erros, carimbo(message)); }
void TFrmPrincipal::logErroFim(const QString &message) { m_op.logFim(Log::Erros, message); }

void TFrmPrincipal::aparaLog()
{
    if (m_op.logLinhas(Log::Eventos) > 1000)
        m_op.logLimpa(Log::Eventos);
}

// ---- dispatcher -----------------------------------------------------------------

bool TFrmPrincipal::despacha(const std::function<void()> &handler)
{
    try {
        handler();
        return true;
    } catch (const db::Error &e) {
        m_op.erro(e.message());
    } catch (const std::exception &e) {
        m_op.erro(QString::fromLocal8Bit(e.what()));
    }
    return false;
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
    DataBaseOut.disconnect();
    QDir().mkpath(m_config.caminho(QStringLiteral("SQL_SPED")));
    AMAX = 4588;
    osql.clear();
    osql2.clear();
    osql3.clear();
    separaHost(m_config.lerDatabase(), HostName, Database);
    m_op.rotulo(Rotulo::LBLBANCOGEN, captionBancoGen(), Preto);
    if (oPING(HostName))
        return;
    const QString linha = QStringLiteral("NÃO CONSEGUI ENCONTRAR O COMPUTADOR: ") + HostName
                          + QStringLiteral(" NA REDE. IMPOSSÍVEL ATIVAR A CONEXÃO.");
    logEventoFim(linha);
    logErroFim(linha);
    ligaTimerBanco(true);
}

void TFrmPrincipal::LigarBancodeDados1Click()
{
    Operacao op(*this);
    ibdatabase1.disconnect();
    ibdatabase1.setDatabase(Database);
    ibdatabase1.connect();
    QueryEmpresa.open();
    QueryEmpresa2.open();
    TblPDV.close();
    TblPDV.open();
}

void TFrmPrincipal::ibdatabase1AfterConnect()
{
    logEventoFim(QStringLiteral("Conectado a: ") + ibdatabase1.database());
}

} // namespace sinc
