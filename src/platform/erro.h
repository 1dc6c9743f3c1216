// Errors of the platform layer: every call that can fail gives an errno
// value (0 for success); the caller words the message.
#pragma once

#include <string>

namespace plataforma {

// The system's own words for an errno value ("Connection refused"), in the
// language of the regional settings and their encoding.
std::string descreveErro(int codigo);

} // namespace plataforma
