// The full load that replaces a PDV table, and the pieces every load shares.
//
// A load replaces one PDV table by the rows of the back-office table of the
// same name, as one unit of work on the PDV connection: delete, every row,
// commit; any error rolls all of it back, so the PDV keeps the table it had.
// Rows travel through one prepared INSERT of the column map, many rows per
// round trip (array execution).
#include "loads/apoio.h"

#include <QRegularExpression>

#include <optional>
#include <vector>

namespace sinc {

namespace {

// A source row waiting in the current block of a load that stops at refused
// rows or writes a line after each row: its row in the source and the line
// to write once it is stored.
struct Pendente {
    int origem = 0;   // recNo of the source
    QString linhaDepois;
};

// Writes the rows of one load that replaces its PDV table.
class Substituicao {
public:
    Substituicao(cargas::Ambiente &a, const Carga &c)
        : m_a(a), m_c(c), m_pdv(a.registro.pdvDaOperacao()), m_ins(a.registro.basePDV()),
          m_producao(c, a.origem, m_ins), m_bombeia(a.op, a.intervaloBombeioMs),
          m_progresso(a.op, QString::fromUtf8(c.progresso))
    {
        m_ins.setSql(cargas::gravacaoDe(c));
        m_lote = std::max(1, a.linhasPorLote);
        // Rows go straight from the source into the INSERT's arrays and are
        // sent in the background while the next ones are read.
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

        if (m_recusadas > 0) {
            // Rows the PDV refused were left out, as the load always did; said.
            const QString texto = QStringLiteral(" - AVISO: PDV %1: %2 LINHA(S) DE %3 RECUSADA(S) PELO PDV E DEIXADA(S) "
                                                 "DE FORA. PRIMEIRA: %4")
                                      .arg(m_pdv.nome).arg(m_recusadas).arg(tabela, m_primeiraRecusada);
            a.diario.evento(texto);
            a.diario.erro(texto);
        }
        m_perdas.relata(a, m_producao);

        // 7. OK line.
        a.diario.evento(QString::fromUtf8(m_c.ok) + m_pdv.nome);
    }

private:
    void escreveTudo()
    {
        cargas::Ambiente &a = m_a;
        // 2. Empty the PDV table (committed with the rows).
        a.registro.sqlPDV().close();
        a.registro.sqlPDV().clearSql();
        a.registro.sqlPDV().addSql(QStringLiteral("DELETE FROM ") + QLatin1String(m_c.tabela));
        a.registro.sqlPDV().execSql();

        // 3. The PDV table's query on its columns.
        a.registro.tabelaPDV().close();
        a.registro.tabelaPDV().setSql({QLatin1String(m_c.anexar)});
        a.registro.tabelaPDV().open();

        // 4. Source rows.
        cargas::abreOrigem(a, m_c);
        a.iniciaEscrita(m_c, a.registro.tabelaPDV());
        if (m_direto)
            m_lotes.emplace(m_ins, m_lote);
        else
            m_ins.setArraySize(m_lote);
        // Every row of the source counts from the first one on; the rows
        // themselves are read as the loop goes, while the PDV writes.
        m_total = a.origem.snapshotRowCount();

        // 5. Rows.
        while (!a.origem.eof()) {
            linha();
            a.origem.next();
        }
        if (m_lotes)
            m_lotes->termina();
        else
            envia();
    }

    void resolve()
    {
        m_producao.resolve();
        if (!m_extra.empty() || m_c.linha == LinhaPorRegistro::Nenhuma)
            return;
        db::Query &origem = m_a.origem;
        if (m_c.linha == LinhaPorRegistro::Cliente)
            m_extra = {origem.field(QStringLiteral("NOME"))};
        else if (m_c.linha == LinhaPorRegistro::Promocao)
            m_extra = {origem.field(QStringLiteral("NOME")), origem.field(QStringLiteral("DATAFINAL"))};
        else if (m_c.linha == LinhaPorRegistro::Item)
            m_extra = {origem.field(QStringLiteral("DESC_ITEM")), origem.field(QStringLiteral("PRECO"))};
    }

    void progresso() { m_progresso(m_total, m_a.origem.recNo()); }

