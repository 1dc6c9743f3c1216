#include "core/sinais.h"
#include "db/db.h"
#include "platform/sinais.h"

#include <QSocketNotifier>

#include <ibase.h>

#include <atomic>
#include <functional>

namespace sinc {
namespace sinais {

namespace {

std::atomic<bool> g_instaurado{false};

// Called by the Firebird client before it shuts down: a shutdown caused by a
// signal is refused (the program stops by itself, see the header).
int confirmaDesligamento(const int razao, const int, void *)
{
    return razao == fb_shutrsn_signal ? 1 : 0;
}

} // namespace

Interrompido::Interrompido(int sinal)
    : std::runtime_error(std::string("INTERROMPIDO PELO SINAL ") + nome(sinal)
                         + ". O QUE ESTAVA EM CURSO FOI DESFEITO OU NÃO CHEGOU A COMEÇAR."),
      m_sinal(sinal)
{
}

const char *nome(int sinal) { return plataforma::sinais::nome(sinal); }

void instaura()
{
    if (g_instaurado.exchange(true))
        return;
    plataforma::sinais::instala();
    // The client's handler, installed at its first attach, calls ours and then
    // starts its own shutdown: refuse that shutdown, and take the signals back
    // after every attach so that its handler is not called at all.
    ISC_STATUS_ARRAY status;
    fb_shutdown_callback(status, confirmaDesligamento, fb_shut_confirmation, nullptr);
    db::setAttachHook(&plataforma::sinais::retoma);
}

int pedido() { return plataforma::sinais::pedido(); }

void verifica()
{
    if (const int s = plataforma::sinais::pedido())
        throw Interrompido(s);
}

void aoSinal(QObject *contexto, const std::function<void(int)> &aoSinal)
{
    const int aviso = plataforma::sinais::aviso();
    if (aviso < 0)
        return;
    auto *n = new QSocketNotifier(aviso, QSocketNotifier::Read, contexto);
    QObject::connect(n, &QSocketNotifier::activated, contexto, [aoSinal] {
        while (const int s = plataforma::sinais::leAviso())
            aoSinal(s);
    });
}

void esquece() { plataforma::sinais::esquece(); }

} // namespace sinais
} // namespace sinc
