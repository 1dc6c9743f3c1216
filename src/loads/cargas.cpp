// The full load that makes a PDV table equal to the back office's rows, and
// the pieces every load shares.
//
// A load makes one PDV table equal, by key, to the rows of the back-office
// table of the same name (mescla.cpp), as one unit of work on the PDV
// connection; any error rolls all of it back, so the PDV keeps the table it
// had. Rows travel many per round trip (array execution).
#include "loads/apoio.h"

#include <QRegularExpression>

#include <optional>
#include <vector>

namespace sinc {

namespace cargas {

void relataMescla(cargas::Ambiente &a, const Pdv &pdv, const QString &tabela, const cargas::ResultadoDaMescla &r)
{
    if (r.recusadas > 0) {
        // Rows the PDV refused were left out, as the load always did; said.
        const QString texto = QStringLiteral(" - AVISO: PDV %1: %2 LINHA(S) DE %3 RECUSADA(S) PELO PDV E DEIXADA(S) "
                                             "DE FORA. PRIMEIRA: %4")
                                  .arg(pdv.nome).arg(r.recusadas).arg(tabela, r.primeiraRecusada);
        a.diario.evento(texto);
        a.diario.erro(texto);
    }
    if (r.mantidas > 0) {
        const QString texto = QStringLiteral(" - AVISO: PDV %1: %2 REGISTRO(S) DE %3 QUE A RETAGUARDA NÃO ENVIA MAIS "
                                             "FORAM MANTIDOS NO PDV, PORQUE REGISTROS DO PDV (%4) OS REFERENCIAM.")
                                  .arg(pdv.nome).arg(r.mantidas).arg(tabela, r.referenciadoras.join(QStringLiteral(", ")));
        a.diario.evento(texto);
        a.diario.erro(texto);
    }
}

} // namespace cargas

namespace {

// Writes the rows of one load that makes its PDV table equal to the back
// office's rows.
class Substituicao {
public:
    Substituicao(cargas::Ambiente &a, const Carga &c)
        : m_a(a), m_c(c), m_pdv(a.registro.pdvDaOperacao()), m_ins(a.registro.basePDV())
    {
        m_ins.setSql(cargas::gravacaoDe(c));
        // Rows go straight from the source into the statements' arrays and
        // are sent in the background while the next ones are read.
        m_direto = !c.toleraRecusa && c.linha != LinhaPorRegistro::Promocao && c.linha != LinhaPorRegistro::Item;
    }

    void executa()
    {
        cargas::Ambiente &a = m_a;
        const QString tabela = QLatin1String(m_c.tabela);

        // 1. Start line.
        const QString ident = m_c.identificaPorIp ? m_pdv.ip : m_pdv.nome;
        a.diario.evento(QString::fromUtf8(m_c.inicio) + ident);
        a.escrita = {};

        try {
            cargas::unidadeDeTrabalho(a, [&] { escreveTudo(); }, [&] { cargas::avisaDesfeita(a, tabela); });
        } catch (const db::Error &e) {
            throw nomeiaRecusa(e);
        }
        cargas::relataMescla(a, m_pdv, tabela, m_r);
        m_perdas.relata(a, m_c);

        // 7. OK line.
        a.diario.evento(QString::fromUtf8(m_c.ok) + m_pdv.nome);
    }

private:
    void escreveTudo()
    {
        cargas::Ambiente &a = m_a;
        // 3. The PDV table's query on its columns, opened as it always was
        // (a table the PDV lacks fails here), then closed again: its rows
        // are not what the view shows during the load (the rows handed to
        // it, Cargas::Escrita), and an open query would read the whole PDV
        // table into memory at the load's commit.
        db::Query &tabela = a.registro.tabelaPDV();
        tabela.close();
        tabela.setSql({QLatin1String(m_c.anexar)});
        tabela.open();
        tabela.close();

        // 4, 5. Source rows against the PDV's.
        cargas::OpcoesDaMescla o;
        o.insercao = &m_ins;
        o.direto = m_direto;
        cargas::mescla(a, m_c, o, &m_perdas, m_r);
    }

    // The error that ended the load, naming the source row and the column
    // the PDV refused (looked for when the blocks sent in the background
    // name neither).
    db::Error nomeiaRecusa(const db::Error &e)
    {
        if (m_r.recusa.isEmpty() && m_r.enviou && cargas::valeProcurarRecusa(m_a, e)) {
            try {
                m_r.recusa = cargas::localizaRecusa(m_a, m_c, m_ins, true);
            } catch (const std::exception &) {
                // nothing better to say than the server's own message
            }
        }
        return m_r.recusa.isEmpty() ? e : cargas::comRecusa(e, m_r.recusa);
    }

