// Product load: the products not blocked in the back office, sent with one
// UPDATE OR INSERT ... MATCHING (cod_barras) statement through the array
// execution of the PDV table's query, as one unit of work on the PDV
// connection.
#include "loads/apoio.h"

#include <QDateTime>
#include <QLocale>

namespace sinc {

namespace {

// The time separator of the regional settings (the character between hours
// and minutes in the short time format).
QChar separadorHora()
{
    const QString f = QLocale::system().timeFormat(QLocale::ShortFormat);
    const int h = f.indexOf(QLatin1Char('h'), 0, Qt::CaseInsensitive);
    for (int i = h < 0 ? 0 : h; i < f.size(); ++i)
        if (!f[i].isLetter())
            return f[i] == QLatin1Char(' ') ? QLatin1Char(':') : f[i];
    return QLatin1Char(':');
}

// hh:nn:ss:zzz with the regional time separator.
QString duracao(qint64 ms)
{
    const auto casas = [](qint64 v, int largura) { return QString::number(v).rightJustified(largura, QLatin1Char('0')); };
    const QString s(separadorHora());
    return casas((ms / 3600000) % 24, 2) + s + casas((ms / 60000) % 60, 2) + s + casas((ms / 1000) % 60, 2) + s
           + casas(ms % 1000, 3);
}

bool respostaZerar(cargas::Ambiente &a)
{
    if (a.respostaZerarProdutos != RespostaZerar::Perguntar)
        return a.respostaZerarProdutos == RespostaZerar::Sim;
    const Pdv pdv = a.registro.pdvDaOperacao();
    return a.op.pergunta(QStringLiteral("Zerar todo cadastro de produtos antes da sincronia? PDV ") + pdv.codigo
                             + QStringLiteral(" - ") + pdv.nome,
                         QStringLiteral("Resposta Requerida"), false);
}

// The rows of the product load, from its source to the PDV.
class Atualizacao {
public:
    Atualizacao(cargas::Ambiente &a, const Carga &c, bool zerar)
        : m_a(a), m_c(c), m_zerar(zerar), m_producao(c, a.origem, a.registro.tabelaPDV())
    {
    }

    void executa()
    {
        const QString tabela = QLatin1String(m_c.tabela);
        try {
            cargas::unidadeDeTrabalho(m_a, [&] { escreveTudo(); }, [&] { cargas::avisaDesfeita(m_a, tabela); });
        } catch (const db::Error &e) {
            // A refusal by the server in a block sent in the background
            // names neither the row nor the column: looked for now.
            if (m_recusa.isEmpty() && m_direto && cargas::valeProcurarRecusa(m_a, e)) {
                try {
                    m_recusa = cargas::localizaRecusa(m_a, m_c, m_a.registro.tabelaPDV(), m_zerar);
                } catch (const std::exception &) {
                    // nothing better to say than the server's own message
                }
            }
            if (m_recusa.isEmpty())
                throw;
            throw cargas::comRecusa(e, m_recusa);
        }
    }

    int total() const { return m_total; }
    qint64 decorridoMs() const { return m_decorrido.elapsed(); }
    void relataPerdas() const { m_perdas.relata(m_a, m_producao); }

private:
    void escreveTudo()
    {
        cargas::Ambiente &a = m_a;
        if (m_zerar) {
            a.registro.sqlPDV().close();
            a.registro.sqlPDV().clearSql();
            a.registro.sqlPDV().addSql(QStringLiteral("DELETE FROM CAD_PRODUTOS"));
            a.registro.sqlPDV().execSql();
        }

        // 3, 4. Source rows: all of them count from the first one on; they
        // are read as they are sent.
        m_decorrido.start();
        cargas::abreOrigem(a, m_c);
        m_total = a.origem.snapshotRowCount();

        // 5. The statement.
        db::Query &ins = a.registro.tabelaPDV();
        ins.close();
        ins.setSql(cargas::gravacaoDe(m_c));
        a.iniciaEscrita(m_c, ins);

        if (m_total == 0)
            return;   // no row step: no source column is looked up, no batch runs

        // 6, 7. Values straight from each row into the statement's arrays,
        // sent in blocks in the background while the next rows are converted.
        m_producao.resolve();
        cargas::Lotes lotes(ins, a.linhasPorLote);
        m_direto = true;
        cargas::Bombeador bombeia(a.op, a.intervaloBombeioMs);
        cargas::Progresso progresso(a.op, QString::fromUtf8(m_c.progresso));
        while (!a.origem.eof()) {
            progresso(m_total, a.origem.recNo());
            bombeia();
            try {
                m_producao.preenche(lotes.linha(), &m_perdas);
            } catch (const db::Error &) {
                m_recusa = cargas::descreveRecusa(m_producao.exemplo(), m_producao.colunaRecusada());
                throw;
            }
            lotes.fecha();
            a.escrita.linhas << a.origem.recNo() - 1;
            a.origem.next();
        }
        lotes.termina();
    }

    cargas::Ambiente &m_a;
    const Carga &m_c;
    const bool m_zerar;
    cargas::Producao m_producao;
    cargas::Perdas m_perdas;
    QElapsedTimer m_decorrido;
    int m_total = 0;
    QString m_recusa;      // the source row and column of a value the statement refused
    bool m_direto = false; // the rows went to the PDV (a refusal there can be looked for)
};

} // namespace

namespace cargas {

void atualizaProdutos(Ambiente &a, const Carga &carga)
{
    // 1. Start line.
    const Pdv pdv = a.registro.pdvDaOperacao();
    a.diario.evento(QString::fromUtf8(carga.inicio) + pdv.nome);
    a.escrita = {};

    // 2. The question.
    Atualizacao atualizacao(a, carga, respostaZerar(a));
    nomeiaFalha(a, QLatin1String(carga.tabela), [&] { atualizacao.executa(); });
    const qint64 ms = atualizacao.decorridoMs();
    atualizacao.relataPerdas();

    // 8. Total and time.
    a.diario.eventoTopo(QStringLiteral("Produtos sincronizados com sucesso! Total: ") + QString::number(atualizacao.total())
                        + QStringLiteral(" Time elapsed: ") + duracao(ms));

    // 9. OK line.
    a.diario.evento(QString::fromUtf8(carga.ok) + pdv.nome);
}

} // namespace cargas

} // namespace sinc
