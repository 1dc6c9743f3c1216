// The stop signals: SIGINT, SIGTERM and SIGHUP.
//
// A signal only records itself as the request to stop (the first one
// stands) and writes its number to a wake-up channel that an event loop can
// watch; what to do about it is the caller's.
#pragma once

namespace plataforma::sinais {

// Makes the wake-up channel and installs the handlers (once per process).
void instala();

// Installs the handlers again where someone else put handlers of their own
// (a library that takes the signals over); those still ours are left alone.
void retoma();

// The signal that asked to stop, 0 when none came.
int pedido();

// Forgets a request.
void esquece();

// The descriptor to watch for reading, readable once a signal came; -1
// without a channel.
int aviso();

// One signal number from the channel, 0 when none waits. Never blocks.
int leAviso();

// Name of a signal ("SIGTERM"), "?" for one that is not a stop signal.
const char *nome(int sinal);

} // namespace plataforma::sinais
