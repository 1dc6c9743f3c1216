#include "queue/plano.h"

namespace sinc::fila {

const QString kApagaCodBarras = QStringLiteral("DELETE FROM CAD_PRODUTOS WHERE COD_BARRAS = :COD_BARRAS");

namespace {

bool soDigitos(const QString &s)
{
    if (s.isEmpty() || s.size() > 18)
        return false;
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

QString aspas(const QString &nome)
{
    QString q = nome;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

} // namespace

bool chaveComoParametro(const ColunaChave &coluna, const QString &codigo, const QString &literal)
{
    const bool textoLiteral = literal.startsWith(QLatin1Char('\''));
    return (coluna.inteiro && !textoLiteral && soDigitos(codigo))
           || (coluna.texto && textoLiteral && codigo.size() <= coluna.caracteres);
}

Forma formaDaMudanca(bool substitui, bool chaveParametro)
{
    if (!substitui)
        return Forma::Apaga;
    return chaveParametro ? Forma::Bloco : Forma::Comandos;
}

Bloco blocoDaMudanca(const QString &tabela, const QString &campo, bool produtos, const QStringList &colunas)
{
    const QString t = aspas(tabela.toUpper());
    QStringList cabeca, nomes, valores;
    cabeca << QStringLiteral("CHAVE TYPE OF COLUMN ") + t + QLatin1Char('.') + aspas(campo.toUpper())
                  + QStringLiteral(" = :CHAVE");
    if (produtos)
        cabeca << QStringLiteral("COD_BARRAS TYPE OF COLUMN CAD_PRODUTOS.COD_BARRAS = :COD_BARRAS");
    for (int k = 0; k < colunas.size(); ++k) {
        const QString c = aspas(colunas.at(k));
        cabeca << QStringLiteral("C%1 TYPE OF COLUMN ").arg(k) + t + QLatin1Char('.') + c + QStringLiteral(" = :C%1").arg(k);
        nomes << c;
        valores << QStringLiteral(":C%1").arg(k);
    }
    Bloco b;
    b.texto = QStringList{QStringLiteral("EXECUTE BLOCK (") + cabeca.join(QStringLiteral(", ")) + QLatin1Char(')'),
                          QStringLiteral("AS"), QStringLiteral("BEGIN"),
                          QStringLiteral("DELETE FROM ") + t + QStringLiteral(" WHERE ") + aspas(campo.toUpper())
                              + QStringLiteral(" = :CHAVE;")};
    if (produtos) {
        b.texto << kApagaCodBarras + QLatin1Char(';');
        b.linhaCodBarras = int(b.texto.size());
    }
    b.texto << (nomes.isEmpty() ? QStringLiteral("INSERT INTO ") + t + QStringLiteral(" DEFAULT VALUES;")
                                : QStringLiteral("INSERT INTO ") + t + QStringLiteral(" (") + nomes.join(QStringLiteral(", "))
                                      + QStringLiteral(") VALUES (") + valores.join(QStringLiteral(", ")) + QStringLiteral(");"));
    b.linhaInsert = int(b.texto.size());
    b.texto << QStringLiteral("END");
    return b;
}

} // namespace sinc::fila
