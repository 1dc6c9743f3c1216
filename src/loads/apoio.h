// Helpers shared by the full loads (src/loads only).
#pragma once

#include "loads/cargas.h"

#include <QElapsedTimer>
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace sinc::cargas {

// Opens the source rows of a load through execsql, in a read-only snapshot
// of their own that ends with the last row read (or with the query): the
// rows are read as the load sends them. When execsql could not open them
// (its message box has been shown), the load ends with an error.
void abreOrigem(Cargas &p, const QStringList &origem, const QString &tabela);

// Runs `corpo` as one unit of work on the PDV connection: committed when it
// returns, rolled back (then `desfeita` runs, and the error is passed on)
// when it throws. It waits for a row held on the PDV at most the loads'
// lock time-out.
void unidadeDeTrabalho(Cargas &p, const std::function<void()> &corpo,
                       const std::function<void()> &desfeita = {});
// The event-log line of a load rolled back: the PDV table was kept as it was.
void avisaDesfeita(Cargas &p, const QString &tabela);
// Runs a load; an error that ends it is logged in the error log and passed
// on with the load, the PDV and the database that raised it in its text.
// The source query is closed when the load fails.
void nomeiaFalha(Cargas &p, const QString &tabela, const std::function<void()> &carga);

// Rows filled into the array parameters of a statement, sent in blocks in
// the background while the next rows are filled (inside a unit of work).
// Fill row linha(), then fecha(); termina() sends the rest and waits for all
// of it, throwing the first error of any block.
class Lotes {
public:
    Lotes(db::Query &q, int lote) : m_q(q), m_lote(std::max(1, lote))
    {
        m_q.setArraySize(m_lote);
        m_q.setBackgroundExecution(true);
    }
    ~Lotes() { m_q.setBackgroundExecution(false); }   // the query serves other work afterwards
    Lotes(const Lotes &) = delete;
    Lotes &operator=(const Lotes &) = delete;

    int linha() const { return m_n; }
    void fecha()
    {
        if (++m_n >= m_lote)
            envia();
    }
    void termina()
    {
        envia();
        m_q.waitForExecution();
    }

private:
    void envia()
    {
        if (m_n > 0)
            m_q.execute(std::exchange(m_n, 0));
    }
    db::Query &m_q;
    int m_lote;
    int m_n = 0;
};

// Values a load put into its statement that the PDV's column could not hold
// whole (text cut to its length, decimals rounded to its scale), counted by
// parameter with the key of the first such row; said in the event log once
// per column when the load has committed.
class Perdas {
public:
    // A value of parameter `indice` of q lost something; `exemplo` gives the
    // row's key ("CODIGO 17"), asked for the first one only.
    template <typename Exemplo>
    void conta(db::Query &q, int indice, const Exemplo &exemplo)
    {
        auto it = std::find_if(m_colunas.begin(), m_colunas.end(), [&](const Coluna &c) { return c.indice == indice; });
        if (it == m_colunas.end()) {
            const db::Param p = q.paramAt(indice, 0);
            m_colunas.push_back({indice, p.isText(), p.isText() ? p.dataSize() : p.decimals(), 0, exemplo()});
            it = m_colunas.end() - 1;
        }
        ++it->vezes;
    }
    // One event-log line per column, named by the statement's parameter names.
    void relata(Cargas &p, const QString &tabela, const std::function<QString(int)> &nomeDoParametro) const;

private:
    struct Coluna {
        int indice;
        bool texto;
        int tamanho;
        int vezes;
        QString exemplo;
    };
    std::vector<Coluna> m_colunas;
};

// Pumps window messages at most once per interval (always on the first call).
class Bombeador {
public:
    Bombeador(Operador &op, int intervaloMs) : m_op(op), m_intervalo(intervaloMs) {}
    void operator()()
    {
        if (m_intervalo > 0 && m_relogio.isValid() && m_relogio.elapsed() < m_intervalo)
            return;
        m_op.bombeia();
        m_relogio.start();
    }
private:
    Operador &m_op;
    int m_intervalo;
    QElapsedTimer m_relogio;
};

// Moves the gauge and sets the progress label for a row. The gauge shows
// whole thousandths, so the window is told only when the shown value changes
// (every row of a load of up to a thousand rows, and always the last row).
class Progresso {
public:
    Progresso(Operador &op, QString texto) : m_op(op), m_texto(std::move(texto)) {}
    void operator()(int maximo, int posicao)
    {
        const qint64 milesimo = maximo > 0 ? qint64(posicao) * 1000 / maximo : 0;
        if (maximo == m_maximo && milesimo == m_milesimo && maximo > 1000)
            return;
        m_maximo = maximo;
        m_milesimo = milesimo;
        m_op.progresso(m_texto, maximo, posicao);
    }
private:
    Operador &m_op;
    QString m_texto;
    int m_maximo = -1;
    qint64 m_milesimo = -1;
};

} // namespace sinc::cargas
