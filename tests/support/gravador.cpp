// The tests' operator: records what the program shows and answers its
// questions from a list.
#include "support/fixture.h"

#include <QCoreApplication>
#include <QtTest/QTest>

#include <cstdio>

namespace teste {

// ---- recording operator ------------------------------------------------------------

void Gravador::limpa()
{
    // The hooks and caixaAbertaAgora stay too, so a call from inside aoMostrarCaixa still counts
    // the box as open.
    eventos.clear();
    erros.clear();
    mensagens.clear();
    caixasErro.clear();
    perguntas.clear();
    progressos.clear();
    progressoMaximo = progressoPosicao = 0;
    etapa.clear();
    etapas.clear();
    retaguarda.clear();
    conexoesRetaguarda = 0;
    vigia.clear();
    envio.clear();
    modoAuto.clear();
    bombeamentos = 0;
}

bool Gravador::contem(sinc::Log l, const QString &trecho) const { return indice(l, trecho) >= 0; }

// The match is case-sensitive, and an empty trecho matches the first line of a non-empty log.
int Gravador::indice(sinc::Log l, const QString &trecho) const
{
    const QStringList &linhasLog = log(l);
    for (int i = 0; i < linhasLog.size(); ++i)
        if (linhasLog[i].contains(trecho))
            return i;
    return -1;
}

namespace {
// SINC_TEST_ECHO=1 echoes what the operator would see, for debugging a test.
void eco(const char *onde, const QString &texto)
{
    // Read once per process, so setting the variable after the first echo changes nothing; any
    // value, even 0, turns it on.
    static const bool ligado = qEnvironmentVariableIsSet("SINC_TEST_ECHO");
    if (ligado)
        fprintf(stderr, "[%s] %s\n", onde, texto.toUtf8().constData());
}
}

void Gravador::logTopo(sinc::Log l, const QString &line)
{
    eco(l == sinc::Log::Eventos ? "eventos^" : "erros^", line);
    log(l).prepend(line);
}

void Gravador::logFim(sinc::Log l, const QString &line)
{
    eco(l == sinc::Log::Eventos ? "eventos_" : "erros_", line);
    log(l).append(line);
}

void Gravador::mostraCaixa(const QString &text)
{
    if (!aoMostrarCaixa)
        return;
    // The hook runs while the box counts as open, as a modal box would be.
    const bool antes = caixaAbertaAgora;
    // Restoring the earlier value rather than false keeps nesting right: if the hook opens a
    // second box, closing that one leaves the first still open.
    caixaAbertaAgora = true;
    aoMostrarCaixa(text);
    caixaAbertaAgora = antes;
}
int Gravador::logLinhas(sinc::Log l) const { return log(l).size(); }
void Gravador::logLimpa(sinc::Log l) { log(l).clear(); }

void Gravador::mensagem(const QString &text)
{
    eco("mensagem", text);
    mensagens << text;
    mostraCaixa(text);
    // Comes after mostraCaixa has put caixaAbertaAgora back, so whatever this triggers no longer
    // sees the box as open.
    caixaFechada();
}

void Gravador::erro(const QString &text)
{
    eco("erro", text);
    caixasErro << text;
    mostraCaixa(text);
    caixaFechada();
}

bool Gravador::pergunta(const QString &text, const QString &caption, bool defaultYes)
{
    eco("pergunta", text);
    // Recorded before the hook runs, and respostas is looked at only afterwards, so aoMostrarCaixa
    // can inspect the question and still append its answer.
    perguntas << Pergunta{text, caption, defaultYes};
    mostraCaixa(text);
    caixaFechada();
    if (respostas.isEmpty()) {
        falha(QStringLiteral("question with no scripted answer: \"%1\" (%2)").arg(text, caption));
        return false;
    }
    return respostas.takeFirst();
}

void Gravador::progresso(const QString &etapaAgora, int maximo, int posicao)
{
    // Steps A, A, B, A leave A, B, A in etapas, while progressos gets all four calls.
    if (etapas.isEmpty() || etapas.constLast() != etapaAgora)
        etapas << etapaAgora;
    etapa = etapaAgora;
    progressoMaximo = maximo;
    progressoPosicao = posicao;
    progressos << qMakePair(maximo, posicao);
}

void Gravador::bombeia()
{
    ++bombeamentos;
    // The hook runs before processEvents, so events it posts to this thread are handled in the
    // same pump.
    if (aoBombear) aoBombear();
    QCoreApplication::processEvents();
}

} // namespace teste
