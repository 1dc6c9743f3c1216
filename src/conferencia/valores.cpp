/*
 * Reduces a key to one canonical text, so that two spellings of the same key become equal strings.
 * The prefix "N" or "T" keeps numbers and texts apart.
 */
#include "conferencia/valores.h"

#include "db/db.h"

#include <algorithm>
#include <QRegularExpression>

namespace sinc {
namespace conferencia {

QString formaDeChave(Tipo tipo, const QString &texto)
{
    if (tipo == Tipo::Inteiro || tipo == Tipo::Numero) {
        static const QRegularExpression numero(QStringLiteral("^\\s*([-+]?)0*(\\d*)(?:[.,](\\d*?)0*)?\\s*$"));
        const QRegularExpressionMatch m = numero.match(texto);
        // "007,50" becomes "N7.5" and "-0,0" becomes "N0". An empty text or a lone sign also
        // matches the pattern, but has no digit and is treated as text.
        if (m.hasMatch() && (!m.captured(2).isEmpty() || texto.contains(QLatin1Char('0')))) {
            const QString inteira = m.captured(2).isEmpty() ? QStringLiteral("0") : m.captured(2);
            const QString fracao = m.captured(3);
            const bool zero = inteira == QLatin1String("0") && fracao.isEmpty();
            return QStringLiteral("N") + (m.captured(1) == QLatin1String("-") && !zero ? QStringLiteral("-") : QString())
                   + inteira + (fracao.isEmpty() ? QString() : QLatin1Char('.') + fracao);
        }
    }
    QString t = texto;
    while (t.endsWith(QLatin1Char(' ')))
        t.chop(1);
    return QStringLiteral("T") + t;
}

} // namespace conferencia
} // namespace sinc
