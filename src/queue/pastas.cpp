// The queue folders (root/PDV/EXPORT/NOME, one per PDV) and the queue view.
#include "queue/pastas.h"

#include "queue/arquivo.h"

#include <QDir>

namespace sinc {

namespace {

QString raizFila(const Config &config)
{
    QString base = config.caminho(QStringLiteral("PDV/EXPORT"));
    while (base.endsWith(QLatin1Char('/')) && base.size() > 1)
        base.chop(1);
    return base;
}

} // namespace

PastasDaFila::PastasDaFila(const Config &config, Diario &diario, Registro &registro)
    : m_config(config), m_diario(diario), m_registro(registro)
{
}

QString PastasDaFila::pastaFila(const QString &nome) const
{
    const QString base = raizFila(m_config);
    return nome.isEmpty() ? base : base + QLatin1Char('/') + nome;
}

bool PastasDaFila::nomePastaValido(const QString &nome)
{
    return fila::nomePastaValido(nome);
}

QString PastasDaFila::avisoNomePasta(const QString &nome)
{
    return QStringLiteral(" - NOME DE PDV INVÁLIDO PARA PASTA DA FILA: \"") + nome
           + QStringLiteral("\". PDV IGNORADO (NENHUMA PASTA OU ARQUIVO FOI CRIADO).");
}

// A PDV skipped for its name is said in both logs: its changes cannot be
// queued or delivered until the name is mended.
void PastasDaFila::avisaNomePasta(const QString &nome)
{
    const QString linha = avisoNomePasta(nome);
    m_diario.evento(linha);
    m_diario.erro(linha);
}

void PastasDaFila::logPastaFilaFalhou(const QString &nome, const QString &pasta)
{
    const QString linha = QStringLiteral(" - NÃO FOI POSSÍVEL CRIAR A PASTA DA FILA DO PDV ") + nome
                          + QStringLiteral(": ") + QDir::toNativeSeparators(pasta);
    m_diario.erro(linha);
    m_diario.evento(linha);
}

void PastasDaFila::restauraRetirados(const QString &pasta)
{
    if (pasta.isEmpty() || m_pastasRestauradas.contains(pasta))
        return;
    bool tudo = true;
    const QDir d(pasta);
    const QStringList nomes = d.entryList(QStringList{QStringLiteral(".*") + fila::kSufixoRetirado},
                                          QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &n : nomes) {
        if (n.size() <= 1 + fila::kSufixoRetirado.size())
            continue;   // no name inside: not one of ours
        const QString original = n.mid(1, n.size() - 1 - fila::kSufixoRetirado.size());
        if (!fila::devolve(d.filePath(n), d.filePath(original)))
            tudo = false;
    }
    if (tudo)
        m_pastasRestauradas.insert(pasta);
}

bool PastasDaFila::atualizaVista()
{
    const QString nome = m_registro.nomePDVSelecionado();
    bool temFila = false;
    if (!nomePastaValido(nome))
        m_diario.evento(avisoNomePasta(nome));
    else if (!QDir().mkpath(pastaFila(nome)))
        // A folder that cannot be made (a file of that name is in the way)
        // is that PDV's trouble alone: logged, and the view shows no queue.
        logPastaFilaFalhou(nome, pastaFila(nome));
    else
        temFila = true;
    const QString pasta = temFila ? pastaFila(nome) : QString();
    if (temFila)
        restauraRetirados(pasta);
    m_vista.setDirectory(pasta);
    return temFila;
}

} // namespace sinc
