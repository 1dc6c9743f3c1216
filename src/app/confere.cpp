// "Conferir PDV": the drift check of one PDV against what its loads would
// write now, and the repair of the difference when the operator asks for it.
#include "app/principal.h"

#include "conferencia/relatorio.h"

namespace sinc {

// Makes one pass over the PDV, and corrige alone decides whether it also repairs. Each call
// connects again and builds a new Conferencia, so nothing found by an earlier pass is carried into
// the next.
conferencia::Resultado TFrmPrincipal::conferePDV(const Pdv &pdv, const QStringList &comandos, bool corrige)
{
    // Declared first so that it outlives the connection step and the check, and ends on return or
    // when either throws.
    const Registro::Alvo alvo(m_registro, pdv);
    m_registro.ConectaBasePDV();
    conferencia::Conferencia c(m_op, m_config, m_diario, m_retaguarda, m_registro, m_fila);
    return c.confere(comandos, corrige);
}

namespace {

// The counts of each table, one line each.
QString contagens(const conferencia::Resultado &r)
{
    QStringList l;
    // A table with an error gets no numbers, since zeros would read as a match. Otherwise a line
    // reads like "CAD_PRODUTOS: 2 faltando, 0 sobrando, 1 diferentes, 0 na fila".
    for (const conferencia::ResultadoDaTabela &t : r.tabelas)
        l << (t.erro.isEmpty() ? QStringLiteral("%1: %2 faltando, %3 sobrando, %4 diferentes, %5 na fila")
                                     .arg(t.tabela)
                                     .arg(t.faltando)
                                     .arg(t.sobrando)
                                     .arg(t.diferentes)
                                     .arg(t.naFila)
                               : t.tabela + QStringLiteral(": NÃO CONFERIDA (veja o log de erros)"));
    return l.join(QLatin1Char('\n'));
}

} // namespace

void TFrmPrincipal::ConferirPDVClick()
{
    if (m_ocupacao.recusa(m_diario))
        return;
    Ocupacao::Guarda operacao(m_ocupacao);
    const ModoComoEstava modo(*this);
    // A copy: both passes and the titles keep to this PDV even if the list's selection moves while
    // the question is open.
    const Pdv pdv = m_registro.pdvSelecionado();
    const Etapa etapa(m_op, QStringLiteral("CONFERINDO O PDV ") + pdv.nome + QStringLiteral("..."));
    const QString titulo = QStringLiteral("CONFERÊNCIA DO PDV %1 - %2").arg(pdv.codigo, pdv.nome);

    const conferencia::Resultado r = conferePDV(pdv, {}, false);
    for (const QString &l : conferencia::linhasDoResultado(r))
        m_diario.evento(QStringLiteral(" - CONFERÊNCIA: ") + l);
    // No difference does not mean that every table was compared: with temErro the closing text
    // vouches only for the tables checked.
    if (!r.difere()) {
        m_op.mensagem(titulo + QStringLiteral("\n\n") + contagens(r) + QStringLiteral("\n\n")
                      + (r.temErro() ? QStringLiteral("Nenhuma diferença nas tabelas conferidas.")
                                     : QStringLiteral("O PDV tem o que as cargas gravariam agora.")));
        return;
    }
    // The final false makes "no" the default answer, so a repair has to be chosen.
    const bool corrige = m_op.pergunta(
        titulo + QStringLiteral("\n\n") + contagens(r)
            + QStringLiteral("\n\nCorrigir a diferença agora? As linhas que faltam, sobram ou diferem vão para a fila "
                             "do PDV; as das tabelas cuja chave um arquivo da fila não expressa (o estoque, o IBPT) "
                             "são corrigidas direto no PDV, só essas (alteradas no lugar, inseridas, ou apagadas se nada do PDV as "
                             "referencia). O que já está na fila não é "
                             "mexido."),
        QStringLiteral("Conferir PDV"), false);
    if (!corrige)
        return;
    // The repair compares afresh instead of working from r, so its figures can differ from those
    // in the question if data changed meanwhile.
    const conferencia::Resultado c = conferePDV(pdv, {}, true);
    const QStringList linhas = conferencia::linhasDoResultado(c);
    for (const QString &l : linhas)
        m_diario.evento(QStringLiteral(" - CORREÇÃO: ") + l);
    // The box leaves out the first line of the result, which the log has; mid(1) gives an empty
    // list when there is no second line.
    m_op.mensagem(titulo + QStringLiteral("\n\n") + linhas.mid(1).join(QLatin1Char('\n')));
}

} // namespace sinc
