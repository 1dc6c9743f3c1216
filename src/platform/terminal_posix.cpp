/*
 * POSIX terminal check through the stream's descriptor.
 */
#include "platform/terminal.h"

#include <unistd.h>

namespace plataforma {

bool ehTerminal(std::FILE *f)
{
    // isatty also returns 0 on error, giving false.
    return ::isatty(::fileno(f)) == 1;
}

} // namespace plataforma
