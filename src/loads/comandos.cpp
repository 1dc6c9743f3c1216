// The full-load commands of the PDV list: the four buttons of the send tab
// and the loads of the list's context menu, all for the selected PDV.
#include "app/principal.h"

#include <QDateTime>
#include <initializer_list>

namespace sinc {

namespace {

using Carga = void (TFrmPrincipal::*)();

// Every command but "Enviar Tudo": automatic mode off, the selected PDV
// connected, then its loads in order.
void comandoDeCarga(TFrmPrincipal &p, std::initializer_list<Carga> cargas, bool commitNoFim = false)
{
    if (p.recusaSeOcupado())
        return;
    TFrmPrincipal::Operacao operacao(p);
    p.ligaTimerBanco(false);
    p.ligaTimerEnvia(false);
    const Registro::Alvo alvo(p.registro, p.registro.pdvSelecionado());
    p.ConectaBasePDV();
    for (Carga c : cargas)
        (p.*c)();
    if (commitNoFim)
        p.DataBaseOut.commit();
}

// The loads pump window messages and a click in the PDV list moves the
// register: put it back on the PDV the command works for.
void voltaAoPDV(TFrmPrincipal &p, const QString &codigo)
{
    if (p.TblPDV.active() && !p.TblPDV.eof()
        && p.TblPDV.field(QStringLiteral("CODIGO")).asString() == codigo)
        return;
    if (!p.selecionaPDV(codigo))
        throw db::Error(QStringLiteral("O PDV ") + codigo + QStringLiteral(" não está mais no cadastro."));
}

} // namespace

bool TFrmPrincipal::recusaSeOcupado()
{
    if (!ocupado())
        return false;
    logEvento(QStringLiteral(" - COMANDO RECUSADO: AGUARDE O FIM DA OPERAÇÃO EM ANDAMENTO."));
    return true;
}

void TFrmPrincipal::BtnSincPDVS_CompletoClick()
{
    if (recusaSeOcupado())
        return;
    Operacao operacao(*this);

    // No row selected (an empty register): nothing at all. A register that is
    // not open raises on the first read of a column.
    if (TblPDV.active() && TblPDV.eof())
        return;
    if (TblPDV.field(QStringLiteral("CODIGO")).isNull())
        return;
    const QString codigo = TblPDV.field(QStringLiteral("CODIGO")).asString();

    estedeConexo1Click();
    voltaAoPDV(*this, codigo);
    if (TblPDV.field(QStringLiteral("ONLINE")).asString() == QLatin1String("0"))
        return;   // the ping line is the only trace

    ligaTimerBanco(false);
    ligaTimerEnvia(false);
    const Registro::Alvo alvo(registro, registro.pdvSelecionado());
    ConectaBasePDV();

    static const Carga cargas[] = {
        &TFrmPrincipal::cargacompletaclientes,
        &TFrmPrincipal::cargacompletaPRODUTOS,
        &TFrmPrincipal::cargacompletaEstoque,
        &TFrmPrincipal::cargacompletaFUNCIONARIOS,
        &TFrmPrincipal::cargacompletaCONDPGTO,
        &TFrmPrincipal::cargacompletaUSUARIOS,
        &TFrmPrincipal::cargacompletaTabelaPrecos,
        &TFrmPrincipal::cargacompletaPrecosProdutos,
        &TFrmPrincipal::cargacompletaPROMOCAO,
        &TFrmPrincipal::cargacompletaPROMOCAOITENS,
        &TFrmPrincipal::cargacompletacomposicao,
        // Promotions again, after the compositions.
        &TFrmPrincipal::cargacompletaPROMOCAO,
        &TFrmPrincipal::cargacompletaPROMOCAOITENS,
        &TFrmPrincipal::cargacompletaIBPT,
    };
    for (Carga c : cargas)
        (this->*c)();

    voltaAoPDV(*this, codigo);
    const QDateTime agora = QDateTime::currentDateTime();
    TblPDV.edit();
    TblPDV.field(QStringLiteral("ULT_SINC")).setAsDateTime(agora);
    TblPDV.field(QStringLiteral("HORA_ULT_SINC")).setAsString(
        db::text::fromTime(QTime(agora.time().hour(), agora.time().minute(), agora.time().second())));
    TblPDV.post();

    m_op.mensagem(QStringLiteral("SINCRONISMO EFETUADO COM SUCESSO..."));

    ligaTimerEnvia(true);
    ligaTimerBanco(true);
}

void TFrmPrincipal::BtnSincPDVS_Completo1Click()
{
    comandoDeCarga(*this, {&TFrmPrincipal::cargacompletaclientes});
}

void TFrmPrincipal::BtnSincPDVS_Completo2Click()
{
    comandoDeCarga(*this, {&TFrmPrincipal::cargacompletaPRODUTOS});
}

void TFrmPrincipal::BtnSincPDVS_Completo3Click()
{
    comandoDeCarga(*this, {&TFrmPrincipal::cargacompletaPROMOCAO, &TFrmPrincipal::cargacompletaPROMOCAOITENS},
                   true);
}

void TFrmPrincipal::CargaEmpresa1Click()
{
    comandoDeCarga(*this, {&TFrmPrincipal::CARGACOMPLETAEMPRESA});
}

void TFrmPrincipal::CargadeClientes1Click()
{
    comandoDeCarga(*this, {&TFrmPrincipal::cargacompletaclientes});
}

void TFrmPrincipal::CargadeProdutos1Click()
{
    comandoDeCarga(*this, {&TFrmPrincipal::cargacompletaPRODUTOS});
}

void TFrmPrincipal::CargadeEstoque1Click()
{
    comandoDeCarga(*this, {&TFrmPrincipal::cargacompletaEstoque});
}

void TFrmPrincipal::CargadeFuncionarios1Click()
{
    comandoDeCarga(*this, {&TFrmPrincipal::cargacompletaFUNCIONARIOS});
}

void TFrmPrincipal::CargadeCOndPgto1Click()
{
    comandoDeCarga(*this, {&TFrmPrincipal::cargacompletaCONDPGTO});
}

void TFrmPrincipal::CargadeUsurios1Click()
{
    comandoDeCarga(*this, {&TFrmPrincipal::cargacompletaUSUARIOS});
}

void TFrmPrincipal::CargadeTabelasdePreos1Click()
{
    comandoDeCarga(*this, {&TFrmPrincipal::cargacompletaTabelaPrecos, &TFrmPrincipal::cargacompletaPrecosProdutos});
}

void TFrmPrincipal::CargadePromoes1Click()
{
    comandoDeCarga(*this, {&TFrmPrincipal::cargacompletaPROMOCAO, &TFrmPrincipal::cargacompletaPROMOCAOITENS},
                   true);
}

void TFrmPrincipal::CargadeComposies1Click()
{
    comandoDeCarga(*this, {&TFrmPrincipal::cargacompletacomposicao});
}

void TFrmPrincipal::CargaTabelaIBPT1Click()
{
    comandoDeCarga(*this, {&TFrmPrincipal::cargacompletaIBPT});
}

} // namespace sinc
