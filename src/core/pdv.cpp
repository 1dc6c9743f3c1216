#include "core/pdv.h"
#include "core/diario.h"
#include "core/erro.h"
#include "db/db.h"

namespace sinc {

namespace {
const QString kCaminhoPadraoPDV = QStringLiteral("C:\\TORVESAVAREJO\\DADOS\\PDV.FDB");
}

QString Pdv::caminhoBase(const QString &ip, const QString &endBase)
{
    // END_BASE is the path on the PDV machine; it is not trimmed, so blanks
    // count as a path.
    if (endBase.isEmpty())
        return ip + QLatin1Char(':') + kCaminhoPadraoPDV;
    return ip + QLatin1Char(':') + endBase;
}

QString Pdv::descreveFalha(const std::exception &e) const
{
    QString msg = textoDoErro(e);
    msg.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return descreveBancoDoPdv(nome, caminho()) + QStringLiteral(": ") + msg;
}

QString descreveBancoDoPdv(const QString &nome, const QString &banco)
{
    return QStringLiteral("PDV %1 (banco %2)").arg(nome, banco);
}

QString descreveRetaguarda(const QString &banco)
{
    return QStringLiteral("retaguarda (banco %1)").arg(banco);
}

void relataRetaguardaPerdida(Diario &diario, const db::Connection &retaguarda, const std::exception &e)
{
    const auto *d = dynamic_cast<const db::Error *>(&e);
    const QString banco = d && !d->banco().isEmpty() ? d->banco()
                                                     : retaguarda.server() + QLatin1Char(':') + retaguarda.database();
    QString msg = textoDoErro(e);
    msg.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (!msg.endsWith(QLatin1Char('.')))
        msg += QLatin1Char('.');
    const QString texto = QStringLiteral(" - CONEXÃO PERDIDA COM A ") + descreveRetaguarda(banco) + QStringLiteral(": ")
                          + msg + QStringLiteral(" RECONECTANDO PARA RETOMAR O ENVIO.");
    diario.erro(texto);
    diario.evento(texto);
}

QString avisoDeValoresPerdidos(const QString &pdv, const ValoresPerdidos &v)
{
    const bool um = v.vezes == 1;
    const QString quantos = um ? QStringLiteral("1 VALOR") : QStringLiteral("%1 VALORES").arg(v.vezes);
    const QString como = v.texto
        ? (um ? QStringLiteral("CORTADO EM %1 CARACTERES (TAMANHO DA COLUNA NO PDV)")
              : QStringLiteral("CORTADOS EM %1 CARACTERES (TAMANHO DA COLUNA NO PDV)"))
        : (um ? QStringLiteral("ARREDONDADO PARA %1 CASAS DECIMAIS (ESCALA DA COLUNA NO PDV)")
              : QStringLiteral("ARREDONDADOS PARA %1 CASAS DECIMAIS (ESCALA DA COLUNA NO PDV)"));
    return QStringLiteral(" - AVISO: PDV %1: %2 DE %3.%4 %5. EXEMPLO: %6.")
        .arg(pdv, quantos, v.tabela, v.coluna, como.arg(v.tamanho), v.exemplo);
}

QString textoDoErro(const std::exception &e)
{
    if (const auto *d = dynamic_cast<const db::Error *>(&e))
        return d->message();
    if (const auto *p = dynamic_cast<const Erro *>(&e))
        return p->message();
    return QString::fromLocal8Bit(e.what());
}

} // namespace sinc
