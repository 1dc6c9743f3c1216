/*
 * Sets up a back-office database and a unit pointed at it. Rows and columns of CAD_PDV go straight
 * through SQL, not through the unit, so a test compares against what is really stored.
 */
#include "support/retaguarda.h"

namespace teste {

Retaguarda::Retaguarda()
{
    raiz();
    ret = criaBanco(QStringLiteral("ret"), QStringLiteral("retaguarda"));
    p = std::make_unique<sinc::TFrmPrincipal>(g, sinc::Config::doAmbiente());
    p->apontaRetaguarda(ret);
}

void Retaguarda::registra(int codigo, const QString &nome, const QString &ip, const QString &endBase,
                          const QString &online)
{
    auto literal = [](const QString &s) {
        // A null text becomes the bare word NULL; otherwise quotes are doubled, so D'AVILA becomes
        // 'D''AVILA'.
        return s.isNull() ? QStringLiteral("NULL") : QLatin1Char('\'') + QString(s).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
    };
    // One arg call fills the four texts in a single pass, so a name holding "%4" stays as it is.
    executa(ret, QStringLiteral("INSERT INTO CAD_PDV (CODIGO, NOME, IP, END_BASE, ONLINE) VALUES (%1, %2, %3, %4, %5)")
                     .arg(codigo)
                     .arg(literal(nome), literal(ip), literal(endBase), online));
}

QString Retaguarda::col(int codigo, const QString &coluna)
{
    return consulta(ret, QStringLiteral("SELECT %1 FROM CAD_PDV WHERE CODIGO = %2").arg(coluna).arg(codigo));
}

void carga(sinc::TFrmPrincipal &p, const QString &nome)
{
    const sinc::ComandoDeCarga *comando = sinc::comandoDeCarga(nome);
    // The return keeps the null pointer from being dereferenced.
    if (!comando) {
        falha(QStringLiteral("no load command \"%1\" in the load table").arg(nome));
        return;
    }
    p.executaComandoDeCarga(*comando);
}

} // namespace teste
