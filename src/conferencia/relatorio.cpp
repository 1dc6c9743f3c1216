/*
 * Turns a finished Resultado into text lines for a person or a JSON object for a program. The text
 * is built from the inside out: the examples of one kind feed the table's line, and the lines
 * about its repair follow below it. The JSON builder walks the same tables on its own. Both only
 * read the result and keep no state. Repair details depend on r.corrige; the text also leaves them
 * out for a table that ended in an error, while the JSON keeps them.
 */
#include "conferencia/relatorio.h"

#include <QJsonArray>

namespace sinc {
namespace conferencia {

namespace {

// Joins the examples of one kind in their stored order, adding the columns in brackets where an
// example has some: "diferentes 7 [NOME, PRECO], 9". With no example of that kind the result is
// empty, which lets the caller drop the kind altogether.
QString exemplosDoTipo(const ResultadoDaTabela &t, const QString &tipo)
{
    QStringList partes;
    for (const Exemplo &e : t.exemplos)
        if (e.tipo == tipo)
            partes << (e.colunas.isEmpty() ? e.chave
                                           : e.chave + QStringLiteral(" [") + e.colunas.join(QStringLiteral(", "))
                                                 + QLatin1Char(']'));
    return partes.isEmpty() ? QString() : tipo + QLatin1Char(' ') + partes.join(QStringLiteral(", "));
}

QString linhaDaTabela(const ResultadoDaTabela &t)
{
    const QString nome = t.tabela + QStringLiteral(" (") + t.carga + QStringLiteral("): ");
    // An error replaces the counts and examples, so zeros in a table that failed are not read as
    // "no difference".
    if (!t.erro.isEmpty())
        return nome + QStringLiteral("ERRO: ") + t.erro;
    QString linha = nome + QStringLiteral("%1 faltando, %2 sobrando, %3 diferentes, %4 na fila")
                               .arg(t.faltando).arg(t.sobrando).arg(t.diferentes).arg(t.naFila);
    QStringList exemplos;
    // These words must equal Exemplo::tipo exactly. An example of another kind would be missing
    // here, though the JSON would still list it.
    for (const QString &tipo : {QStringLiteral("faltando"), QStringLiteral("sobrando"), QStringLiteral("diferentes")}) {
        const QString e = exemplosDoTipo(t, tipo);
        if (!e.isEmpty())
            exemplos << e;
    }
    if (!exemplos.isEmpty())
        linha += QStringLiteral("; exemplos: ") + exemplos.join(QStringLiteral("; "));
    return linha;
}

// Rows of one table can be repaired by different means, so the queue line and the direct line may
// both appear.
QStringList linhasDaCorrecao(const ResultadoDaTabela &t)
{
    const Correcao &c = t.correcao;
    QStringList l;
    // The folder is filled in last: each arg() call scans the text again, and a "%1" inside a path
    // must not be taken for a placeholder.
    if (c.alteracoes + c.exclusoes > 0)
        l << QStringLiteral("  corrigida pela fila do PDV: %1 arquivo(s) de alteração (tipo A) e %2 de exclusão em %3")
                 .arg(c.alteracoes).arg(c.exclusoes).arg(c.pasta);
    // c.direto alone is not enough, since it is set when the unit of work opens, before a row has
    // been counted.
    if (c.direto && c.apagadas + c.alteradas + c.inseridas + c.recusadas + c.mantidas > 0) {
        QString d = QStringLiteral("  corrigida direto no PDV, numa unidade de trabalho: %1 linha(s) apagada(s), %2 "
                                   "alterada(s) no lugar e %3 inserida(s)")
                        .arg(c.apagadas).arg(c.alteradas).arg(c.inseridas);
        if (c.mantidas > 0)
            d += QStringLiteral("; %1 mantida(s) porque outras linhas do PDV a(s) referenciam (primeira: %2)")
                     .arg(c.mantidas).arg(c.primeiraMantida);
        if (c.recusadas > 0)
            d += QStringLiteral("; %1 recusada(s) pelo PDV (primeira: %2)").arg(c.recusadas).arg(c.primeiraRecusa);
        l << d;
    }
    if (c.deixadas > 0)
        l << QStringLiteral("  %1 linha(s) sem correção: chave repetida na retaguarda, o PDV guarda uma só")
                 .arg(c.deixadas);
    // An error is added to whatever is above it. "Nothing to correct" needs a table that differs
    // and has no other line: with deixadas at 1, that line already explains the difference.
    if (!c.erro.isEmpty())
        l << QStringLiteral("  não corrigida: ") + c.erro;
    else if (t.difere() && l.isEmpty())
        l << QStringLiteral("  nada a corrigir");
    return l;
}

} // namespace

QStringList linhasDoResultado(const Resultado &r)
{
    QStringList l;
    l << QStringLiteral("PDV %1 %2 (banco %3)").arg(r.pdv.codigo, r.pdv.nome, r.pdv.caminho());
    for (const ResultadoDaTabela &t : r.tabelas) {
        l << linhaDaTabela(t);
        if (r.corrige && t.erro.isEmpty())
            l << linhasDaCorrecao(t);
    }
    return l;
}

QJsonObject jsonDoResultado(const Resultado &r)
{
    QJsonObject pdv;
    bool numero = false;
    // A code that parses whole as an integer goes out as a number, any other as text: "12" gives
    // 12, "007" gives 7, "A1" stays "A1".
    const qint64 codigo = r.pdv.codigo.toLongLong(&numero);
    pdv[QStringLiteral("codigo")] = numero ? QJsonValue(codigo) : QJsonValue(r.pdv.codigo);
    pdv[QStringLiteral("nome")] = r.pdv.nome;
    QJsonArray tabelas;
    for (const ResultadoDaTabela &t : r.tabelas) {
        QJsonObject o;
        o[QStringLiteral("tabela")] = t.tabela;
        o[QStringLiteral("carga")] = t.carga;
        o[QStringLiteral("faltando")] = t.faltando;
        o[QStringLiteral("sobrando")] = t.sobrando;
        o[QStringLiteral("diferentes")] = t.diferentes;
        o[QStringLiteral("na_fila")] = t.naFila;
        QJsonArray exemplos;
        for (const Exemplo &e : t.exemplos) {
            QJsonObject x;
            x[QStringLiteral("chave")] = e.chave;
            x[QStringLiteral("tipo")] = e.tipo;
            x[QStringLiteral("colunas")] = QJsonArray::fromStringList(e.colunas);
            exemplos.append(x);
        }
        o[QStringLiteral("exemplos")] = exemplos;
        // The key is present in each table, with null for no error, so a reader can test it
        // without looking for an empty text.
        o[QStringLiteral("erro")] = t.erro.isEmpty() ? QJsonValue() : QJsonValue(t.erro);
        if (r.corrige) {
            const Correcao &c = t.correcao;
            QJsonObject x;
            x[QStringLiteral("alteracoes")] = c.alteracoes;
            x[QStringLiteral("exclusoes")] = c.exclusoes;
            x[QStringLiteral("pasta")] = c.pasta;
            x[QStringLiteral("direto")] = c.direto;
            x[QStringLiteral("apagadas")] = c.apagadas;
            x[QStringLiteral("alteradas")] = c.alteradas;
            x[QStringLiteral("mantidas")] = c.mantidas;
            x[QStringLiteral("inseridas")] = c.inseridas;
            x[QStringLiteral("recusadas")] = c.recusadas;
            x[QStringLiteral("deixadas")] = c.deixadas;
            x[QStringLiteral("erro")] = c.erro.isEmpty() ? QJsonValue() : QJsonValue(c.erro);
            o[QStringLiteral("correcao")] = x;
        }
        tabelas.append(o);
    }
    QJsonObject raiz;
    raiz[QStringLiteral("pdv")] = pdv;
    raiz[QStringLiteral("tabelas")] = tabelas;
    return raiz;
}

} // namespace conferencia
} // namespace sinc
