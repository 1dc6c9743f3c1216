// The one interface through which the synchroniser talks to the person at the
// back-office computer. The Qt window, the headless front end and the tests'
// recorder implement it.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>

namespace sinc {

enum class Log { Eventos, Erros };   // events, errors

// What a data grid shows, as values: its column titles and its rows (the
// latest ones of what it reads) as display text, one text per column.
struct DadosDaGrade {
    QStringList colunas;
    QList<QStringList> linhas;
};

// What the window's two data grids show of a load: the source rows it reads
// ("Dados - Entrada") and the rows it hands to the PDV table, under the
// PDV's column names ("Dados - Externos").
struct DadosDaCarga {
    static constexpr int kLinhas = 300;   // rows of each grid, the latest
    DadosDaGrade entrada, externos;
};

class Operador {
public:
    virtual ~Operador() = default;

    // Logs: a line put on top (before line 0) or added at the bottom.
    virtual void logTopo(Log log, const QString &line) = 0;
    virtual void logFim(Log log, const QString &line) = 0;
    virtual int logLinhas(Log log) const = 0;   // counts typed text too
    virtual void logLimpa(Log log) = 0;

    // Modal boxes. mensagem: information with OK. erro: the error box that
    // shows an error a handler let escape. pergunta: Yes/No, returns true on Yes.
    virtual void mensagem(const QString &text) = 0;
    virtual void erro(const QString &text) = 0;
    virtual bool pergunta(const QString &text, const QString &caption, bool defaultYes) = 0;

    // Progress of a long operation: what is being done, and how far
    // (posicao of maximo).
    virtual void progresso(const QString &etapa, int maximo, int posicao) = 0;
    // The back office the program works on, as read at start (host, path
    // and the INI file it came from).
    virtual void retaguardaLocalizada(const QString &descricao) = 0;
    // The watchdog connected the back office.
    virtual void retaguardaConectada() = 0;
    // A load that runs on a core other than the face's own (one of the
    // engine's workers): what the data grids show of it now. A face
    // without them lets it go.
    virtual void dadosDaCarga(const DadosDaCarga &) {}
    // The watchdog and the send timer are on or off (told every status tick).
    virtual void estadoDaVigia(bool ligada) = 0;
    virtual void estadoDoEnvio(bool ligado) = 0;
    // Automatic mode is now on or off (the core decides; views show it).
    virtual void modoAutomatico(bool ativado) = 0;

    // Pump pending window messages once.
    virtual void bombeia() = 0;

    // True while a modal box of this operator is open (used to hold back
    // ticks that would open another one).
    virtual bool caixaAberta() const { return false; }

    // Set by the main unit: runs each time a modal box of this operator has
    // closed, as the main window then takes the focus back from it (nullptr:
    // nothing runs).
    void aoFecharCaixa(std::function<void()> f) { m_aoFecharCaixa = std::move(f); }

protected:
    void caixaFechada()
    {
        if (m_aoFecharCaixa)
            m_aoFecharCaixa();
    }

private:
    std::function<void()> m_aoFecharCaixa;
};

} // namespace sinc