    cargas::Ambiente &m_a;
    const Carga &m_c;
    const Pdv m_pdv;   // the PDV the load writes to, fixed at its start
    db::Query m_ins;
    bool m_direto = false;
    cargas::ResultadoDaMescla m_r;
    cargas::Perdas m_perdas;
};

// A load that stops before its last row ends the read of its source: its
// snapshot, left open, would hold back the back office's garbage collection
// until the next load.
void fechaOrigem(cargas::Ambiente &a)
{
    try {
        a.origem.close();
    } catch (const std::exception &) {
    }
}

// A load that met a row held on the PDV (another program changing it, such
// as a sale in progress): the table is in use there, the PDV answers.
QString emUso(const QString &tabela, const Pdv &pdv, const QString &onde, const QString &msg)
{
    return QStringLiteral("ERRO NA CARGA DE %1 PARA O PDV %2: A TABELA %1 ESTÁ EM USO NO %3 (UM REGISTRO DELA ESTÁ "
                          "SENDO ALTERADO NO CAIXA). A CARGA FOI DESFEITA; TENTE DE NOVO QUANDO O CAIXA O LIBERAR. (%4)")
        .arg(tabela, pdv.nome, onde, msg);
}

// A load that met a back-office row another program holds (the back
// office's own screens open for editing): waited for at most the lock setting.
QString emUsoNaRetaguarda(const QString &tabela, const Pdv &pdv, const QString &onde, const QString &msg)
{
    return QStringLiteral("ERRO NA CARGA DE %1 PARA O PDV %2: UM REGISTRO ESTÁ EM USO NA %3 (OUTRO PROGRAMA O ESTÁ "
                          "ALTERANDO). A CARGA FOI DESFEITA; TENTE DE NOVO QUANDO ELE O LIBERAR. (%4)")
        .arg(tabela, pdv.nome, onde, msg);
}

} // namespace

namespace cargas {

void substituiTabela(Ambiente &a, const Carga &carga)
{
    nomeiaFalha(a, QLatin1String(carga.tabela), [&] { Substituicao(a, carga).executa(); });
}

void abreOrigem(Ambiente &a, const Carga &carga, bool porChave)
{
    // Read in a snapshot of its own, which ends with the rows: execsql's
    // commit does not wait for them, the load reads them as it writes.
    // Forward only: the rows of the latest block stay (the window's view of
    // the rows handed to the PDV), and those the load holds to come back to.
    a.origem.setOwnSnapshot(true);
    a.origem.setForwardOnly(true, a.linhasPorLote);
    a.execsql(sqlDaOrigem(carga, a.retaguarda, porChave), ModoSql::Abrir);
    if (!a.origem.active()) {
        QString motivo = a.erroDoExecsql;
        motivo.replace(QLatin1Char('\n'), QLatin1Char(' '));
        db::Error e(QStringLiteral("Os dados de origem de %1 não puderam ser abertos (%2); nada foi alterado no PDV.")
                        .arg(QLatin1String(carga.tabela), motivo));
        e.setBanco(a.retaguarda.server() + QLatin1Char(':') + a.retaguarda.database());   // the side that failed
        throw e;
    }
}

void unidadeDeTrabalho(Ambiente &a, const std::function<void()> &corpo, const std::function<void()> &desfeita)
{
    // A row held on the PDV (a sale in progress) is waited for a while,
    // longer than the queue waits, but never without end.
    db::UnitOfWork unidade(a.registro.basePDV(), a.config.lockTimeoutCargaMs);
    try {
        corpo();
        unidade.commit();
    } catch (...) {
        try {
            if (!unidade.finished())
                unidade.rollback();
        } catch (const std::exception &) {
            // The connection may be the thing that failed; the first error is the one to report.
        }
        if (desfeita)
            desfeita();
        throw;
    }
}

void Perdas::relata(Ambiente &a, const Carga &carga) const
{
    for (const Coluna &c : m_colunas) {
        const QString coluna = QString::fromLatin1(carga.colunas[c.coluna].pdv);
        a.diario.evento(avisoDeValoresPerdidos(a.registro.pdvDaOperacao().nome,
                                               {QLatin1String(carga.tabela), coluna, c.texto, c.tamanho, c.vezes,
                                                c.exemplo}));
    }
}

void avisaDesfeita(Ambiente &a, const QString &tabela)
{
    // Rows already reported as sent ("ENVIEI ...") were undone with the rest,
    // and the rows shown as handed to the PDV did not stay there.
    a.escrita = {};
    a.diario.evento(QStringLiteral(" - CARGA DESFEITA: A TABELA ") + tabela + QStringLiteral(" DO PDV ")
                    + a.registro.pdvDaOperacao().nome + QStringLiteral(" FOI MANTIDA COMO ESTAVA."));
}

void nomeiaFalha(Ambiente &a, const QString &tabela, const std::function<void()> &carga)
{
    try {
        carga();
    } catch (const db::Error &e) {
        fechaOrigem(a);
        // The error names the database that raised it (the PDV's or the back
        // office's) besides the server's own message.
        const Pdv pdv = a.registro.pdvDaOperacao();
        QString onde;
        if (!e.banco().isEmpty() && e.banco() == a.registro.basePDV().database())
            onde = descreveBancoDoPdv(pdv.nome, e.banco());
        else if (!e.banco().isEmpty())
            onde = descreveRetaguarda(e.banco());
        else
            onde = descreveBancoDoPdv(pdv.nome, pdv.caminho());
        QString msg = e.message();
        msg.replace(QLatin1Char('\n'), QLatin1Char(' '));
        QString texto = QStringLiteral("ERRO NA CARGA DE %1 PARA O PDV %2: %3: %4").arg(tabela, pdv.nome, onde, msg);
        if (e.isLockConflict() && !e.banco().isEmpty() && e.banco() != a.registro.basePDV().database())
            texto = emUsoNaRetaguarda(tabela, pdv, onde, msg);
        else if (e.isLockConflict())
            texto = emUso(tabela, pdv, onde, msg);
        a.diario.erro(QStringLiteral(" - ") + texto);
        throw db::Error(texto, e.gdsCode());
    } catch (...) {
        fechaOrigem(a);
        throw;
    }
}

QString descreveRecusa(const QString &exemplo, const QString &coluna)
{
    return QStringLiteral("VALOR RECUSADO NA LINHA DE ORIGEM %1").arg(exemplo)
           + (coluna.isEmpty() ? QString() : QStringLiteral(", COLUNA ") + coluna);
}

db::Error comRecusa(const db::Error &e, const QString &recusa)
{
    static const QRegularExpression bloco(QStringLiteral("\\n?-?At block line: \\d+, col: \\d+"));
    QString msg = e.message();
    msg.remove(bloco);
    db::Error r(msg + QStringLiteral("\n") + recusa, e.gdsCode());
    r.setBanco(e.banco());
    return r;
}

bool valeProcurarRecusa(Ambiente &a, const db::Error &e)
{
    db::Connection &pdv = a.registro.basePDV();
    const bool doPdv = e.banco().isEmpty() || e.banco() == pdv.database();
    return doPdv && pdv.connected() && !e.isLockConflict();
}

bool executaSalvo(db::Query &destino, int n, const QString &ponto)
{
    db::Connection &pdv = destino.connection();
    pdv.savepoint(ponto);
    bool entrou = false;
    try {
        destino.execute(n);
        entrou = true;
    } catch (const db::Error &) {
    }
    if (!entrou)
        pdv.rollbackToSavepoint(ponto);
    pdv.releaseSavepoint(ponto);
    return entrou;
}

QString colunaQueRecusa(Producao &producao)
{
    static const QString kColuna = QStringLiteral("SINC_COLUNA");
    db::Query &destino = producao.destino();
    db::Connection &pdv = destino.connection();
    const std::vector<ColunaDeCarga> &colunas = producao.carga().colunas;
    const std::vector<const char *> &chave = producao.carga().chave;
    const auto daChave = [&](size_t c) {
        return std::any_of(chave.begin(), chave.end(),
                           [&](const char *k) { return qstricmp(k, colunas[c].pdv) == 0; });
    };
    // The key's columns come last: without its key a row that the load
    // changes in place is no row at all, and that statement goes in.
    std::vector<size_t> ordem;
    for (int passo = 0; passo < 2; ++passo)
        for (size_t c = 0; c < colunas.size(); ++c)
            if (daChave(c) == (passo == 1))
                ordem.push_back(c);
    for (size_t c : ordem) {
        if (producao.vazia(c))
            continue;
        producao.preenche(0, nullptr);
        destino.paramAt(producao.parametro(c), 0).clear();
        pdv.savepoint(kColuna);
        bool entrou = false;
        try {
            destino.execute(1);
            entrou = true;
        } catch (const db::Error &) {
        }
        pdv.rollbackToSavepoint(kColuna);
        pdv.releaseSavepoint(kColuna);
        if (entrou)
            return QString::fromLatin1(colunas[c].pdv);
    }
    return QString();
}

} // namespace cargas

} // namespace sinc