    void linha()
    {
        cargas::Ambiente &a = m_a;
        resolve();
        if (m_c.linha == LinhaPorRegistro::Cliente)
            a.diario.evento(QString::fromUtf8(m_c.inicio) + m_pdv.ip + QStringLiteral(" | ") + m_extra[0].asString());
        if (m_c.bombeiaDepois) {
            progresso();
            m_bombeia();
        } else {
            m_bombeia();
            progresso();
        }
        if (m_producao.pula())
            return;
        const int recNo = a.origem.recNo();
        a.escrita.linhas << recNo - 1;
        const int linhaDoLote = m_lotes ? m_lotes->linha() : int(m_pendentes.size());
        try {
            m_producao.preenche(linhaDoLote, &m_perdas);
        } catch (const db::Error &) {
            // A value the column cannot take ends the load naming the row and the column.
            m_recusa = cargas::descreveRecusa(m_producao.exemplo(), m_producao.colunaRecusada());
            throw;
        }
        if (m_lotes) {
            m_lotes->fecha();
            return;
        }

        Pendente r;
        r.origem = recNo;
        if (m_c.linha == LinhaPorRegistro::Promocao)
            r.linhaDepois = QStringLiteral("ENVIEI PROMOCAO: ") + m_extra[0].asString()
                            + QStringLiteral(" | VALIDA ATE: ") + m_extra[1].asString();
        else if (m_c.linha == LinhaPorRegistro::Item)
            r.linhaDepois = m_pdv.nome + QStringLiteral(" - ENVIEI PRODUTO: ") + m_extra[0].asString()
                            + QStringLiteral(" - ") + m_extra[1].asString();
        m_pendentes.push_back(std::move(r));
        if (int(m_pendentes.size()) >= m_lote)
            envia();
    }

    void escreveLinhaDepois(const Pendente &r)
    {
        if (!r.linhaDepois.isNull())
            m_a.diario.eventoTopo(r.linhaDepois);
    }

    // Sends the pending block of a load that skips refused rows or writes a
    // line after each row (the others go through m_lotes and end with the
    // first error of any block; the unit of work is rolled back anyway). The
    // block runs under a savepoint: when the PDV refuses it, the block is
    // undone and sent again row by row, each row read again from the source,
    // so the stock load leaves out just the refused rows and the promotion
    // loads write the lines of the rows stored before the refused one.
    void envia()
    {
        if (m_pendentes.empty())
            return;
        static const QString kLote = QStringLiteral("SINC_LOTE");
        if (cargas::executaSalvo(m_ins, int(m_pendentes.size()), kLote)) {
            for (const Pendente &r : m_pendentes)
                escreveLinhaDepois(r);
            m_pendentes.clear();
            return;
        }
        db::Query &origem = m_a.origem;
        const bool noFim = origem.eof();
        for (const Pendente &r : m_pendentes) {
            origem.moveTo(r.origem);
            m_producao.preenche(0, nullptr);
            enviaSo(r);
            escreveLinhaDepois(r);
        }
        // The rows go on from the block's last one.
        origem.moveTo(m_pendentes.back().origem);
        if (noFim)
            origem.next();
        m_pendentes.clear();
    }

    // The pending row `r`, filled in row 0, alone. A row refused by a load
    // that goes on without it is left out, the first one named; by another,
    // it ends the load, naming the row.
    void enviaSo(const Pendente &r)
    {
        db::Connection &pdv = m_a.registro.basePDV();
        static const QString kLinha = QStringLiteral("SINC_LINHA");
        pdv.savepoint(kLinha);
        try {
            m_ins.execute(1);
        } catch (const db::Error &e) {
            pdv.rollbackToSavepoint(kLinha);
            pdv.releaseSavepoint(kLinha);
            if (!m_c.toleraRecusa) {
                m_recusa = cargas::descreveRecusa(m_producao.exemplo(), cargas::colunaQueRecusa(m_producao));
                throw;
            }
            const qsizetype k = m_a.escrita.linhas.lastIndexOf(r.origem - 1);
            if (k >= 0)
                m_a.escrita.linhas.remove(k);   // left out of the PDV table
            if (m_recusadas++ == 0) {
                QString motivo = e.message();
                motivo.replace(QLatin1Char('\n'), QLatin1Char(' '));
                m_primeiraRecusada = cargas::descreveRecusa(m_producao.exemplo(), cargas::colunaQueRecusa(m_producao))
                                     + QStringLiteral(": ") + motivo;
            }
            return;
        }
        pdv.releaseSavepoint(kLinha);
    }

    // The error that ended the load, naming the source row and the column
    // the PDV refused (looked for when the blocks sent in the background
    // name neither).
    db::Error nomeiaRecusa(const db::Error &e)
    {
        if (m_recusa.isEmpty() && m_direto && cargas::valeProcurarRecusa(m_a, e)) {
            m_lotes.reset();
            try {
                m_recusa = cargas::localizaRecusa(m_a, m_c, m_ins, true);
            } catch (const std::exception &) {
                // nothing better to say than the server's own message
            }
        }
        return m_recusa.isEmpty() ? e : cargas::comRecusa(e, m_recusa);
    }

