#include "core/diario.h"
#include "db/db.h"
#include "platform/relogio.h"

#include <QDate>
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

void Diario::evento(const QString &message) { m_op.logTopo(Log::Eventos, carimbo(message)); }
void Diario::eventoFim(const QString &message) { m_op.logFim(Log::Eventos, message); }
void Diario::eventoTopo(const QString &message) { m_op.logTopo(Log::Eventos, message); }
void Diario::erro(const QString &message) { m_op.logTopo(Log::Erros, carimbo(message)); }
void Diario::erroFim(const QString &message) { m_op.logFim(Log::Erros, message); }

void Diario::apara()
{
    if (m_op.logLinhas(Log::Eventos) > 1000)
        m_op.logLimpa(Log::Eventos);
}

} // namespace sinc
