/*
 * Turns the address typed for a PDV into the server part of a database address, and words the
 * lines that tell the operator about databases, failures and shortened values. EnderecoPdv::le
 * splits and checks the text, paraConexao writes it back in connection form, and Pdv::caminhoBase
 * joins it to the database path, which descreveFalha then quotes. The failure texts take their
 * wording from textoDoErro. Nothing here keeps state between calls, and a refused address comes
 * back as text in `erro`, not as an exception.
 */
#include "core/pdv.h"
#include "core/diario.h"
#include "core/erro.h"
#include "db/db.h"

#include "platform/icmp.h"
#include "platform/sonda.h"

namespace sinc {

namespace {

const QString kCaminhoPadraoPDV = QStringLiteral("C:\\TORVESAVAREJO\\DADOS\\PDV.FDB");

bool ehIpv6(const QString &texto)
{
    plataforma::icmp::Endereco e;
    const QByteArray b = texto.toUtf8();
    // The parser gets a C string, which ends at the first NUL: without this test, whatever
    // followed one would go unseen and the entry would pass as an address.
    return !b.contains('\0') && texto.contains(QLatin1Char(':')) && plataforma::icmp::numerico(b.constData(), &e)
           && e.v6;
}

// Characters no host name, address or port holds: the separators of a
// database address, blanks and control characters, and those of paths.
bool caractereProibido(QChar c)
{
    return c.isSpace() || c.category() == QChar::Other_Control || c == QLatin1Char(':') || c == QLatin1Char('/')
           || c == QLatin1Char('\\') || c == QLatin1Char('[') || c == QLatin1Char(']') || c == QLatin1Char('@')
           || c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('<') || c == QLatin1Char('>')
           || c == QLatin1Char('|') || c == QLatin1Char('?') || c == QLatin1Char('*') || c == QLatin1Char(',')
           || c == QLatin1Char(';');
}

// Empty when the port can be a server's port: 1 to 65535, or the name of a
// TCP service the system knows ("gds_db").
QString erroDaPorta(const QString &porta)
{
    if (porta.isEmpty())
        return QStringLiteral("FALTA A PORTA DEPOIS DE \"/\"");
    // toInt alone is not enough, as it also takes a sign: "+3050" must not count as plain digits.
    // A number too big for an int, such as 99999999999, is all digits but leaves `numero` false,
    // so it gets the range message too.
    bool numero = false;
    const int n = porta.toInt(&numero);
    bool digitos = true;
    for (QChar c : porta)
        digitos = digitos && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    if (digitos)
        return numero && n >= 1 && n <= 65535 ? QString()
                                              : QStringLiteral("A PORTA \"%1\" NÃO VAI DE 1 A 65535").arg(porta);
    // Checked before the system is asked for a service name. An entry like "caixa1/3050/x" arrives
    // here as "3050/x" and stops at its slash.
    for (QChar c : porta)
        if (caractereProibido(c))
            return QStringLiteral("A PORTA \"%1\" NÃO É UM NÚMERO").arg(porta);
    if (plataforma::portaDoServico(porta.toStdString()) <= 0)
        return QStringLiteral("A PORTA \"%1\" NÃO É UM NÚMERO NEM UM SERVIÇO CONHECIDO").arg(porta);
    return QString();
}

} // namespace

EnderecoPdv EnderecoPdv::le(const QString &ip)
{
    EnderecoPdv e;
    const QString t = ip.trimmed();
    if (t.isEmpty()) {
        e.erro = QStringLiteral("O ENDEREÇO IP ESTÁ VAZIO");
        return e;
    }
    QString resto;
    // For "[::1]/3050" the bracket closes at 4, so the host is "::1" and `resto` is "/3050". Text
    // after the bracket must start with "/": "[::1]3050" is refused.
    if (t.startsWith(QLatin1Char('['))) {
        const qsizetype fecha = t.indexOf(QLatin1Char(']'));
        e.host = fecha < 0 ? QString() : t.mid(1, fecha - 1);
        resto = fecha < 0 ? QString() : t.mid(fecha + 1);
        if (fecha < 0 || !ehIpv6(e.host) || (!resto.isEmpty() && !resto.startsWith(QLatin1Char('/')))) {
            e.erro = QStringLiteral("ENTRE COLCHETES VAI SÓ UM ENDEREÇO IPv6, COMO EM [::1] OU [::1]/3050");
            return e;
        }
        e.ipv6 = true;
    } else {
        const qsizetype barra = t.indexOf(QLatin1Char('/'));
        e.host = barra < 0 ? t : t.left(barra);
        // `resto` keeps its slash, which tells "caixa1" (no port, nothing to check) from "caixa1/"
        // (port missing, an error).
        resto = barra < 0 ? QString() : t.mid(barra);
        e.ipv6 = ehIpv6(e.host);
        // Comes before the character loop, which would refuse the colon as well but without
        // telling where the port goes.
        if (!e.ipv6 && e.host.contains(QLatin1Char(':'))) {
            e.erro = QStringLiteral("\":\" SÓ CABE NUM ENDEREÇO IPv6; A PORTA SE ESCREVE DEPOIS DE \"/\", COMO EM "
                                    "192.168.0.21/3050");
            return e;
        }
        if (e.host.isEmpty()) {
            e.erro = QStringLiteral("FALTA O COMPUTADOR ANTES DE \"/\"");
            return e;
        }
        // A bare IPv6 host is exempt because its colons are on the forbidden list. Only the outer
        // blanks were trimmed, so "caixa 1" is refused here.
        for (QChar c : e.host)
            if (!e.ipv6 && caractereProibido(c)) {
                e.erro = QStringLiteral("\"%1\" NÃO PODE ESTAR NO NOME DE UM COMPUTADOR").arg(c);
                return e;
            }
    }
    if (!resto.isEmpty()) {
        e.porta = resto.mid(1);
        e.erro = erroDaPorta(e.porta);
    }
    return e;
}

QString EnderecoPdv::paraConexao() const
{
    // Brackets go back even when the entry had none: "::1/3050" gives "[::1]/3050". caminhoBase
    // adds ":" and the path after this, and the brackets keep the address's own colons apart from
    // that one.
    const QString h = ipv6 ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return porta.isEmpty() ? h : h + QLatin1Char('/') + porta;
}

QString linhaEnderecoErrado(const QString &nome, const QString &ip, const QString &erro)
{
    // One arg() call with all the texts: a "%1" inside the typed entry stays as it is, where
    // chained calls would replace it.
    return QStringLiteral("ENDEREÇO IP ERRADO NO CADASTRO DO PDV %1: \"%2\" (%3).")
        .arg(nome, ip, erro);
}

QString Pdv::caminhoBase(const QString &ip, const QString &endBase)
{
    // END_BASE is the path on the PDV machine; it is not trimmed, so blanks
    // count as a path.
    const EnderecoPdv e = EnderecoPdv::le(ip);
    const QString servidor = e.valido() ? e.paraConexao() : ip;
    if (endBase.isEmpty())
        return servidor + QLatin1Char(':') + kCaminhoPadraoPDV;
    return servidor + QLatin1Char(':') + endBase;
}

QString Pdv::descreveFalha(const std::exception &e) const
{
    // Line feeds become blanks so that the message stays on one log line.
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
    // The message is followed by another sentence on the same line, so it needs a full stop, but
    // not a second one.
    if (!msg.endsWith(QLatin1Char('.')))
        msg += QLatin1Char('.');
    const QString texto = QStringLiteral(" - CONEXÃO PERDIDA COM A ") + descreveRetaguarda(banco) + QStringLiteral(": ")
                          + msg + QStringLiteral(" RECONECTANDO PARA RETOMAR O ENVIO.");
    // Starts with " - " because both calls put the date and time right before it.
    diario.erro(texto);
    diario.evento(texto);
}

QString avisoDeValoresPerdidos(const QString &pdv, const ValoresPerdidos &v)
{
    const bool um = v.vezes == 1;
    const QString quantos = um ? QStringLiteral("1 VALOR") : QStringLiteral("%1 VALORES").arg(v.vezes);
    // `como` has its own %1, filled with the size before it enters the outer text. Three texts cut
    // to 40 give "3 VALORES DE ..." and "CORTADOS EM 40 CARACTERES".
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
    // Erro::what() holds UTF-8, which the local 8-bit decoding below could garble where the system
    // uses another encoding; message() returns the original text.
    if (const auto *p = dynamic_cast<const Erro *>(&e))
        return p->message();
    return QString::fromLocal8Bit(e.what());
}

} // namespace sinc
