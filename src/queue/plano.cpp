/*
 * Builds the Firebird EXECUTE BLOCK texts that put a change into a PDV's database, and decides
 * which form a change takes. A key is first judged fit or unfit to travel as a parameter, and that
 * answer selects the form of a replacement. The single block and the group block share one body of
 * statements, while a deletion has a shorter block of its own. Nothing is executed and no state is
 * kept here: the texts depend on the arguments alone. In the row a block returns, FEITO is 0 when
 * references forbid the change, 1 when it went through and 2 when a row was inserted.
 */
#include "queue/plano.h"

namespace sinc::fila {

namespace {

// Refuses an empty text, a sign or a space. Eighteen digits is the longest length that fits a
// signed 64-bit integer whatever the digits; nineteen can exceed 9223372036854775807. So "0042"
// passes and "-1" does not.
bool soDigitos(const QString &s)
{
    if (s.isEmpty() || s.size() > 18)
        return false;
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// Quotes an SQL identifier, doubling the quotes inside it: A"B becomes "A""B". A quoted name is
// case-sensitive in Firebird, hence the toUpper() callers apply to table and key column names; the
// names in `colunas` are used exactly as given.
QString aspas(const QString &nome)
{
    QString q = nome;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

} // namespace

// The column type and the form of the literal must agree. With code 42, an integer column accepts
// the literal 42 but not '42'; a text column needs the quoted form and a code no longer than the
// column, counted in UTF-16 units. In other cases the key has to stay a literal in the statement.
bool chaveComoParametro(const ColunaChave &coluna, const QString &codigo, const QString &literal)
{
    const bool textoLiteral = literal.startsWith(QLatin1Char('\''));
    return (coluna.inteiro && !textoLiteral && soDigitos(codigo))
           || (coluna.texto && textoLiteral && codigo.size() <= coluna.caracteres);
}

// chaveParametro matters only to a replacement. A deletion is Apaga either way, since
// blocoDaExclusao accepts a literal key as well.
Forma formaDaMudanca(bool substitui, bool chaveParametro)
{
    if (!substitui)
        return Forma::Apaga;
    return chaveParametro ? Forma::Bloco : Forma::Comandos;
}

namespace {

// Doubles as a marker: a `chave` equal to this text makes the block declare a CHAVE parameter, and
// any other text is pasted into the SQL as it stands.
const QString kChave = QStringLiteral(":CHAVE");

// The block's header: its parameters, its outputs and its variables.
QStringList cabecaDoBloco(const QStringList &parametros, bool variaveis)
{
    QStringList texto{(parametros.isEmpty() ? QStringLiteral("EXECUTE BLOCK")
                                            : QStringLiteral("EXECUTE BLOCK (") + parametros.join(QStringLiteral(", "))
                                                  + QLatin1Char(')')),
                      QStringLiteral("RETURNS (FEITO SMALLINT, APAGADAS INTEGER)"), QStringLiteral("AS")};
    // ALVO and DK hold an RDB$DB_KEY, eight raw bytes for a table row; OCTETS keeps them from
    // being treated as characters.
    if (variaveis)
        texto << QStringLiteral("DECLARE ALVO CHAR(8) CHARACTER SET OCTETS;")
              << QStringLiteral("DECLARE DK CHAR(8) CHARACTER SET OCTETS;") << QStringLiteral("DECLARE REF SMALLINT;")
              << QStringLiteral("DECLARE OUTRAS INTEGER = 0;");
    texto << QStringLiteral("BEGIN") << QStringLiteral("FEITO = 1;") << QStringLiteral("APAGADAS = 0;");
    return texto;
}

// TYPE OF COLUMN gives the parameter the key column's own type, so the comparison needs no
// conversion. A literal key yields an empty text, which must not enter the parameter list.
QString parametroDaChave(const QString &t, const QString &campo, const QString &chave)
{
    return chave == kChave ? QStringLiteral("CHAVE TYPE OF COLUMN ") + t + QLatin1Char('.') + aspas(campo.toUpper())
                                 + QStringLiteral(" = :CHAVE")
                           : QString();
}

} // namespace

namespace {

// The statements of a change, between the block's BEGIN and its SUSPEND:
// `chave` the key (":CHAVE", a literal, or a group's parameter),
// `codBarras` the name of the bar-code parameter, `valores` those of the
// row's columns. The lines an error may name are counted from `b.texto`'s
// size.
void corpoDaMudanca(Bloco &b, const QString &t, const QString &campo, const QString &chave, bool produtos,
                    const QString &codBarras, const QStringList &colunas, const QStringList &valores,
                    const QString &referenciada)
{
    // The key condition names the row X, and `referenciada` is placed in the same queries, so it
    // too must be a condition written on X.
    const QString k = QStringLiteral("X.") + aspas(campo.toUpper()) + QStringLiteral(" = ") + chave;
    QStringList nomes, atribuicoes;
    for (int i = 0; i < colunas.size(); ++i) {
        const QString c = aspas(colunas.at(i));
        nomes << c;
        atribuicoes << c + QStringLiteral(" = ") + valores.at(i);
    }
    const bool temReferencia = !referenciada.isEmpty();
    if (produtos) {
        // A row already holding the bar code takes precedence over the rows of the key. No match
        // leaves ALVO null, and two matches raise an error. ALVO later serves as a row key of `t`,
        // so `produtos` belongs only with CAD_PRODUTOS.
        b.texto << QStringLiteral("SELECT RDB$DB_KEY FROM \"CAD_PRODUTOS\" WHERE \"COD_BARRAS\" = ") + codBarras
                       + QStringLiteral(" INTO :ALVO;");
        b.linhaCodBarras = int(b.texto.size());
    }
    // The rows of the key: the first becomes the change's row when no row
    // holds the bar code. Referenced rows come first, to be the one kept;
    // for a product, last, since the one kept may take a new bar code.
    b.texto << QStringLiteral("FOR SELECT X.RDB$DB_KEY, ")
                   + (temReferencia ? QStringLiteral("IIF(") + referenciada + QStringLiteral(", 1, 0)") : QStringLiteral("0"))
                   + QStringLiteral(" FROM ") + t + QStringLiteral(" X WHERE ") + k
                   + (temReferencia ? (produtos ? QStringLiteral(" ORDER BY 2, 1") : QStringLiteral(" ORDER BY 2 DESC, 1"))
                                    : QString())
                   + QStringLiteral(" INTO :DK, :REF DO");
    // Example outside products: three rows of the key, one referenced. It sorts first and becomes
    // ALVO, the other two make OUTRAS 2, and FEITO stays 1. A second referenced row would set
    // FEITO to 0, because it could be neither kept nor deleted.
    b.texto << QStringLiteral("BEGIN") << QStringLiteral("IF (ALVO IS NULL) THEN");
    b.texto << QStringLiteral("BEGIN") << QStringLiteral("ALVO = DK;");
    if (produtos)
        b.texto << QStringLiteral("IF (REF = 1) THEN FEITO = 0;");   // its bar code would change under its references
    b.texto << QStringLiteral("END") << QStringLiteral("ELSE IF (DK <> ALVO) THEN")
            << QStringLiteral("BEGIN") << QStringLiteral("OUTRAS = OUTRAS + 1;")
            << QStringLiteral("IF (REF = 1) THEN FEITO = 0;") << QStringLiteral("END") << QStringLiteral("END");
    // All writing sits inside this test, so a refused change leaves the table untouched and still
    // returns its row with FEITO 0.
    b.texto << QStringLiteral("IF (FEITO = 1) THEN") << QStringLiteral("BEGIN");
    // The extra rows of the key (read again only when there are any: a key
    // without an index is a whole scan).
    b.texto << QStringLiteral("IF (OUTRAS > 0) THEN") << QStringLiteral("BEGIN");
    // The reference test is repeated so that a row referenced since the loop read it is left in
    // place.
    b.texto << QStringLiteral("DELETE FROM ") + t + QStringLiteral(" X WHERE ") + k
                   + QStringLiteral(" AND X.RDB$DB_KEY <> :ALVO")
                   + (temReferencia ? QStringLiteral(" AND NOT (") + referenciada + QLatin1Char(')') : QString())
                   + QLatin1Char(';');
    // ROW_COUNT speaks of the latest statement, so it must be read before the INSERT or UPDATE
    // below replaces it.
    b.texto << QStringLiteral("APAGADAS = ROW_COUNT;") << QStringLiteral("END");
    b.texto << QStringLiteral("IF (ALVO IS NULL) THEN") << QStringLiteral("BEGIN");
    // Without columns, an empty list in parentheses would not be valid SQL, hence DEFAULT VALUES.
    b.texto << (nomes.isEmpty() ? QStringLiteral("INSERT INTO ") + t + QStringLiteral(" DEFAULT VALUES;")
                                : QStringLiteral("INSERT INTO ") + t + QStringLiteral(" (") + nomes.join(QStringLiteral(", "))
                                      + QStringLiteral(") VALUES (") + valores.join(QStringLiteral(", ")) + QStringLiteral(");"));
    b.linhaInsert = int(b.texto.size());
    b.texto << QStringLiteral("FEITO = 2;") << QStringLiteral("END");
    // With no columns there is nothing to SET: an existing row stays as it is, and linhaGrava
    // keeps its initial value.
    if (!atribuicoes.isEmpty()) {
        b.texto << QStringLiteral("ELSE") << QStringLiteral("UPDATE ") + t + QStringLiteral(" SET ")
                                                 + atribuicoes.join(QStringLiteral(", "))
                                                 + QStringLiteral(" WHERE RDB$DB_KEY = :ALVO;");
        b.linhaGrava = int(b.texto.size());
    }
    b.texto << QStringLiteral("END");
}

QString parametroDaColuna(const QString &nome, const QString &t, const QString &coluna)
{
    return nome + QStringLiteral(" TYPE OF COLUMN ") + t + QLatin1Char('.') + aspas(coluna) + QStringLiteral(" = :") + nome;
}

} // namespace

// Parameters are declared in the order key (if not a literal), bar code (products only), then C0,
// C1 and so on by position in `colunas`.
Bloco blocoDaMudanca(const QString &tabela, const QString &campo, const QString &chave, bool produtos,
                     const QStringList &colunas, const QString &referenciada)
{
    const QString t = aspas(tabela.toUpper());
    QStringList parametros, valores;
    if (chave == kChave)
        parametros << parametroDaChave(t, campo, chave);
    if (produtos)
        parametros << QStringLiteral("COD_BARRAS TYPE OF COLUMN CAD_PRODUTOS.COD_BARRAS = :COD_BARRAS");
    for (int i = 0; i < colunas.size(); ++i) {
        parametros << parametroDaColuna(QStringLiteral("C%1").arg(i), t, colunas.at(i));
        valores << QStringLiteral(":C%1").arg(i);
    }
    Bloco b;
    b.texto = cabecaDoBloco(parametros, true);
    corpoDaMudanca(b, t, campo, chave, produtos, QStringLiteral(":COD_BARRAS"), colunas, valores, referenciada);
    // SUSPEND is what hands the output row to the caller; without it the block would return no
    // row.
    b.texto << QStringLiteral("SUSPEND;") << QStringLiteral("END");
    return b;
}

// The underscore keeps names apart: file 1, column 12 is C1_12, while file 11, column 2 is C11_2.
// `coluna` is ignored for the key and the bar code.
QString nomeNoGrupo(Papel papel, int arquivo, int coluna)
{
    switch (papel) {
    case Papel::Chave: return QStringLiteral("K%1").arg(arquivo);
    case Papel::CodBarras: return QStringLiteral("B%1").arg(arquivo);
    case Papel::Coluna: break;
    }
    return QStringLiteral("C%1_%2").arg(arquivo).arg(coluna);
}

// Writes room for `arquivos` files of one table with the same columns, while parameter N says how
// many are really present: with room for 8 and N = 3, sections 0 to 2 run. Keys are always
// parameters here.
QStringList blocoDoGrupo(const QString &tabela, const QString &campo, bool produtos, const QStringList &colunas,
                         const QString &referenciada, int arquivos)
{
    const QString t = aspas(tabela.toUpper());
    QStringList parametros{QStringLiteral("N INTEGER = :N")}, saidas{QStringLiteral("FEITAS INTEGER"), QStringLiteral("ERRO INTEGER")};
    QStringList corpo;
    for (int j = 0; j < arquivos; ++j) {
        const QString chave = nomeNoGrupo(Papel::Chave, j);
        parametros << parametroDaColuna(chave, t, campo.toUpper());
        const QString codBarras = nomeNoGrupo(Papel::CodBarras, j);
        if (produtos)
            parametros << codBarras + QStringLiteral(" TYPE OF COLUMN CAD_PRODUTOS.COD_BARRAS = :") + codBarras;
        QStringList valores;
        for (int i = 0; i < colunas.size(); ++i) {
            const QString c = nomeNoGrupo(Papel::Coluna, j, i);
            parametros << parametroDaColuna(c, t, colunas.at(i));
            valores << QLatin1Char(':') + c;
        }
        saidas << QStringLiteral("F%1 SMALLINT").arg(j) << QStringLiteral("A%1 INTEGER").arg(j);
        // Each file in a section of its own, run only while the ones before
        // it went in: one that fails undoes only its own statements (the
        // section's savepoint) and says which it was and why.
        Bloco secao;
        // The variables are shared by all sections and must be reset: a SELECT INTO that finds
        // nothing leaves ALVO unchanged, so the previous file's row would otherwise be
        // overwritten.
        secao.texto << QStringLiteral("IF (N > %1 AND ERRO = 0) THEN").arg(j) << QStringLiteral("BEGIN")
                    << QStringLiteral("ALVO = NULL;") << QStringLiteral("OUTRAS = 0;") << QStringLiteral("FEITO = 1;")
                    << QStringLiteral("APAGADAS = 0;");
        corpoDaMudanca(secao, t, campo, QLatin1Char(':') + chave, produtos, QLatin1Char(':') + codBarras, colunas, valores,
                       referenciada);
        // FEITAS counts finished sections, so after an error it is also the index of the failed
        // file: if file 2 fails, FEITAS is 2. A file refused with FEITO 0 is no error and the next
        // one still runs. The -1 keeps ERRO nonzero when there is no GDSCODE, or later sections
        // would run.
        secao.texto << QStringLiteral("F%1 = FEITO;").arg(j) << QStringLiteral("A%1 = APAGADAS;").arg(j)
                    << QStringLiteral("FEITAS = %1;").arg(j + 1) << QStringLiteral("WHEN ANY DO")
                    << QStringLiteral("ERRO = IIF(GDSCODE = 0, -1, GDSCODE);") << QStringLiteral("END");
        // Only the text is carried over; the line numbers noted in `secao` count from the
        // section's start, not the block's.
        corpo << secao.texto;
    }
    // Unlike in the single block, FEITO and APAGADAS are working variables here, copied by each
    // section to its own F and A outputs.
    QStringList texto{QStringLiteral("EXECUTE BLOCK (") + parametros.join(QStringLiteral(", ")) + QLatin1Char(')'),
                      QStringLiteral("RETURNS (") + saidas.join(QStringLiteral(", ")) + QLatin1Char(')'), QStringLiteral("AS"),
                      QStringLiteral("DECLARE ALVO CHAR(8) CHARACTER SET OCTETS;"),
                      QStringLiteral("DECLARE DK CHAR(8) CHARACTER SET OCTETS;"), QStringLiteral("DECLARE REF SMALLINT;"),
                      QStringLiteral("DECLARE OUTRAS INTEGER = 0;"), QStringLiteral("DECLARE FEITO SMALLINT;"),
                      QStringLiteral("DECLARE APAGADAS INTEGER;"), QStringLiteral("BEGIN"), QStringLiteral("FEITAS = 0;"),
                      QStringLiteral("ERRO = 0;")};
    texto << corpo << QStringLiteral("SUSPEND;") << QStringLiteral("END");
    return texto;
}

// One referenced row is enough to refuse the whole deletion, even of the key's other rows. A key
// that matches no row is no refusal: FEITO stays 1 and APAGADAS is 0.
Bloco blocoDaExclusao(const QString &tabela, const QString &campo, const QString &chave, const QString &referenciada)
{
    const QString t = aspas(tabela.toUpper());
    const QString k = QStringLiteral("X.") + aspas(campo.toUpper()) + QStringLiteral(" = ") + chave;
    QStringList parametros;
    if (chave == kChave)
        parametros << parametroDaChave(t, campo, chave);
    Bloco b;
    b.texto = cabecaDoBloco(parametros, false);
    QString apaga = QStringLiteral("DELETE FROM ") + t + QStringLiteral(" X WHERE ") + k;
    if (!referenciada.isEmpty()) {
        b.texto << QStringLiteral("IF (EXISTS (SELECT 1 FROM ") + t + QStringLiteral(" X WHERE ") + k
                       + QStringLiteral(" AND (") + referenciada + QStringLiteral("))) THEN FEITO = 0;")
                << QStringLiteral("ELSE");
        // A row referenced meanwhile stays all the same.
        apaga += QStringLiteral(" AND NOT (") + referenciada + QLatin1Char(')');
    }
    b.texto << QStringLiteral("BEGIN") << apaga + QLatin1Char(';') << QStringLiteral("APAGADAS = ROW_COUNT;")
            << QStringLiteral("END");
    b.linhaGrava = int(b.texto.size()) - 2;
    b.texto << QStringLiteral("SUSPEND;") << QStringLiteral("END");
    return b;
}

} // namespace sinc::fila
