/*
 * Repairs the differing rows of one table on a PDV, choosing for each row between a file in the
 * queue folder and SQL on the PDV itself. The three row methods meet in repara(): a file is
 * written at once, while a direct operation waits in m_pendentes until a batch is full. termina()
 * has to be called to send the rest and commit; without it the destructor takes everything back.
 * These steps run inside tenta(), where the first failure undoes files and SQL together and turns
 * the later steps into no-ops. m_correcao gathers the counts and the error along the way.
 */
#include "conferencia/reparo.h"

#include "core/pdv.h"
#include "core/sinais.h"
#include "queue/arquivo.h"

#include <algorithm>
#include <QDir>
#include <QFile>
#include <utility>

namespace sinc {
namespace conferencia {

namespace {

// One name serves both the block and the single rows: it is released before it is set again. A
// lock conflict leaves it set, and the rollback of the whole unit ends it.
const QString kSavepoint = QStringLiteral("SINC_CONFERE");

// A change file holds one "COLUMN=value" line per column, so a line break inside a value would
// split it in two.
bool temQuebraDeLinha(const std::vector<QString> &valores)
{
    for (const QString &v : valores)
        if (v.contains(QLatin1Char('\n')) || v.contains(QLatin1Char('\r')))
            return true;
    return false;
}

} // namespace

// The configuration, connection, definition and columns are held by reference and must outlive
// this object. A batch size below 1 becomes 1, which sends each direct operation at once. The
// three statements get their SQL only when the first direct row arrives.
Reparo::Reparo(const Config &config, db::Connection &pdv, const Definicao &d, const Colunas &c, QString pastaDaFila,
               QString filaImpedida, QString nomeDoPdv, int linhasPorLote)
    : m_config(config), m_pdv(pdv), m_def(d), m_col(c), m_pasta(std::move(pastaDaFila)),
      m_filaImpedida(std::move(filaImpedida)), m_nomeDoPdv(std::move(nomeDoPdv)), m_lote(std::max(1, linhasPorLote)),
      m_apaga(pdv), m_altera(pdv), m_insere(pdv)
{
    // A change file names its table and one key column within fixed slots.
    m_tabelaPelaFila = d.chave.size() == 1 && d.tabela.size() <= 24 && d.chave.first().size() <= 19
                       && fila::identificadorValido(d.tabela) && fila::identificadorValido(d.chave.first());
    m_correcao.pasta = m_pasta;
}

Reparo::~Reparo()
{
    // Reached without termina() when, for example, an interruption passes through; nothing half
    // done may stay on the PDV or in the queue.
    if (!m_terminado)
        desfaz(QString());
}

// How a row is repaired: through the queue when its file can carry it,
// straight into the PDV otherwise.
Reparo::Meio Reparo::meio(const Linha &l, bool comValores) const
{
    // The row's own limits are tested before the state of the queue, so a row that has to go
    // direct is repaired even while the queue is barred. Only a row that a file could carry ends
    // as Nenhum.
    if (!m_tabelaPelaFila)
        return Meio::Direto;
    // m_col.chave holds positions in the row's values, not names. The first is the only one here,
    // since tables with several key columns have already returned.
    const int k = m_col.chave.front();
    const QString &chave = l.valores[size_t(k)];
    if (l.nulos[size_t(k)] || chave.isEmpty()
        || !fila::nomeArquivoValido(fila::compoeNome(m_def.tabela, QStringLiteral("A"), m_def.chave.first(), chave))
        || (comValores && temQuebraDeLinha(l.valores)))
        return Meio::Direto;
    return m_filaImpedida.isEmpty() ? Meio::Fila : Meio::Nenhum;
}

void Reparo::arquivo(const QString &tipo, const Linha &l, bool comValores)
{
    const int k = m_col.chave.front();
    const QString nome = fila::compoeNome(m_def.tabela, tipo, m_def.chave.first(), l.valores[size_t(k)]);
    QStringList linhas;
    // A delete file stays without lines: its name alone says which row goes. A null gives
    // "COLUMN=" with nothing after it.
    if (comValores)
        for (size_t i = 0; i < size_t(m_col.nomes.size()); ++i)
            linhas << m_col.nomes[qsizetype(i)] + QLatin1Char('=') + (l.nulos[i] ? QString() : l.valores[i]);
    // The folder is made with the first file only, so a repair without files leaves no empty
    // folder behind.
    if (m_arquivos.isEmpty() && !QDir().mkpath(m_pasta))
        throw db::Error(QStringLiteral("Não foi possível criar a pasta \"%1\"").arg(m_pasta));
    const QString caminho = m_pasta + QLatin1Char('/') + nome;
    fila::gravaArquivo(caminho, linhas);
    // The path is kept so that desfaz() can remove the file; the counts rise only after the write
    // has succeeded.
    m_arquivos << caminho;
    if (comValores)
        ++m_correcao.alteracoes;
    else
        ++m_correcao.exclusoes;
}

template <typename Passo>
void Reparo::tenta(Passo passo)
{
    // After a failure nothing more is tried, or rows would be written that no longer belong to a
    // repair.
    if (m_falhou)
        return;
    try {
        passo();
    } catch (const sinais::Interrompido &) {
        // An interruption is not a failed repair: it goes on to the caller with no error recorded,
        // and the destructor does the undoing.
        throw;
    } catch (const std::exception &e) {
        QString motivo = textoDoErro(e);
        // The reason becomes part of a single report line.
        motivo.replace(QLatin1Char('\n'), QLatin1Char(' '));
        const auto *d = dynamic_cast<const db::Error *>(&e);
        if (d && d->isLockConflict())
            motivo = QStringLiteral("A TABELA %1 ESTÁ EM USO NO %2 (UM REGISTRO DELA ESTÁ SENDO ALTERADO NO CAIXA). "
                                    "A CORREÇÃO FOI DESFEITA; TENTE DE NOVO QUANDO O CAIXA O LIBERAR. (%3)")
                         .arg(m_def.tabela, m_nomeDoPdv, motivo);
        // desfaz() resets the whole result before storing the reason, so this text is all that
        // remains of the repair, apart from the folder and the rows left aside.
        desfaz(motivo);
        m_falhou = true;
    }
}

void Reparo::faltando(const Linha &origem) { repara(origem, Acao::Insere); }
void Reparo::diferente(const Linha &origem) { repara(origem, Acao::Altera); }
void Reparo::sobrando(const Linha &pdv) { repara(pdv, Acao::Apaga); }

void Reparo::repara(const Linha &l, Acao acao)
{
    const bool comValores = acao != Acao::Apaga;
    tenta([&] {
        switch (meio(l, comValores)) {
        case Meio::Fila: arquivo(comValores ? QStringLiteral("A") : QStringLiteral("D"), l, comValores); return;
        // The values are copied, because the operation may wait for its batch long after the
        // caller's row has moved on.
        case Meio::Direto: direto({acao, l.valores, l.nulos}); return;
        // This records the reason without failing: later rows of the table that go direct are
        // still repaired.
        case Meio::Nenhum: m_correcao.erro = m_filaImpedida; return;
        }
    });
}

// Builds the statements once per repair. With key LOJA, COD and the further column NOME, the
// condition is "X.LOJA = :LOJA AND X.COD = :COD" and the update sets only "NOME = :NOME".
void Reparo::preparaDireto()
{
    QStringList condicao, colunas, params, atribuicoes;
    for (const QString &k : m_def.chave)
        condicao << QStringLiteral("X.") + k + QStringLiteral(" = :") + k;
    for (const QString &c : m_col.nomes) {
        colunas << c;
        params << QLatin1Char(':') + c;
        if (!m_def.chave.contains(c, Qt::CaseInsensitive))
            atribuicoes << c + QStringLiteral(" = :") + c;
    }
    m_ondeChave = condicao.join(QStringLiteral(" AND "));
    const QString &onde = m_ondeChave;
    // An extra row that other PDV rows reference (the point-of-sale
    // program's sales) stays, whatever the foreign key's delete rule.
    m_referencias.read(m_pdv);
    m_referenciada = m_referencias.referencedCondition(m_def.tabela, QStringLiteral("X"));
    // The condition stands in the DELETE too, so the server spares a referenced row even if the
    // check made beforehand did not see the reference.
    m_apaga.setSql({QStringLiteral("DELETE FROM ") + m_def.tabela + QStringLiteral(" X WHERE ") + onde
                    + (m_referenciada.isEmpty() ? QString() : QStringLiteral(" AND NOT (%1)").arg(m_referenciada))});
    // When all columns belong to the key there is nothing to set. The UPDATE gets no SQL and
    // m_colunasDoAltera stays empty, which enviaAlteradas() tests.
    if (!atribuicoes.isEmpty())
        m_altera.setSql({QStringLiteral("UPDATE %1 X SET %2 WHERE %3")
                             .arg(m_def.tabela, atribuicoes.join(QStringLiteral(", ")), onde)});
    m_insere.setSql({QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                         .arg(m_def.tabela, colunas.join(QStringLiteral(", ")), params.join(QStringLiteral(", ")))});
    // The indexes are looked up once, not for each row. They follow the order of m_def.chave, and
    // preencheChave() pairs them by position with m_col.chave, so both lists must keep the same
    // order.
    for (const QString &k : m_def.chave) {
        m_chaveDoApaga.push_back(m_apaga.paramIndex(k));
        if (!atribuicoes.isEmpty())
            m_chaveDoAltera.push_back(m_altera.paramIndex(k));
    }
    for (int i = 0; i < m_col.nomes.size(); ++i) {
        m_colunasDoInsere.emplace_back(m_insere.paramIndex(m_col.nomes[i]), i);
        if (!atribuicoes.isEmpty() && !m_def.chave.contains(m_col.nomes[i], Qt::CaseInsensitive))
            m_colunasDoAltera.emplace_back(m_altera.paramIndex(m_col.nomes[i]), i);
    }
}

void Reparo::direto(Operacao op)
{
    // Opened with the first direct row, so a repair made only of files starts no unit of work. It
    // stays open across batches until termina() commits.
    if (!m_unidade) {
        // A row held on the PDV (a sale in progress) is waited for as a
        // load waits for it, never without end.
        m_unidade.emplace(m_pdv, m_config.lockTimeoutCargaMs);
        m_correcao.direto = true;
        preparaDireto();
    }
    m_pendentes.push_back(std::move(op));
    if (int(m_pendentes.size()) >= m_lote)
        envia();
}

// Fills the key parameters of one row of the array; linha counts from 0 within the batch.
void Reparo::preencheChave(db::Query &q, const std::vector<int> &params, const Operacao &op, int linha)
{
    for (size_t k = 0; k < params.size(); ++k) {
        const size_t i = size_t(m_col.chave[k]);
        db::Param p = q.paramAt(params[k], linha);
        if (op.nulos[i])
            p.clear();
        else
            p.setAsString(op.valores[i]);
    }
}

void Reparo::preencheColunas(db::Query &q, const std::vector<std::pair<int, int>> &params, const Operacao &op,
                             int linha)
{
    // Each pair joins a parameter to a position in the row's values. A null is cleared and not set
    // as text, which keeps it apart from an empty string.
    for (const auto &[param, i] : params) {
        db::Param p = q.paramAt(param, linha);
        if (op.nulos[size_t(i)])
            p.clear();
        else
            p.setAsString(op.valores[size_t(i)]);
    }
}

// The pending rows: the extra ones deleted (but those other rows
// reference), the differing ones changed in place, the missing ones
// inserted under a savepoint; a block the PDV refuses goes again row by
// row, and the rows it refuses are left out and counted.
void Reparo::envia()
{
    if (m_pendentes.empty())
        return;
    // These point into m_pendentes, which must not grow or shrink until all three groups have been
    // sent.
    std::vector<const Operacao *> apagar, alterar, inserir;
    for (const Operacao &op : m_pendentes)
        (op.acao == Acao::Apaga ? apagar : op.acao == Acao::Altera ? alterar : inserir).push_back(&op);
    // Extra rows go first, so that a unique value one of them holds is free before a changed or
    // new row of the batch needs it.
    enviaApagadas(apagar);
    enviaAlteradas(alterar);
    enviaInseridas(inserir);
    m_pendentes.clear();
}

void Reparo::enviaApagadas(const std::vector<const Operacao *> &ops)
{
    if (ops.empty())
        return;
    std::vector<const Operacao *> livres;
    for (const Operacao *op : ops) {
        QStringList referenciam;
        // With no condition no table references this one, and the query per row is saved.
        if (!m_referenciada.isEmpty()) {
            referenciam = m_referencias.tablesReferencingRow(
                m_pdv, m_def.tabela, QStringLiteral("X"), m_ondeChave, [&](db::Query &q) {
                    for (int k = 0; k < m_def.chave.size(); ++k) {
                        const size_t i = size_t(m_col.chave[size_t(k)]);
                        db::Param p = q.param(m_def.chave[k]);
                        if (op->nulos[i])
                            p.clear();
                        else
                            p.setAsString(op->valores[i]);
                    }
                });
        }
        if (referenciam.isEmpty()) {
            livres.push_back(op);
            continue;
        }
        // Only the first row kept is described, with the tables that hold it; the others are just
        // counted.
        if (m_correcao.mantidas++ == 0) {
            Linha l;
            l.valores = op->valores;
            l.nulos = op->nulos;
            m_correcao.primeiraMantida = l.textoDaChave(m_col) + QStringLiteral(": ") + referenciam.join(QStringLiteral(", "));
        }
    }
    // All rows may have been kept, and then there is nothing to execute.
    if (livres.empty())
        return;
    m_apaga.setArraySize(int(livres.size()));
    for (size_t i = 0; i < livres.size(); ++i)
        preencheChave(m_apaga, m_chaveDoApaga, *livres[i], int(i));
    m_apaga.execute(int(livres.size()));
    m_correcao.apagadas += int(livres.size());
}

void Reparo::enviaAlteradas(const std::vector<const Operacao *> &ops)
{
    if (ops.empty() || m_colunasDoAltera.empty())
        return;   // a row of key columns only cannot differ but by its key
    // No savepoint here, unlike the inserts: an update the PDV refuses reaches tenta() and undoes
    // the whole repair.
    m_altera.setArraySize(int(ops.size()));
    for (size_t i = 0; i < ops.size(); ++i) {
        preencheChave(m_altera, m_chaveDoAltera, *ops[i], int(i));
        preencheColunas(m_altera, m_colunasDoAltera, *ops[i], int(i));
    }
    m_altera.execute(int(ops.size()));
    m_correcao.alteradas += int(ops.size());
}

void Reparo::enviaInseridas(const std::vector<const Operacao *> &inserir)
{
    if (inserir.empty())
        return;
    m_insere.setArraySize(int(inserir.size()));
    for (size_t i = 0; i < inserir.size(); ++i)
        preencheColunas(m_insere, m_colunasDoInsere, *inserir[i], int(i));
    // Lets a refused block be undone alone, keeping the deletions, the updates and the earlier
    // batches of the same unit.
    m_pdv.savepoint(kSavepoint);
    bool recusado = false;
    try {
        m_insere.execute(int(inserir.size()));
    } catch (const db::Error &e) {
        // A row in use is no refusal of the data; trying row by row would only wait again. It goes
        // up to tenta(), which takes everything back.
        if (e.isLockConflict())
            throw;
        recusado = true;
    }
    if (!recusado) {
        m_pdv.releaseSavepoint(kSavepoint);
        m_correcao.inseridas += int(inserir.size());
        return;
    }
    // Clears whatever the block had inserted before the rows are tried singly. With 200 rows and
    // one bad one, 199 end in inseridas and one in recusadas.
    m_pdv.rollbackToSavepoint(kSavepoint);
    m_pdv.releaseSavepoint(kSavepoint);
    m_insere.setArraySize(1);
    for (const Operacao *op : inserir) {
        preencheColunas(m_insere, m_colunasDoInsere, *op, 0);
        m_pdv.savepoint(kSavepoint);
        try {
            m_insere.execute(1);
            ++m_correcao.inseridas;
        } catch (const db::Error &e) {
            if (e.isLockConflict())
                throw;
            m_pdv.rollbackToSavepoint(kSavepoint);
            if (m_correcao.recusadas++ == 0) {
                Linha l;
                l.valores = op->valores;
                l.nulos = op->nulos;
                QString motivo = e.message();
                motivo.replace(QLatin1Char('\n'), QLatin1Char(' '));
                m_correcao.primeiraRecusa = l.textoDaChave(m_col) + QStringLiteral(": ") + motivo;
            }
        }
        // Released after success and after refusal alike, since the next row sets the same name
        // again.
        m_pdv.releaseSavepoint(kSavepoint);
    }
}

void Reparo::termina()
{
    // The commit runs inside tenta() as well, so if it fails the files already written are removed
    // too. After an earlier failure this does nothing.
    tenta([&] {
        envia();
        if (m_unidade)
            m_unidade->commit();
    });
    // Set only after the commit; an interruption skips this line, and the destructor still undoes
    // the work.
    m_terminado = true;
}

void Reparo::desfaz(const QString &motivo) noexcept
{
    // Set first, so that the destructor does not undo a second time and wipe the reason.
    m_terminado = true;
    m_pendentes.clear();
    if (m_unidade && !m_unidade->finished()) {
        try {
            m_unidade->rollback();
        } catch (const std::exception &) {
            // a connection that failed has nothing left to roll back
        }
    }
    for (const QString &c : std::as_const(m_arquivos))
        QFile::remove(c);
    m_arquivos.clear();
    // The counts go back to zero because the work is undone. deixadas survives: those rows were
    // never repaired, so undoing changes nothing about them.
    const QString pasta = m_correcao.pasta;
    const int deixadas = m_correcao.deixadas;
    m_correcao = {};
    m_correcao.pasta = pasta;
    m_correcao.deixadas = deixadas;
    m_correcao.erro = motivo;
}

} // namespace conferencia
} // namespace sinc
