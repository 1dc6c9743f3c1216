#include "shell/cli/terminal.h"
#include "shell/sinais.h"
#include "shell/ui/janela.h"

#include <QApplication>
#include <QCoreApplication>

int main(int argc, char **argv)
{
    // Before anything can load the Firebird client (see sinais.h).
    sinc::sinais::instaura();
    if (argc > 1) {
        QCoreApplication app(argc, argv);
        QStringList args = QCoreApplication::arguments();
        args.removeFirst();
        return sinc::executaComando(args);
    }
    QApplication app(argc, argv);
    sinc::JanelaPrincipal janela;
    // A signal stops the program as "Finalizar Programa" does: the operation
    // in progress ends at its next pump (sinais.h) and the connections are
    // closed when the window goes.
    sinc::sinais::aoSinal(&janela, [&janela](int) {
        janela.principal().ligaTimerBanco(false);
        janela.principal().ligaTimerEnvia(false);
        // exit, not quit: quit asks the windows to close, and closing the
        // main window only minimises it.
        QCoreApplication::exit(0);
    });
    janela.inicia();
    if (sinc::sinais::pedido())
        return 0;   // the signal came before the loop could be told to quit
    return app.exec();
}
