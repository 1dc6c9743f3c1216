// The repair of one table's difference, row by row as the check finds it:
// through the PDV's queue (a change file of type "A" for a missing or
// differing row, a delete file for an extra one, written atomically as the
// writer writes them), or, for rows a change file cannot carry (a key of
// several columns, a value with a line break), by deleting and inserting
// just those rows on the PDV in one unit of work. Until termina() has
// committed, desfaz() takes all of it back. A repair that fails (a row in
// use on the PDV, a file that cannot be written) is taken back at once and
// said in the result; the check goes on without repairing more.
#pragma once

#include "conferencia/interno.h"
#include "core/config.h"
#include "db/db.h"
#include "db/references.h"

#include <QStringList>
#include <optional>
#include <vector>

namespace sinc::conferencia {

class Reparo {
public:
    // pastaDaFila: the PDV's queue folder; filaImpedida: why the queue
    // cannot take files for this PDV ("" when it can); nomeDoPdv: the PDV
    // and its database as error lines name them.
    Reparo(const Config &config, db::Connection &pdv, const Definicao &d, const Colunas &c, QString pastaDaFila,
           QString filaImpedida, QString nomeDoPdv, int linhasPorLote);
    ~Reparo();
    Reparo(const Reparo &) = delete;
    Reparo &operator=(const Reparo &) = delete;

    void faltando(const Linha &origem);
    void sobrando(const Linha &pdv);
    void diferente(const Linha &origem);
    void deixada() { ++m_correcao.deixadas; }

    // Sends what is pending and commits the direct part.
    void termina();
    bool falhou() const { return m_falhou; }
    // Takes back what was done (files removed, the unit rolled back), with
    // the reason in the result. Never throws.
    void desfaz(const QString &motivo) noexcept;

    const Correcao &correcao() const { return m_correcao; }

private:
    enum class Meio { Fila, Direto, Nenhum };
    Meio meio(const Linha &l, bool comValores) const;
    // What is done to a row straight on the PDV: a missing row inserted, a
    // differing one changed in place (its load columns), an extra one
    // deleted unless other PDV rows reference it. No row is deleted to be
    // written again.
    enum class Acao { Insere, Altera, Apaga };
    // The row through the queue (an "A" file, or a "D" file for an extra
    // row) or straight into the PDV.
    void repara(const Linha &l, Acao acao);
    void arquivo(const QString &tipo, const Linha &l, bool comValores);
    struct Operacao {
        Acao acao = Acao::Insere;
        std::vector<QString> valores;
        std::vector<char> nulos;
    };
    void direto(Operacao op);
    void preparaDireto();
    void envia();
    void enviaApagadas(const std::vector<const Operacao *> &ops);
    void enviaAlteradas(const std::vector<const Operacao *> &ops);
    void enviaInseridas(const std::vector<const Operacao *> &ops);
    void preencheChave(db::Query &q, const std::vector<int> &params, const Operacao &op, int linha);
    void preencheColunas(db::Query &q, const std::vector<std::pair<int, int>> &params, const Operacao &op, int linha);
    // Runs a step of the repair; a failure takes the repair back.
    template <typename Passo>
    void tenta(Passo passo);

    const Config &m_config;
    db::Connection &m_pdv;
    const Definicao &m_def;
    const Colunas &m_col;
    QString m_pasta;
    QString m_filaImpedida;
    QString m_nomeDoPdv;
    bool m_tabelaPelaFila = false;   // its key is one column a change file can name
    int m_lote;
    Correcao m_correcao;
    QStringList m_arquivos;          // files written (taken back by desfaz)
    std::optional<db::UnitOfWork> m_unidade;
    db::Query m_apaga, m_altera, m_insere;
    // Parameters of the statements: the key's (by key column) and the
    // columns' (parameter, index in the row's values).
    std::vector<int> m_chaveDoApaga, m_chaveDoAltera;
    std::vector<std::pair<int, int>> m_colunasDoAltera, m_colunasDoInsere;
    db::References m_referencias;   // the PDV's foreign keys, read with the first direct step
    QString m_referenciada;         // the SQL condition that a row (alias X) is referenced
    QString m_ondeChave;            // "X.K = :K AND ...": the row of a key
    std::vector<Operacao> m_pendentes;
    bool m_terminado = false;
    bool m_falhou = false;
};

} // namespace sinc::conferencia
