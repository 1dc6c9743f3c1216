/*
 * Writes the program's log lines, messages and errors to two streams and counts the errors, which
 * executaComando turns into the exit status. Lines go through escreve, which decides when to
 * flush; bombeia, called from inside long operations, flushes both streams and gives signals their
 * chance to stop the work.
 */
#include "cli/terminal.h"

#include "core/sinais.h"
#include "platform/relogio.h"
#include "platform/terminal.h"

#include <QCoreApplication>

#include <stdexcept>

namespace sinc {

// ---- the operator on the terminal --------------------------------------------

Terminal::Terminal(FILE *out, FILE *err) : m_out(out), m_err(err)
{
    m_tty[0] = plataforma::ehTerminal(out);
    m_tty[1] = plataforma::ehTerminal(err);
}

Terminal::~Terminal()
{
    std::fflush(m_out);
    std::fflush(m_err);
}

void Terminal::escreve(FILE *f, const QString &text)
{
    if (m_ultimo && m_ultimo != f)
        std::fflush(m_ultimo);
    m_ultimo = f;
    const QByteArray b = text.toUtf8();
    std::fwrite(b.constData(), 1, size_t(b.size()), f);
    std::fputc('\n', f);
    const long long agora = plataforma::monotonicoMs();
    // The time is looked at only when a line is written: after a flush at 1000 ms, a line at 1150
    // waits in the buffer and one at 1200 takes it out too.
    if (bombear || m_tty[f == m_out ? 0 : 1] || agora - m_descarga >= 200) {
        std::fflush(f);
        m_descarga = agora;
    }
}

void Terminal::logTopo(Log log, const QString &line)
{
    // The Log value is the index, so it must stay within the two counters.
    ++m_linhas[int(log)];
    if (log == Log::Erros)
        ++linhasDeErro;
    escreve(log == Log::Eventos ? m_out : m_err, line);
}

// A stream can only be appended to, so both ends of the log are the same here.
void Terminal::logFim(Log log, const QString &line) { logTopo(log, line); }

int Terminal::logLinhas(Log log) const { return m_linhas[int(log)]; }

void Terminal::logLimpa(Log log) { m_linhas[int(log)] = 0; }

void Terminal::mensagem(const QString &text)
{
    escreve(m_out, text);
    caixaFechada();
}

void Terminal::erro(const QString &text)
{
    ++erros;
    escreve(m_err, text);
    caixaFechada();
}

bool Terminal::pergunta(const QString &text, const QString &, bool)
{
    // Every question of a command is answered by an option before it runs.
    throw std::runtime_error(("pergunta sem resposta: " + text).toStdString());
}

void Terminal::bombeia()
{
    std::fflush(m_out);
    std::fflush(m_err);
    m_descarga = plataforma::monotonicoMs();
    if (bombear)
        QCoreApplication::processEvents();
    sinais::verifica();   // a signal ends the running operation here
}

} // namespace sinc