    cargas::Ambiente &m_a;
    const Carga &m_c;
    const Pdv m_pdv;   // the PDV the load writes to, fixed at its start
    db::Query m_ins;
    cargas::Producao m_producao;
    cargas::Bombeador m_bombeia;
    cargas::Progresso m_progresso;
    int m_lote = 1;
    int m_total = 0;   // rows of the source
    bool m_direto = false;
    std::vector<db::Field> m_extra;         // source columns of the per-row lines
    std::optional<cargas::Lotes> m_lotes;   // the direct path's blocks
    std::vector<Pendente> m_pendentes;
    QString m_recusa;       // the row and column the PDV refused, once known
    int m_recusadas = 0;    // rows left out (loads that go on without them)
    QString m_primeiraRecusada;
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

// Finds the refused row of a load that went in blocks in the background.
class Localizacao {
public:
    Localizacao(cargas::Ambiente &a, const Carga &c, db::Query &destino)
        : m_a(a), m_producao(c, a.origem, destino), m_lote(std::max(1, a.linhasPorLote))
    {
    }

    QString operator()(bool apagar)
    {
        cargas::Ambiente &a = m_a;
        db::UnitOfWork unidade(a.registro.basePDV());
        if (apagar) {
            a.registro.sqlPDV().close();
            a.registro.sqlPDV().setSql({QStringLiteral("DELETE FROM ") + QLatin1String(m_producao.carga().tabela)});
            a.registro.sqlPDV().execSql();
        }
        cargas::abreOrigem(a, m_producao.carga());
        m_producao.destino().setArraySize(m_lote);
        for (; !a.origem.eof() && m_recusa.isEmpty(); a.origem.next()) {
            m_producao.resolve();
            if (m_producao.pula())
                continue;
            if (!preenche(int(m_linhas.size())))
                break;
            m_linhas.push_back(a.origem.recNo());
            if (int(m_linhas.size()) >= m_lote)
                testaBloco();
        }
        if (m_recusa.isEmpty())
            testaBloco();
        a.origem.close();
        unidade.rollback();
        return m_recusa;
    }

private:
    // The current source row into row `linha`; false when a value does not
    // convert (m_recusa names it).
    bool preenche(int linha)
    {
        try {
            m_producao.preenche(linha, nullptr);
            return true;
        } catch (const db::Error &) {
            m_recusa = cargas::descreveRecusa(m_producao.exemplo(), m_producao.colunaRecusada());
            return false;
        }
    }

    // Sends the block under a savepoint; when the PDV refuses it, finds the
    // refused row and its column.
    void testaBloco()
    {
        if (m_linhas.empty())
            return;
        static const QString kTeste = QStringLiteral("SINC_TESTE");
        db::Query &origem = m_a.origem;
        const int ultima = m_linhas.back();
        if (!cargas::executaSalvo(m_producao.destino(), int(m_linhas.size()), kTeste)) {
            for (size_t i = 0; i < m_linhas.size() && m_recusa.isEmpty(); ++i) {
                origem.moveTo(m_linhas[i]);
                if (preenche(0) && !cargas::executaSalvo(m_producao.destino(), 1, kTeste))
                    m_recusa = cargas::descreveRecusa(m_producao.exemplo(), cargas::colunaQueRecusa(m_producao));
            }
            if (m_recusa.isEmpty())
                origem.moveTo(ultima);   // the rows go on from the block's last one
        }
        m_linhas.clear();
    }

    cargas::Ambiente &m_a;
    cargas::Producao m_producao;
    int m_lote;
    std::vector<int> m_linhas;   // source rows (recNo) of the block
    QString m_recusa;
};

} // namespace

namespace cargas {

void substituiTabela(Ambiente &a, const Carga &carga)
{
    nomeiaFalha(a, QLatin1String(carga.tabela), [&] { Substituicao(a, carga).executa(); });
}

void abreOrigem(Ambiente &a, const Carga &carga)
{
    // Read in a snapshot of its own, which ends with the rows: execsql's
    // commit does not wait for them, the load reads them as it writes.
    a.origem.setOwnSnapshot(true);
    a.execsql(linhasDe(carga.origem), ModoSql::Abrir);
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

void Perdas::relata(Ambiente &a, const Producao &producao) const
{
    const Carga &carga = producao.carga();
    for (const Coluna &c : m_colunas) {
        QString coluna;
        for (size_t k = 0; k < carga.colunas.size(); ++k)
            if (producao.parametro(k) == c.indice)
                coluna = QString::fromLatin1(carga.colunas[k].pdv);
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

QString localizaRecusa(Ambiente &a, const Carga &carga, db::Query &destino, bool apagar)
{
    return Localizacao(a, carga, destino)(apagar);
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
    for (size_t c = 0; c < colunas.size(); ++c) {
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
