// The two logs of the program (events and errors) as the services write them:
// stamped lines on top, plain lines at the top or at the bottom.
#pragma once

#include "core/operador.h"

#include <QString>

namespace sinc {

class Diario {
public:
    explicit Diario(Operador &op) : m_op(op) {}

    // date " - " time message, in the regional formats.
    static QString carimbo(const QString &message);

    void evento(const QString &message);       // stamped, on top of the event log
    void eventoFim(const QString &message);    // plain, at the bottom of the event log
    void eventoTopo(const QString &message);   // plain, on top of the event log
    void erro(const QString &message);         // stamped, on top of the error log
    void erroFim(const QString &message);      // plain, at the bottom of the error log
    // More than 1000 lines: the event log is emptied.
    void apara();

private:
    Operador &m_op;
};

} // namespace sinc
