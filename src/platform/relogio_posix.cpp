/*
 * Reads the system clocks and cuts nanoseconds down to whole milliseconds, so 12 s and 345678901
 * ns give 12345.
 */
#include "platform/relogio.h"

#include <time.h>

namespace plataforma {

std::int64_t monotonicoMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::tm horaLocal()
{
    int ms = 0;
    return horaLocal(ms);
}

std::tm horaLocal(int &milissegundos)
{
    // localtime_r need not read the time zone settings itself, so tzset must run before it.
    static const bool iniciado = [] { tzset(); return true; }();
    (void)iniciado;
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    const std::time_t t = ts.tv_sec;
    std::tm tm{};
    localtime_r(&t, &tm);
    milissegundos = int(ts.tv_nsec / 1000000);
    return tm;
}

} // namespace plataforma
