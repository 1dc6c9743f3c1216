#include "core/pdv.h"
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
    return QStringLiteral("PDV %1 (banco %2): %3").arg(nome, caminho(), msg);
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
