#include "shell/cli/terminal.h"
#include "shell/ui/janela.h"

#include <QApplication>
#include <QCoreApplication>

int main(int argc, char **argv)
{
    if (argc > 1) {
        QCoreApplication app(argc, argv);
        QStringList args = QCoreApplication::arguments();
        args.removeFirst();
        return sinc::executaComando(args);
    }
    QApplication app(argc, argv);
    sinc::JanelaPrincipal janela;
    janela.inicia();
    return app.exec();
}
