// The terminal: whether a stream is one.
#pragma once

#include <cstdio>

namespace plataforma {

// True when f writes to a terminal (a person reads each line as it comes),
// false for a file or a pipe.
bool ehTerminal(std::FILE *f);

} // namespace plataforma
