#include "core/diario.h"
#include "db/db.h"
#include "platform/relogio.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QTime>

#include <algorithm>
#include <ctime>

namespace sinc {

QString Diario::carimbo(const QString &message)
{
    // Date first, then time: two reads of the clock, as the operator has always seen them.
    // Not QDate::currentDate and QTime::currentTime: they read the time zone
    // settings again (a stat of /etc/localtime) on every call, a cost paid on
    // every line of the per-row loads; the platform's clock reads them once.
    // The texts of the last date and second are kept: the formats do not
    // change during the run, and a load stamps many lines per second.
    thread_local QDate ultimaData;
    thread_local QString textoData;
    thread_local QTime ultimaHora;
    thread_local QString textoHora;
    const std::tm d = plataforma::horaLocal();
    const QDate data(d.tm_year + 1900, d.tm_mon + 1, d.tm_mday);
    if (data != ultimaData || textoData.isNull()) {
        textoData = db::text::fromDate(data);
        ultimaData = data;
    }
    const std::tm h = plataforma::horaLocal();
    const QTime hora(h.tm_hour, h.tm_min, std::min(h.tm_sec, 59));
    if (hora != ultimaHora || textoHora.isNull()) {
        textoHora = db::text::fromTime(hora);
        ultimaHora = hora;
    }
    return textoData + QStringLiteral(" - ") + textoHora + message;
}

// ---- the daily files ----------------------------------------------------------

ArquivoDeLog::ArquivoDeLog(QString pasta, int dias) : m_pasta(std::move(pasta)), m_dias(std::max(1, dias)) {}

QString ArquivoDeLog::nomeDoDia(const QDate &dia)
{
    return QStringLiteral("sincronizador-") + dia.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".log");
}

QString ArquivoDeLog::caminhoDoDia(const QDate &dia) const
{
    return QDir(m_pasta).filePath(nomeDoDia(dia));
}

