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
//             prepared once per table, key column and set of columns, which
//             joins the open batch of files;
//   Apaga     a file of another type: its key delete (a block that keeps
//             the rows other rows reference, where the PDV has such keys),
//             in the batch too;
//   Comandos  a type "A" file whose key is a literal: the same block with
//             the key written into it, prepared for that file alone.
enum class Forma { Bloco, Apaga, Comandos };
Forma formaDaMudanca(bool substitui, bool chaveParametro);

// What a block did, as it says in its output FEITO.
enum class Feito {
    Mantida = 0,    // nothing: a row it would have to delete or re-key is referenced
    Alterada = 1,   // the row of the key changed in place (or deleted, for a delete)
    Inserida = 2,   // no row held the key: a new one
};

// The EXECUTE BLOCK of a type "A" file. Parameters: CHAVE (unless the key
// is written as a literal), COD_BARRAS (for CAD_PRODUTOS) and C0, C1...
// typed as the row's columns they go to; outputs FEITO and APAGADAS (rows
// of the key beyond the one kept, deleted).
//
// The row of the change is the PDV's row of the key (for CAD_PRODUTOS the
// row that holds the file's bar code, whatever its key: it is brought in
// line), changed in place: the columns the file names get its values, the
// others keep the PDV's. With no such row one is inserted. Of several rows
// holding the key one is kept (one that other rows reference, for a table
// that has such keys) and the others are deleted; a row that other rows
// reference is never deleted, nor is a referenced product given another bar
// code: the block then changes nothing and says FEITO = Mantida.
//
// `chave` is ":CHAVE" or the key's literal; `referenciada` the condition,
// on alias X, that a row of the table is referenced (empty when no foreign
// key points at the table). A server error inside the block names its
// line: linhaCodBarras is the product's bar-code look-up (0 when none),
// linhaGrava and linhaInsert the in-place update and the insert.
struct Bloco {
    QStringList texto;
    int linhaCodBarras = 0;
    int linhaGrava = 0;
    int linhaInsert = 0;
};
Bloco blocoDaMudanca(const QString &tabela, const QString &campo, const QString &chave, bool produtos,
                     const QStringList &colunas, const QString &referenciada);
// Several type "A" files of one shape (table, key column, set of columns)
// in one EXECUTE BLOCK: each file's statements, those of blocoDaMudanca,
// in a section of their own, in the files' order. Parameters N (how many of
// the `arquivos` sections run) and, for file j, the names nomeNoGrupo gives
// (its key, its bar code, its columns); outputs FEITAS (sections that went
// in), ERRO (0, or the server's code of the error that undid section FEITAS,
// -1 for one without a code: the sections after it did not run) and, for
// file j, F<j> and A<j> (FEITO and APAGADAS of blocoDaMudanca), in that
// order.
enum class Papel { Chave, CodBarras, Coluna };
QString nomeNoGrupo(Papel papel, int arquivo, int coluna = 0);
QStringList blocoDoGrupo(const QString &tabela, const QString &campo, bool produtos, const QStringList &colunas,
                         const QString &referenciada, int arquivos);
// The delete of a type "D" file on a table other rows may reference: the
// rows of the key go unless one of them is referenced; then none goes and
// FEITO = Mantida.
Bloco blocoDaExclusao(const QString &tabela, const QString &campo, const QString &chave, const QString &referenciada);

} // namespace sinc::fila
