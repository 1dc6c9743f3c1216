// One operation at a time: an operation that uses the PDV connection or the
// register holds a guard while it runs; ticks and commands that find one
// running are skipped or refused.
#pragma once

#include "core/diario.h"

namespace sinc {

class Ocupacao {
public:
    bool ocupado() const { return m_n > 0; }

    class Guarda {
    public:
        explicit Guarda(Ocupacao &o) : m_o(o) { ++m_o.m_n; }
        ~Guarda() { --m_o.m_n; }
        Guarda(const Guarda &) = delete;
        Guarda &operator=(const Guarda &) = delete;
    private:
        Ocupacao &m_o;
    };

    // Event-log line and true when an operation runs (a command is then
    // refused); false when the command may go on.
    bool recusa(Diario &diario) const
    {
        if (!ocupado())
            return false;
        diario.evento(QStringLiteral(" - COMANDO RECUSADO: AGUARDE O FIM DA OPERAÇÃO EM ANDAMENTO."));
        return true;
    }

private:
    int m_n = 0;
};

} // namespace sinc
