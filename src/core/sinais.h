// SIGINT, SIGTERM and SIGHUP: a request to stop, in every mode.
//
// The handlers are installed at the very start of the program, before the
// Firebird client is used. The client installs handlers of its own for SIGINT
// and SIGTERM at its first attach (attempt), keeping ours in a chain, and on
// such a signal shuts every attachment down from a thread of its own while the
// program still uses them (the crash in fb_shutdown). So instaura() also puts
// our handlers back after every attach (db::setAttachHook) and registers a
// shutdown callback that refuses a shutdown caused by a signal, for a signal
// that comes in between.
//
// A signal only records the request and wakes the event loop (a self-pipe).
// The program stops where it is safe: the operator interfaces check the request
// every time they pump (verifica), which ends the running operation with
// Interrompido; loads roll their unit of work back, a change file is either
// applied and committed or not started.
#pragma once

#include <QObject>
#include <functional>
#include <stdexcept>

namespace sinc {
namespace sinais {

// The operation was ended by a request to stop.
class Interrompido : public std::runtime_error {
public:
    explicit Interrompido(int sinal);
    int sinal() const { return m_sinal; }
private:
    int m_sinal;
};

// Installs the handlers (once; later calls do nothing).
void instaura();

// The signal that asked to stop, 0 when none came.
int pedido();

// Throws Interrompido when a stop was requested.
void verifica();

// Name of a signal ("SIGTERM").
const char *nome(int sinal);

// Calls aoSinal in the event loop of the calling thread when a signal comes
// (once per signal), for as long as contexto lives; also for a signal that came
// before, at the first pass of the loop. An event loop that is not yet running
// cannot be told to quit: check pedido() before entering it.
void aoSinal(QObject *contexto, const std::function<void(int)> &aoSinal);

// For tests: forget a request.
void esquece();

} // namespace sinais
} // namespace sinc
