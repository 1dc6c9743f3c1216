// Helpers shared by the full loads (src/loads only).
#pragma once

#include "shell/principal.h"

#include <QElapsedTimer>

namespace sinc::cargas {

// Opens the source rows of a load through execsql. When execsql could not
// open them (its message box has been shown), the load ends with an error.
void abreOrigem(TFrmPrincipal &p, const QStringList &origem, const QString &tabela);

// Runs `corpo` as one unit of work on the PDV connection: committed when it
// returns, rolled back (and the error passed on) when it throws.
void unidadeDeTrabalho(db::Connection &pdv, const std::function<void()> &corpo);

// Pumps window messages at most once per interval (always on the first call).
class Bombeador {
public:
    Bombeador(Operador &op, int intervaloMs) : m_op(op), m_intervalo(intervaloMs) {}
    void operator()()
    {
        if (m_intervalo > 0 && m_relogio.isValid() && m_relogio.elapsed() < m_intervalo)
            return;
        m_op.bombeia();
        m_relogio.start();
    }
private:
    Operador &m_op;
    int m_intervalo;
    QElapsedTimer m_relogio;
};

} // namespace sinc::cargas
