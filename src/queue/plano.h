// How a change goes to the PDV: the statements the applier plans for a
// change file, from what the PDV says about its key column. No database here:
// the applier asks the PDV and runs what these functions decide.
#pragma once

#include <QString>
#include <QStringList>

namespace sinc::fila {

// What the PDV's catalogue says about a table and its key column.
struct ColunaChave {
    bool temTabela = false, temCampo = false;
    bool texto = false;     // CHAR or VARCHAR
    bool inteiro = false;   // SMALLINT, INTEGER or BIGINT without a scale
    int caracteres = 0;     // length of a text column
};

// The key goes as a parameter of a statement prepared once where the
// parameter compares exactly as the literal does: digits (at most 18) into
// an integer column, a quoted text that fits a text column. Otherwise the
// literal is written into the statement.
bool chaveComoParametro(const ColunaChave &coluna, const QString &codigo, const QString &literal);

// The statements of a change:
//   Bloco     a type "A" file whose key is a parameter: one EXECUTE BLOCK
//             (key delete, the bar-code delete for CAD_PRODUTOS, the new
//             row), which joins the open batch of files;
//   Apaga     a file of another type: its key delete, in the batch too;
//   Comandos  a type "A" file whose key is a literal: the key delete, the
//             bar-code delete and the new row one by one, in a unit of work
//             of its own (the batch is committed first).
enum class Forma { Bloco, Apaga, Comandos };
Forma formaDaMudanca(bool substitui, bool chaveParametro);

// The EXECUTE BLOCK of a type "A" file: parameters CHAVE, COD_BARRAS (for
// CAD_PRODUTOS) and C0, C1... typed as the row's columns they go to. A
// server error inside it names its line: linhaCodBarras and linhaInsert are
// the lines of the bar-code delete (0 when there is none) and of the insert.
struct Bloco {
    QStringList texto;
    int linhaCodBarras = 0;
    int linhaInsert = 0;
};
Bloco blocoDaMudanca(const QString &tabela, const QString &campo, bool produtos, const QStringList &colunas);

// The bar-code delete that goes before a product's new row.
extern const QString kApagaCodBarras;

} // namespace sinc::fila
