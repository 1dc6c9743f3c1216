// A PDV as a command or a cycle turn found it in the register when it
// started: its log lines, its connection and its stamp keep to it while the
// operator moves the register.
#pragma once

#include <QString>
#include <exception>

namespace sinc {

struct Pdv {
    QString codigo, nome, ip, endBase;

    // host:path of its database (END_BASE, or the default path when empty).
    static QString caminhoBase(const QString &ip, const QString &endBase);
    QString caminho() const { return caminhoBase(ip, endBase); }

    // "PDV <NOME> (banco <host:path>): <the database's message>".
    QString descreveFalha(const std::exception &e) const;
};

// The text of an error of the program or of a database.
QString textoDoErro(const std::exception &e);

} // namespace sinc
