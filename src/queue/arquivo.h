// Change files: their names (fixed slots), their lines (column=value), their
// text encoding on disk, and the checks on names that end up in paths or in
// SQL statements.
//
// Name slots, counted from 1:
//   1-25   table name padded with "!" (at least one "!" up to 24 characters)
//   26     type character ("A" replaces the row, anything else deletes it)
//   27     "_"
//   28-47  key column padded with "@"
//   48..   key value, up to the last four characters (the extension)
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace sinc::fila {

struct NomeArquivo {
    QString tipo;     // character at position 26 (empty when the name is shorter)
    QString tabela;   // text before the first "!" of the name
    QString campo;    // text before the first "@" within positions 28-47
    QString codigo;   // positions 48 to length minus 4
};

// Table, type, key column and key value -> file name ("....TXT").
QString compoeNome(const QString &tabela, const QString &tipo, const QString &campo,
                   const QString &codigo);
QString preencheTabela(const QString &tabela);   // padded with "!" to 25
QString preencheCampo(const QString &campo);     // padded with "@" to 20
NomeArquivo leNome(const QString &nome);

// Text before the first occurrence of the marker; empty when the marker is
// missing or opens the text. Case-sensitive.
QString textoAte(const QString &texto, const QString &marcador);

// One line of a change file: column before the first "=", value after it.
// A line without "=" has an empty column and the line minus its first
// character as value.
struct Linha {
    QString campo;
    QString valor;
};
Linha leLinha(const QString &linha);

// Bytes on disk -> lines. A byte-order mark decides (UTF-8, UTF-16 LE/BE);
// without one, valid UTF-8 is UTF-8 and anything else Windows-1252. Lines end
// at CR LF, lone CR or lone LF; a final line ending adds no empty line.
// sinc::Erro when the text holds a NUL (a broken file).
QStringList decodifica(const QByteArray &bytes);
// Lines -> bytes: Windows-1252 without a byte-order mark, CR LF after every
// line; when some character has no Windows-1252 form, UTF-8 with a
// byte-order mark instead, so nothing is lost.
QByteArray codifica(const QStringList &linhas);
bool cabeEm1252(const QString &texto);

// Bytes of a change file. Only a regular file of at most 64 MiB is read
// (a FIFO, a device or a bigger file fails without being read whole);
// db::Error when it cannot be read.
// alteradoMs (when given): its last modification as the open file says, in
// ms since the epoch.
QByteArray leBytes(const QString &caminho, qint64 *alteradoMs = nullptr);
// Does the text end with a line break (CR or LF, in the file's encoding)?
// A change file whose text does not may still be being written.
bool terminaComQuebraDeLinha(const QByteArray &bytes);
// Reads a change file: leBytes, then decodifica.
QStringList leArquivo(const QString &caminho);
// Writes a change file, replacing one of that name only by a complete new
// file (every write and the flush to disk checked). Complete before it gets
// its name, it carries a modification time as far back as the queue ever
// waits for a file to settle (Config::kArquivoParadoMaximoMs), so the queue
// takes it at once. db::Error when it cannot
// be written; the old file is then left as it was.
void gravaArquivo(const QString &caminho, const QStringList &linhas);

// A type "A" file on its way out of the queue waits under a hidden name in
// its folder: "." + its name + this suffix.
extern const QString kSufixoRetirado;
QString nomeRetirado(const QString &caminho);
// Puts a file back under its name unless a newer file took the name meanwhile
// (then the newer one stands for the row and the older one is dropped).
// False when it could do neither.
bool devolve(const QString &retirado, const QString &caminho);

// Can this text be one folder name below the queue root without leaving it
// or being refused by the file system? Empty is valid (the root itself).
// Refused: "/" or "\", "." and "..", <>:"|?* and control characters.
bool nomePastaValido(const QString &nome);
// Can this text be the name of a change file (same characters refused; not
// empty, not "." or "..")?
bool nomeArquivoValido(const QString &nome);

// Table and key-column names as they go into statements: letters, digits
// and "_" only, not empty.
bool identificadorValido(const QString &nome);

// The change-file form of a name, as compoeNome writes it: a table slot (a
// name of letters, digits and "_" padded with "!" to 25), the type
// character, "_", the key-column slot (such a name padded with "@" to 20),
// the key value and ".TXT" (in any case).
bool temFormaDeMudanca(const QString &nome);

// The key as it goes into the delete statement: a plain decimal number
// (optional sign, digits, at most one decimal separator `separador`, not
// starting with "0") goes bare, with the separator written as "."; everything
// else as a text literal with its quotes doubled.
bool chaveNumerica(const QString &codigo, QChar separador);
QString literalChave(const QString &codigo, QChar separador);

} // namespace sinc::fila
