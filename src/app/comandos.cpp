// The full-load commands of the PDV list: the four buttons of the send tab
// and the loads of the list's context menu, all for the selected PDV.
#include "app/principal.h"

#include <QDateTime>

namespace sinc {

namespace {

// The loads pump window messages and a click in the PDV list moves the
// register: put it back on the PDV the command works for.
void voltaAoPDV(Registro &r, const QString &codigo)
{
    if (r.cadastro().active() && !r.cadastro().eof()
        && r.cadastro().field(QStringLiteral("CODIGO")).asString() == codigo)
        return;
    if (!r.selecionaPDV(codigo))
        throw db::Error(QStringLiteral("O PDV ") + codigo + QStringLiteral(" não está mais no cadastro."));
}

} // namespace

// Every command but "Enviar Tudo": automatic mode off, the selected PDV
// connected, then its loads in order.
void TFrmPrincipal::executaComandoDeCarga(const ComandoDeCarga &comando)
{
    if (ocupacao.recusa(diario))
        return;
    Ocupacao::Guarda operacao(ocupacao);
    ligaTimerBanco(false);
    ligaTimerEnvia(false);
    const Registro::Alvo alvo(registro, registro.pdvSelecionado());
    registro.ConectaBasePDV();
    cargas.executa(comando);
}

void TFrmPrincipal::executaComandoDeCarga(const QString &nome)
{
    executaComandoDeCarga(*comandoDeCarga(nome));
}

void TFrmPrincipal::BtnSincPDVS_CompletoClick()
{
    if (ocupacao.recusa(diario))
        return;
    Ocupacao::Guarda operacao(ocupacao);

    // No row selected (an empty register): nothing at all. A register that is
    // not open raises on the first read of a column.
    if (registro.cadastro().active() && registro.cadastro().eof())
        return;
    if (registro.cadastro().field(QStringLiteral("CODIGO")).isNull())
        return;
    const QString codigo = registro.cadastro().field(QStringLiteral("CODIGO")).asString();

    registro.testaping();
    voltaAoPDV(registro, codigo);
    if (registro.cadastro().field(QStringLiteral("ONLINE")).asString() == QLatin1String("0"))
        return;   // the ping line is the only trace

    ligaTimerBanco(false);
    ligaTimerEnvia(false);
    const Registro::Alvo alvo(registro, registro.pdvSelecionado());
    registro.ConectaBasePDV();

    for (const Carga *c : cargasDeEnviarTudo())
        cargas.executa(*c);

    voltaAoPDV(registro, codigo);
    registro.marcaUltimoSincronismo();

    m_op.mensagem(QStringLiteral("SINCRONISMO EFETUADO COM SUCESSO..."));

    ligaTimerEnvia(true);
    ligaTimerBanco(true);
}

} // namespace sinc
