// One operation at a time: an operation that uses the PDV connection or the
// register holds a guard while it runs; ticks and commands that find one
// running are skipped or refused.
#pragma once

#include "core/diario.h"

#include <functional>

namespace sinc {

class Ocupacao {
public:
    bool ocupado() const { return m_n > 0; }

    // Told when the first operation starts (true) and when the last one
    // ends (false): the window greys out the commands that would be refused.
    // It must not throw.
    std::function<void(bool)> aoMudar;

    class Guarda {
    public:
        explicit Guarda(Ocupacao &o) : m_o(o)
        {
            if (m_o.m_n++ == 0 && m_o.aoMudar)
                m_o.aoMudar(true);
        }
        ~Guarda()
        {
            if (--m_o.m_n == 0 && m_o.aoMudar)
                m_o.aoMudar(false);
        }
        Guarda(const Guarda &) = delete;
        Guarda &operator=(const Guarda &) = delete;
    private:
        Ocupacao &m_o;
    };

    static QString textoRecusa()
    {
        return QStringLiteral("COMANDO RECUSADO: AGUARDE O FIM DA OPERAÇÃO EM ANDAMENTO.");
    }

    // Event-log line and true when an operation runs (a command is then
    // refused); false when the command may go on.
    bool recusa(Diario &diario) const
    {
        if (!ocupado())
            return false;
        diario.evento(QStringLiteral(" - ") + textoRecusa());
        return true;
    }

private:
    int m_n = 0;
};

} // namespace sinc