QString ArquivoDeLog::abre(const QDate &hoje)
{
    m_arquivo.close();
    m_dia = {};
    if (!QDir().mkpath(m_pasta))
        return QStringLiteral("a pasta não pode ser criada");
    m_arquivo.setFileName(caminhoDoDia(hoje));
    // Unbuffered: each line is one write of its own, straight to the system.
    if (!m_arquivo.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return m_arquivo.errorString();
    m_dia = hoje;
    m_textoDoDia = hoje.toString(QStringLiteral("yyyy-MM-dd "));
    removeAntigos(hoje);
    return {};
}

void ArquivoDeLog::removeAntigos(const QDate &hoje)
{
    static const QRegularExpression re(QStringLiteral("^sincronizador-(\\d{4}-\\d{2}-\\d{2})\\.log$"));
    const QDate primeiro = hoje.addDays(1 - m_dias);
    QDir d(m_pasta);
    for (const QString &nome : d.entryList({QStringLiteral("sincronizador-*.log")}, QDir::Files)) {
        const auto m = re.match(nome);
        if (!m.hasMatch())
            continue;
        const QDate dia = QDate::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd"));
        if (dia.isValid() && dia < primeiro)
            d.remove(nome);
    }
}

QString ArquivoDeLog::grava(Log log, const QString &line)
{
    if (!m_ligado)
        return {};
    // The platform's clock, as for the stamps (QDateTime::currentDateTime
    // reads the time zone settings again on every call).
    // The second and its milliseconds from one reading: read apart, a line
    // written across a second's turn was stamped a second early.
    int ms = 0;
    const std::tm t = plataforma::horaLocal(ms);
    const QDate hoje(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    if (hoje != m_dia || !m_arquivo.isOpen()) {
        // What was gathered belongs to the day it was written.
        escreveJuntas();
        const QString motivo = abre(hoje);
        if (!motivo.isEmpty())
            return motivo;
    }
    // A line of several lines stays one entry: its later lines are indented.
    QString texto = line;
    if (texto.contains(QLatin1Char('\n'))) {
        texto.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        texto.replace(QLatin1Char('\n'), QStringLiteral("\n    "));
    }
    const QString hora = QStringLiteral("%1:%2:%3.%4")
                             .arg(t.tm_hour, 2, 10, QLatin1Char('0'))
                             .arg(t.tm_min, 2, 10, QLatin1Char('0'))
                             .arg(std::min(t.tm_sec, 59), 2, 10, QLatin1Char('0'))
                             .arg(ms, 3, 10, QLatin1Char('0'));
    const QByteArray b = (m_textoDoDia + hora
                          + (log == Log::Eventos ? QStringLiteral(" EVENTO ") : QStringLiteral(" ERRO   ")) + texto
                          + QLatin1Char('\n'))
                             .toUtf8();
    if (m_juntando > 0) {
        m_juntas += b;
        return m_juntas.size() >= 64 * 1024 ? escreveJuntas() : QString();
    }
    return escreve(b);
}

QString ArquivoDeLog::escreve(const QByteArray &b)
{
    if (!m_arquivo.isOpen())
        return QStringLiteral("o arquivo não está aberto");
    if (m_arquivo.write(b) != b.size()) {
        const QString motivo = m_arquivo.errorString();
        m_arquivo.close();   // opened again for the next line
        return motivo.isEmpty() ? QStringLiteral("gravação incompleta") : motivo;
    }
    return {};
}

QString ArquivoDeLog::escreveJuntas()
{
    if (m_juntas.isEmpty())
        return {};
    const QByteArray b = std::exchange(m_juntas, QByteArray());
    return escreve(b);
}

QString ArquivoDeLog::solta()
{
    if (m_juntando == 0 || --m_juntando > 0)
        return {};
    return escreveJuntas();
}

// ---- the operator with the files -------------------------------------------------

OperadorComArquivo::OperadorComArquivo(Operador &face, ArquivoDeLog &arquivo) : m_face(face), m_arquivo(arquivo)
{
    // A box of the face that closes is one of ours.
    m_face.aoFecharCaixa([this] { caixaFechada(); });
}

OperadorComArquivo::~OperadorComArquivo()
{
    m_face.aoFecharCaixa(nullptr);
}

void OperadorComArquivo::soNoArquivo(Log log, const QString &line)
{
    const QString motivo = m_arquivo.grava(log, line);
    if (!motivo.isEmpty())
        falhou(motivo);
    else
        m_falhando = false;
}

void OperadorComArquivo::soltaLinhas()
{
    const QString motivo = m_arquivo.solta();
    if (!motivo.isEmpty())
        falhou(motivo);
}

// Said once on screen, in the error log, until the file takes a line again.
void OperadorComArquivo::falhou(const QString &motivo)
{
    if (std::exchange(m_falhando, true))
        return;
    m_face.logTopo(Log::Erros, Diario::carimbo(QStringLiteral(" - NÃO CONSEGUI GRAVAR O ARQUIVO DE LOG ")
                                              + QDir::toNativeSeparators(m_arquivo.caminhoDoDia(QDate::currentDate()))
                                              + QStringLiteral(": ") + motivo
                                              + QStringLiteral(". AS LINHAS DOS LOGS FICAM SÓ NA TELA.")));
}

void OperadorComArquivo::logTopo(Log log, const QString &line)
{
    soNoArquivo(log, line);
    m_face.logTopo(log, line);
}

void OperadorComArquivo::logFim(Log log, const QString &line)
{
    soNoArquivo(log, line);
    m_face.logFim(log, line);
}

// ---- the logs -------------------------------------------------------------------

void Diario::linhaDoEvento(bool topo, const QString &line)
{
    if (m_cargas == 0 || ++m_linhasDaCarga <= kLinhasDoInicio) {
        if (topo)
            m_op.logTopo(Log::Eventos, line);
        else
            m_op.logFim(Log::Eventos, line);
        return;
    }
    // A line of a load past its first ones: in the file now, on screen only
    // if it turns out to be among the last ones.
    m_op.soNoArquivo(Log::Eventos, line);
    m_fim.emplace_back(topo, line);
    if (int(m_fim.size()) > kLinhasDoFim) {
        m_fim.pop_front();
        ++m_soNoArquivo;
    }
}

void Diario::evento(const QString &message) { linhaDoEvento(true, carimbo(message)); }
void Diario::eventoFim(const QString &message) { linhaDoEvento(false, message); }
void Diario::eventoTopo(const QString &message) { linhaDoEvento(true, message); }
void Diario::erro(const QString &message) { m_op.logTopo(Log::Erros, carimbo(message)); }
void Diario::erroFim(const QString &message) { m_op.logFim(Log::Erros, message); }

void Diario::apara()
{
    if (m_op.logLinhas(Log::Eventos) > 1000)
        m_op.logLimpa(Log::Eventos);
}

Diario::Carga::Carga(Diario &d) : m_d(d)
{
    if (m_d.m_cargas++ == 0) {
        m_d.m_linhasDaCarga = 0;
        m_d.m_soNoArquivo = 0;
        m_d.m_fim.clear();
    }
}

Diario::Carga::~Carga()
{
    if (--m_d.m_cargas == 0) {
        try {
            m_d.fechaCarga();
        } catch (const std::exception &) {
            // A log line that cannot be shown is no reason to end the program.
        }
    }
}

// The load's last lines reach the screen, then the line that tells how many
// went to the file alone.
void Diario::fechaCarga()
{
    auto fim = std::exchange(m_fim, {});
    for (const auto &[topo, line] : fim) {
        if (topo)
            m_op.soNaTelaTopo(Log::Eventos, line);
        else
            m_op.soNaTelaFim(Log::Eventos, line);
    }
    if (m_soNoArquivo > 0)
        evento(QStringLiteral(" - %1 LINHA(S) DESTA CARGA FORAM SÓ PARA O ARQUIVO DE LOG %2")
                   .arg(m_soNoArquivo)
                   .arg(QDir::toNativeSeparators(m_op.arquivo().caminhoDoDia(QDate::currentDate()))));
    m_soNoArquivo = 0;
}

} // namespace sinc
