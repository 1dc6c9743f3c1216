// The watchdog and the send timer as the services switch them: the send
// cycle and the load commands turn automatic mode off while they run and
// on again when they end. The main unit owns the timers.
#pragma once

namespace sinc {

class Temporizadores {
public:
    virtual ~Temporizadores() = default;
    virtual void ligaVigia(bool on) = 0;
    virtual void ligaEnvio(bool on) = 0;
};

} // namespace sinc
