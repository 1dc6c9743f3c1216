// Clocks: one that never goes back, for intervals, and the local civil time.
#pragma once

#include <cstdint>
#include <ctime>

namespace plataforma {

// Milliseconds of the monotonic clock (from an arbitrary start; only
// differences mean anything).
std::int64_t monotonicoMs();

// The local civil time now, to the second. The time zone settings are read
// once, at the first call, not on every call.
std::tm horaLocal();
// The same, with the milliseconds of that second (one reading of the clock).
std::tm horaLocal(int &milissegundos);

} // namespace plataforma
