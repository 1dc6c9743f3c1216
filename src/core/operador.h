// The one interface through which the synchroniser talks to the person at the
// back-office computer. The Qt window, the headless front end and the tests'
// recorder implement it.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace sinc {

enum class Log { Eventos, Erros };   // RichEventos, Richerros

// Visible state of labels and panels that the core changes.
enum class Rotulo { LBLCONEXAO, LBLBANCOGEN, Label1 };
enum class Painel { Panelbanco, PanelEnvia };

struct Cor {
    int r = 0, g = 0, b = 0;
    bool operator==(const Cor &o) const { return r == o.r && g == o.g && b == o.b; }
};
inline constexpr Cor Preto{0, 0, 0};
inline constexpr Cor Azul{0, 0, 255};
inline constexpr Cor Verde{0, 128, 0};
inline constexpr Cor Vermelho{255, 0, 0};
inline constexpr Cor Marinho{0, 0, 128};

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

    // Progress gauge Gauge1 and the labels/panels.
    virtual void progresso(int maximo, int posicao) = 0;
    virtual void rotulo(Rotulo which, const QString &text, Cor color) = 0;
    virtual void painel(Painel which, Cor color) = 0;
    // The selector GroupAuto shows item 0 or 1 (the core decides; views show it).
    virtual void seletorAuto(int item) = 0;

    // Pump pending window messages once.
    virtual void bombeia() = 0;

    // True while a modal box of this operator is open (used to hold back
    // ticks that would open another one).
    virtual bool caixaAberta() const { return false; }

    // Set by the main unit: runs each time a modal box of this operator has
    // closed, as the main window then takes the focus back from it.
    std::function<void()> aoFecharCaixa;

protected:
    void caixaFechada()
    {
        if (aoFecharCaixa)
            aoFecharCaixa();
    }
};

} // namespace sinc
