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

// "PDV 1 - CAIXA 01": the PDV a box is about, after the system's own text.
QString nomeDoPdv(const Pdv &pdv)
{
    return QStringLiteral("PDV ") + pdv.codigo + QStringLiteral(" - ") + pdv.nome;
}

QString conectando(const Pdv &pdv)
{
    return QStringLiteral("CONECTANDO AO PDV ") + pdv.nome + QStringLiteral(" (banco ") + pdv.caminho()
           + QStringLiteral(")...");
}

// "CAD_PRODUTOS (produtos)": a load as the drift check names it.
QString nomeDaCarga(const Carga &c)
{
    return QLatin1String(c.tabela) + QStringLiteral(" (") + QLatin1String(c.comando) + QStringLiteral(")");
}

} // namespace

// Every command but "Enviar Tudo": automatic mode off, the selected PDV
// connected, then its loads in order; automatic mode as it was at the end.
void TFrmPrincipal::executaComandoDeCarga(const ComandoDeCarga &comando)
{
    if (m_ocupacao.recusa(m_diario))
        return;
    Ocupacao::Guarda operacao(m_ocupacao);
    const ModoComoEstava modo(*this);
    ligaVigia(false);
    ligaEnvio(false);
    const Registro::Alvo alvo(m_registro, m_registro.pdvSelecionado());
    const Pdv pdv = m_registro.pdvDaOperacao();
    const Etapa etapa(m_op, conectando(pdv));
    m_registro.ConectaBasePDV();
    m_op.progresso((comando.menu.isEmpty() ? comando.nome : comando.menu) + QStringLiteral(" (PDV ") + pdv.nome
                       + QStringLiteral(")..."),
                   0, 0);
    m_cargas.executa(comando);
}

void TFrmPrincipal::BtnSincPDVS_CompletoClick()
{
    if (m_ocupacao.recusa(m_diario))
        return;
    Ocupacao::Guarda operacao(m_ocupacao);
    const ModoComoEstava modo(*this);

    // No row selected (an empty register): nothing at all. A register that is
    // not open raises on the first read of a column.
    if (m_registro.cadastro().active() && m_registro.cadastro().eof())
        return;
    if (m_registro.cadastro().field(QStringLiteral("CODIGO")).isNull())
        return;
    const QString codigo = m_registro.cadastro().field(QStringLiteral("CODIGO")).asString();
    const Pdv escolhido = m_registro.pdvSelecionado();

    const Etapa etapa(m_op, QStringLiteral("TESTANDO O PDV ") + escolhido.nome + QStringLiteral(" (PING)..."));
    m_registro.testaping();
    voltaAoPDV(m_registro, codigo);
    if (m_registro.cadastro().field(QStringLiteral("ONLINE")).asString() == QLatin1String("0")) {
        // Nothing was sent: told in a box, naming the PDV.
        m_op.erro(QStringLiteral("Falha ao pingar: ") + escolhido.ip + QStringLiteral(" - ") + nomeDoPdv(escolhido)
                  + QStringLiteral(". NENHUMA CARGA FOI FEITA."));
        return;
    }

    ligaVigia(false);
    ligaEnvio(false);
    const Registro::Alvo alvo(m_registro, m_registro.pdvSelecionado());
    const Pdv pdv = m_registro.pdvDaOperacao();
    m_op.progresso(conectando(pdv), 0, 0);
    m_registro.ConectaBasePDV();

    const std::vector<const Carga *> &cargas = cargasDeEnviarTudo();
    for (size_t i = 0; i < cargas.size(); ++i) {
        try {
            m_op.progresso(QStringLiteral("ENVIAR TUDO (PDV %1): CARGA %2 DE %3, %4...")
                               .arg(pdv.nome)
                               .arg(i + 1)
                               .arg(cargas.size())
                               .arg(nomeDaCarga(*cargas[i])),
                           0, 0);
            m_cargas.executa(*cargas[i]);
        } catch (...) {
            // The operator reading that one load failed must not believe
            // the others went: the ones not run are named.
            QStringList naoFeitas;
            for (size_t k = i + 1; k < cargas.size(); ++k)
                naoFeitas << nomeDaCarga(*cargas[k]);
            m_diario.erro(QStringLiteral(" - ENVIAR TUDO PARA O PDV ") + pdv.nome + QStringLiteral(" PAROU NA CARGA ")
                          + nomeDaCarga(*cargas[i]) + QStringLiteral(". CARGAS NÃO FEITAS: ")
                          + (naoFeitas.isEmpty() ? QStringLiteral("NENHUMA") : naoFeitas.join(QStringLiteral(", ")))
                          + QStringLiteral("."));
            throw;
        }
    }

    voltaAoPDV(m_registro, codigo);
    m_registro.marcaUltimoSincronismo();

    m_op.mensagem(QStringLiteral("SINCRONISMO EFETUADO COM SUCESSO... ") + nomeDoPdv(pdv));
}

} // namespace sinc
