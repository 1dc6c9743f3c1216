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
    static const bool iniciado = [] { tzset(); return true; }();
    (void)iniciado;
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

} // namespace plataforma
