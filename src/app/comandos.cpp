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
    if (m_ocupacao.recusa(m_diario))
        return;
    Ocupacao::Guarda operacao(m_ocupacao);
    ligaVigia(false);
    ligaEnvio(false);
    const Registro::Alvo alvo(m_registro, m_registro.pdvSelecionado());
    m_registro.ConectaBasePDV();
    m_cargas.executa(comando);
}

void TFrmPrincipal::BtnSincPDVS_CompletoClick()
{
    if (m_ocupacao.recusa(m_diario))
        return;
    Ocupacao::Guarda operacao(m_ocupacao);

    // No row selected (an empty register): nothing at all. A register that is
    // not open raises on the first read of a column.
    if (m_registro.cadastro().active() && m_registro.cadastro().eof())
        return;
    if (m_registro.cadastro().field(QStringLiteral("CODIGO")).isNull())
        return;
    const QString codigo = m_registro.cadastro().field(QStringLiteral("CODIGO")).asString();

    m_registro.testaping();
    voltaAoPDV(m_registro, codigo);
    if (m_registro.cadastro().field(QStringLiteral("ONLINE")).asString() == QLatin1String("0"))
        return;   // the ping line is the only trace

    ligaVigia(false);
    ligaEnvio(false);
    const Registro::Alvo alvo(m_registro, m_registro.pdvSelecionado());
    m_registro.ConectaBasePDV();

    for (const Carga *c : cargasDeEnviarTudo())
        m_cargas.executa(*c);

    voltaAoPDV(m_registro, codigo);
    m_registro.marcaUltimoSincronismo();

    m_op.mensagem(QStringLiteral("SINCRONISMO EFETUADO COM SUCESSO..."));

    ligaEnvio(true);
    ligaVigia(true);
}

} // namespace sinc
