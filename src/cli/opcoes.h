// The command line of the headless front end: what a command asks for.
#pragma once

#include <QString>
#include <QStringList>
#include <stdexcept>

namespace sinc::cli {

extern const char *const kUso;

// A usage error: exit status 2, the text and kUso on standard error.
struct Uso : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class Pedido { Comando, Ajuda, Versao };

struct Opcoes {
    Pedido pedido = Pedido::Comando;
    QString comando;           // empty: the window
    QStringList nomes;         // positional arguments after the command
    QString pdv;
    QString zerar;             // "", "sim", "nao"
    int ciclos = 1;
    bool json = false;
    bool corrige = false;      // confere: repair the difference
};

// argv without the program name. Uso when the line is not a valid command.
Opcoes analisa(const QStringList &args);

} // namespace sinc::cli
