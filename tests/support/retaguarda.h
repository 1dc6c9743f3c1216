// A fresh back office with its register and the synchroniser's unit over it
// (not connected yet): the common ground of the tests of automation and
// commands.
#pragma once

#include "app/principal.h"
#include "support/fixture.h"

#include <memory>

namespace teste {

struct Retaguarda {
    QString ret;
    Gravador g;
    std::unique_ptr<sinc::TFrmPrincipal> p;

    Retaguarda();
    // Adds a register row; a null endBase stores NULL, online is SQL text ("1", "0", "NULL").
    void registra(int codigo, const QString &nome, const QString &ip, const QString &endBase,
                  const QString &online);
    // A register column of the row `codigo`, as teste::consulta gives it.
    QString col(int codigo, const QString &coluna);
};

// Runs the load command of the load table with this command name (as
// "carga NOME" does) through the unit's one entry for load commands; a name
// the table does not know fails the running test.
void carga(sinc::TFrmPrincipal &p, const QString &nome);

} // namespace teste
