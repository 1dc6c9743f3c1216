// The headless front end: the operator is standard output and standard error.
#pragma once

#include "core/operador.h"

#include <QStringList>
#include <cstdio>

namespace sinc {

class TFrmPrincipal;

class Terminal : public Operador {
public:
    Terminal(FILE *out = stdout, FILE *err = stderr);
    ~Terminal() override;

    void logTopo(Log log, const QString &line) override;
    void logFim(Log log, const QString &line) override;
    int logLinhas(Log log) const override;
    void logLimpa(Log log) override;
    void mensagem(const QString &text) override;
    void erro(const QString &text) override;
    bool pergunta(const QString &text, const QString &caption, bool defaultYes) override;
    // What the window shows in its labels and panels has no line here.
    void progresso(const QString &, int, int) override {}
    void retaguardaLocalizada(const QString &) override {}
    void retaguardaConectada() override {}
    void estadoDaVigia(bool) override {}
    void estadoDoEnvio(bool) override {}
    void modoAutomatico(bool) override {}
    void bombeia() override;

    // One-shot commands run without an event loop: pumping would let
    // timers fire in the middle of them.
    bool bombear = false;
    int erros = 0;        // error boxes shown
    int linhasDeErro = 0; // error-log lines written (never reset by logLimpa)

private:
    void escreve(FILE *f, const QString &text);
    FILE *m_out;
    FILE *m_err;
    int m_linhas[2] = {0, 0};
    // Lines to a file or a pipe are written in pieces rather than one system
    // call each: flushed when the other stream is written (the order of the
    // two stays as written), at least every 200 ms, when pumping, and at the
    // end. A terminal gets every line at once.
    bool m_tty[2] = {false, false};
    FILE *m_ultimo = nullptr;
    long long m_descarga = 0;   // ms of the last flush
};

// Runs a command line (argv without the program name). Returns the exit status.
int executaComando(const QStringList &args);

} // namespace sinc
