// Product load: the products not blocked in the back office, made equal by
// bar code in the PDV's product table (a product missing there written with
// one UPDATE OR INSERT ... MATCHING (cod_barras) statement through the array
// execution of the PDV table's query, one that differs updated), as one unit
// of work on the PDV connection.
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
    Atualizacao(cargas::Ambiente &a, const Carga &c, bool zerar) : m_a(a), m_c(c), m_zerar(zerar) {}

    void executa()
    {
        const QString tabela = QLatin1String(m_c.tabela);
        m_decorrido.start();
        try {
            cargas::unidadeDeTrabalho(m_a, [&] { escreveTudo(); }, [&] { cargas::avisaDesfeita(m_a, tabela); });
        } catch (const db::Error &e) {
            // A refusal by the server in a block sent in the background
            // names neither the row nor the column: looked for now.
            if (m_r.recusa.isEmpty() && m_r.enviou && cargas::valeProcurarRecusa(m_a, e)) {
                try {
                    m_r.recusa = cargas::localizaRecusa(m_a, m_c, m_a.registro.tabelaPDV(), m_zerar);
                } catch (const std::exception &) {
                    // nothing better to say than the server's own message
                }
            }
            if (m_r.recusa.isEmpty())
                throw;
            throw cargas::comRecusa(e, m_r.recusa);
        }
    }

    int total() const { return m_r.total; }
    const cargas::ResultadoDaMescla &resultado() const { return m_r; }
    qint64 decorridoMs() const { return m_decorrido.elapsed(); }
    void relataPerdas() const { m_perdas.relata(m_a, m_c); }

private:
    void escreveTudo()
    {
        cargas::Ambiente &a = m_a;
        // 5. The statement.
        db::Query &ins = a.registro.tabelaPDV();
        ins.close();
        ins.setSql(cargas::gravacaoDe(m_c));

        // 3, 4, 6, 7. Source rows against the PDV's: values straight from
        // each row into the statements' arrays, sent in blocks in the
        // background while the next rows are converted. "Sim" deletes the
        // PDV's products that the back office does not send.
        cargas::OpcoesDaMescla o;
        o.insercao = &ins;
        o.apagaSobras = m_zerar;
        cargas::mescla(a, m_c, o, &m_perdas, m_r);
    }

    cargas::Ambiente &m_a;
    const Carga &m_c;
    const bool m_zerar;
    cargas::Perdas m_perdas;
    QElapsedTimer m_decorrido;
    cargas::ResultadoDaMescla m_r;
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
    cargas::relataMescla(a, pdv, QLatin1String(carga.tabela), atualizacao.resultado());
    atualizacao.relataPerdas();

    // 8. Total and time.
    a.diario.eventoTopo(QStringLiteral("Produtos sincronizados com sucesso! Total: ") + QString::number(atualizacao.total())
                        + QStringLiteral(" Time elapsed: ") + duracao(ms));

    // 9. OK line.
    a.diario.evento(QString::fromUtf8(carga.ok) + pdv.nome);
}

} // namespace cargas

} // namespace sinc
