/*
 * Copies strerror's text into a string, because a later call may overwrite its buffer.
 */
#include "platform/erro.h"

#include <cstring>

namespace plataforma {

std::string descreveErro(int codigo)
{
    return std::strerror(codigo);
}

} // namespace plataforma
