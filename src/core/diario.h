// The two logs of the program (events and errors) as the services write them:
// stamped lines on top, plain lines at the top or at the bottom. Every line
// of both logs also goes to the day's log file below the root folder.
#pragma once

#include "core/operador.h"

#include <QDate>
#include <QFile>
#include <QString>

#include <deque>
#include <utility>

namespace sinc {

// The daily log files: LOG/sincronizador-YYYY-MM-DD.log below the root
// folder, one a day, each line of either log appended as it is written (one
// write per line, so that a crash loses at most the line being written).
// Lines written together (those of one change file, of one committed batch)
// may be gathered and go in one write: with every PDV's worker appending to
// the same file, a write per line had them queue for the file.
// The files of the last `dias` days are kept; older ones are removed when a
// day's file is opened.
class ArquivoDeLog {
public:
    ArquivoDeLog(QString pasta, int dias);

    // Appends the line, with the time and the log it belongs to. Returns the
    // reason when the file cannot take it, "" when it did.
    QString grava(Log log, const QString &line);
    const QString &pasta() const { return m_pasta; }
    int dias() const { return m_dias; }
    // The file of that day.
    QString caminhoDoDia(const QDate &dia) const;
    static QString nomeDoDia(const QDate &dia);
    // From junta() to its solta(), lines wait in memory (64 KB at most) and
    // go in one write at the end; these nest. solta() returns the reason
    // when the file did not take them, "" when it did.
    void junta() { ++m_juntando; }
    QString solta();
    // Nothing is written (commands that only read: status, confere).
    void desliga() { m_ligado = false; }
    bool ligado() const { return m_ligado; }

private:
    QString abre(const QDate &hoje);
    void removeAntigos(const QDate &hoje);
    QString escreve(const QByteArray &b);
    QString escreveJuntas();

    QString m_pasta;
    int m_dias;
    bool m_ligado = true;
    QFile m_arquivo;
    QDate m_dia;
    QString m_textoDoDia;   // "yyyy-MM-dd " of m_dia, the start of every line
    int m_juntando = 0;
    QByteArray m_juntas;    // lines gathered, for the file of m_dia
};

// The operator as the services see it: every log line goes to the face (the
// window, the terminal) and to the day's log file.
class OperadorComArquivo : public Operador {
public:
    OperadorComArquivo(Operador &face, ArquivoDeLog &arquivo);
    ~OperadorComArquivo() override;

    Operador &face() { return m_face; }
    ArquivoDeLog &arquivo() { return m_arquivo; }
    // A line for the file alone, or for the face alone.
    void soNoArquivo(Log log, const QString &line);
    void soNaTelaTopo(Log log, const QString &line) { m_face.logTopo(log, line); }
    void soNaTelaFim(Log log, const QString &line) { m_face.logFim(log, line); }
    // The lines for the file between these two go in one write.
    void juntaLinhas() { m_arquivo.junta(); }
    void soltaLinhas();

    void logTopo(Log log, const QString &line) override;
    void logFim(Log log, const QString &line) override;
    int logLinhas(Log log) const override { return m_face.logLinhas(log); }
    void logLimpa(Log log) override { m_face.logLimpa(log); }
    void mensagem(const QString &text) override { m_face.mensagem(text); }
    void erro(const QString &text) override { m_face.erro(text); }
    bool pergunta(const QString &text, const QString &caption, bool defaultYes) override
    {
        return m_face.pergunta(text, caption, defaultYes);
    }
    void progresso(const QString &etapa, int maximo, int posicao) override { m_face.progresso(etapa, maximo, posicao); }
    void retaguardaLocalizada(const QString &d) override { m_face.retaguardaLocalizada(d); }
    void retaguardaConectada() override { m_face.retaguardaConectada(); }
    void dadosDaCarga(const DadosDaCarga &dados) override { m_face.dadosDaCarga(dados); }
    void estadoDaVigia(bool ligada) override { m_face.estadoDaVigia(ligada); }
    void estadoDoEnvio(bool ligado) override { m_face.estadoDoEnvio(ligado); }
    void modoAutomatico(bool ativado) override { m_face.modoAutomatico(ativado); }
    void bombeia() override { m_face.bombeia(); }
    bool caixaAberta() const override { return m_face.caixaAberta(); }

private:
    void falhou(const QString &motivo);
    Operador &m_face;
    ArquivoDeLog &m_arquivo;
    bool m_falhando = false;   // the file refused the last line (said once)
};

class Diario {
public:
    explicit Diario(OperadorComArquivo &op) : m_op(op) {}

    // date " - " time message, in the regional formats.
    static QString carimbo(const QString &message);

    void evento(const QString &message);       // stamped, on top of the event log
    void eventoFim(const QString &message);    // plain, at the bottom of the event log
    void eventoTopo(const QString &message);   // plain, on top of the event log
    void erro(const QString &message);         // stamped, on top of the error log
    void erroFim(const QString &message);      // plain, at the bottom of the error log
    // More than 1000 lines: the event log is emptied.
    void apara();

    // How many event-log lines of one load reach the screen: the first ones
    // (its start line among them) and the last ones (its end); the lines in
    // between go to the log file alone, and one line at the end says how
    // many and where.
    static constexpr int kLinhasDoInicio = 5;
    static constexpr int kLinhasDoFim = 10;

    // While one lives, the lines for the log file wait and go in one write
    // when it ends.
    class Juntas {
    public:
        explicit Juntas(Diario &d) : m_d(d) { m_d.m_op.juntaLinhas(); }
        ~Juntas()
        {
            try {
                m_d.m_op.soltaLinhas();
            } catch (const std::exception &) {
                // A log line that cannot be shown is no reason to end the program.
            }
        }
        Juntas(const Juntas &) = delete;
        Juntas &operator=(const Juntas &) = delete;

    private:
        Diario &m_d;
    };

    // While one lives, the event-log lines written are those of one load.
    class Carga {
    public:
        explicit Carga(Diario &d);
        ~Carga();
        Carga(const Carga &) = delete;
        Carga &operator=(const Carga &) = delete;

    private:
        Diario &m_d;
    };

private:
    void linhaDoEvento(bool topo, const QString &line);
    void fechaCarga();

    OperadorComArquivo &m_op;
    // The load in progress (nesting counts as one).
    int m_cargas = 0;
    int m_linhasDaCarga = 0;       // event-log lines written since it started
    int m_soNoArquivo = 0;         // of them, kept off the screen for good
    std::deque<std::pair<bool, QString>> m_fim;   // the last lines held back (on top?, line)
};

} // namespace sinc
