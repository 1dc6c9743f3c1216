// A PDV as a command or a cycle turn found it in the register when it
// started: its log lines, its connection and its stamp keep to it while the
// operator moves the register.
#pragma once

#include <QString>
#include <exception>

namespace db {
class Connection;
}

namespace sinc {

class Diario;

// The IP column of a register row, read as the Firebird client reads the
// server part of a database address: a host (a name, an IPv4 address, an
// IPv6 address in brackets or, since it cannot be mistaken for anything
// else, bare), then optionally "/" and the server's port (a number or a
// service name). Blanks around the entry are not part of it.
struct EnderecoPdv {
    QString host;     // without brackets
    QString porta;    // as written after "/"; empty for the server's default
    bool ipv6 = false;
    // Why the entry can be no database address (empty when it can), in the
    // operator's words: "127.0.0.1:3050", an empty host, a bad port.
    QString erro;

    bool valido() const { return erro.isEmpty(); }
    // The server part of the database address: "[::1]/3050", "caixa1".
    QString paraConexao() const;

    static EnderecoPdv le(const QString &ip);
};

struct Pdv {
    QString codigo, nome, ip, endBase;

    // host:path of its database (END_BASE, or the default path when empty),
    // the host written as EnderecoPdv::paraConexao gives it (an entry that
    // can be no address goes unchanged, and its connect fails).
    static QString caminhoBase(const QString &ip, const QString &endBase);
    QString caminho() const { return caminhoBase(ip, endBase); }
    EnderecoPdv endereco() const { return EnderecoPdv::le(ip); }

    // "PDV <NOME> (banco <host:path>): <the database's message>".
    QString descreveFalha(const std::exception &e) const;
};

// The line that names an entry that can be no address (the ping pass puts
// it in place of the ping line, status on standard error).
QString linhaEnderecoErrado(const QString &nome, const QString &ip, const QString &erro);

// How error lines name a database: "PDV <NOME> (banco <host:path>)" and
// "retaguarda (banco <host:path>)".
QString descreveBancoDoPdv(const QString &nome, const QString &banco);
QString descreveRetaguarda(const QString &banco);
// Writes the line, in both logs, of a send cycle or a watchdog pass whose
// back-office connection was lost under it: it names the database as the
// error gives it (else as the connection was pointed) and the error met.
void relataRetaguardaPerdida(Diario &diario, const db::Connection &retaguarda, const std::exception &e);

// The text of an error of the program or of a database.
QString textoDoErro(const std::exception &e);

// Values a PDV column could not hold whole: text cut to the column's length
// (texto) or decimals rounded to its scale. The event-log line that says so,
// naming the PDV, the table, the column, its declared size, how many values
// and one example ("CODIGO 17", "ARQUIVO X.TXT").
struct ValoresPerdidos {
    QString tabela, coluna;
    bool texto = true;
    int tamanho = 0;    // characters, or decimals
    int vezes = 0;
    QString exemplo;
};
QString avisoDeValoresPerdidos(const QString &pdv, const ValoresPerdidos &v);

} // namespace sinc
