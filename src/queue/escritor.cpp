// The writer: a back-office row into every PDV's queue folder, the writer's
// statements on the back office, and the error files of the queue folders.
#include "queue/escritor.h"
#include "core/erro.h"

#include "queue/arquivo.h"

#include <QDir>
#include <QFileInfo>

namespace sinc {

EscritorDaFila::EscritorDaFila(Diario &diario, db::Connection &retaguarda, Registro &registro, PastasDaFila &pastas)
    : m_diario(diario), m_retaguarda(retaguarda), m_registro(registro), m_pastas(pastas), m_empresa(retaguarda),
      m_empresa2(retaguarda), m_comandoRetaguarda(retaguarda)
{
    m_empresa.setSql({QStringLiteral("select * from empresa")});
    m_empresa2.setSql({QStringLiteral("select * from empresa_2")});
    m_empresa.afterPost = [this](db::Query &q) {
        enfileiraLinha(QStringLiteral("A"), q, QStringLiteral("EMPRESA"), QStringLiteral("CODIGO"),
                       m_empresa.field(QStringLiteral("CODIGO")).asString());
    };
    m_empresa2.afterPost = [this](db::Query &q) {
        enfileiraLinha(QStringLiteral("A"), q, QStringLiteral("EMPRESA_2"), QStringLiteral("CODIGO"),
                       m_empresa2.field(QStringLiteral("CODIGO")).asString());
    };
}

void EscritorDaFila::reinicia()
{
    m_ultimoArquivoErro = 4588;
}

void EscritorDaFila::executaNaRetaguarda(const QStringList &comando, int modo)
{
    try {
        m_comandoRetaguarda.close();
        m_comandoRetaguarda.setSql(comando);
        if (modo == 1)
            m_comandoRetaguarda.open();
        else if (modo == 2)
            m_comandoRetaguarda.execSql();
        m_retaguarda.commit();
    } catch (const std::exception &e) {
        // The failed statement is kept for the operator in the selected
        // PDV's error folder, and the error log says what failed.
        QString msg = textoDoErro(e);
        msg.replace(QLatin1Char('\n'), QLatin1Char(' '));
        m_diario.erro(QStringLiteral(" - ERRO NO COMANDO SQL NA RETAGUARDA (banco ") + m_retaguarda.server()
                      + QLatin1Char(':') + m_retaguarda.database() + QStringLiteral("): ")
                      + m_comandoRetaguarda.sqlText() + QStringLiteral(": ") + msg);
        const QString nome = m_registro.nomePDVSelecionado();
        if (!m_pastas.nomePastaValido(nome)) {
            m_diario.evento(m_pastas.avisoNomePasta(nome));
            return;
        }
        gravaArquivoErro(m_pastas.pastaFila(nome), m_comandoRetaguarda.sql());
    }
}

void EscritorDaFila::gravaArquivoErro(const QString &pastaDaFila, const QStringList &linhas)
{
    const QString pasta = pastaDaFila + QStringLiteral("/SQL_ERROR/");
    QString caminho;
    do {
        ++m_ultimoArquivoErro;
        caminho = pasta + QString::number(m_ultimoArquivoErro) + QStringLiteral(".TXT");
    } while (QFileInfo::exists(caminho));
    fila::gravaArquivo(caminho, linhas);
}

void EscritorDaFila::enfileiraLinha(const QString &tipo, db::Query &origem, const QString &tabela, const QString &campo,
                          const QString &chave)
{
    const QString nomeArquivo = fila::preencheTabela(tabela) + tipo + QLatin1Char('_') + fila::preencheCampo(campo)
                                + chave + QStringLiteral(".TXT");
    if (!fila::nomeArquivoValido(nomeArquivo))
        throw Erro(QStringLiteral("Nome de arquivo inválido para a fila: \"%1\"").arg(nomeArquivo));

    QStringList linhas;
    for (int i = 0; i < origem.fieldCount(); ++i)
        linhas.append(origem.fieldName(i) + QLatin1Char('=') + origem.field(i).asString());

    executaNaRetaguarda({QStringLiteral("SELECT * FROM CAD_PDV")}, 1);
    db::Query &pdvs = m_comandoRetaguarda;
    if (!pdvs.active()) {
        m_diario.erro(QStringLiteral(" - NÃO FOI POSSÍVEL LISTAR OS PDVS (CAD_PDV). NENHUM ARQUIVO FOI GERADO PARA A TABELA ")
                      + tabela + QStringLiteral("."));
        return;
    }

    // A file that cannot be written (a full disk, a read-only folder) leaves
    // the old file of that name as it was; the other PDVs still get theirs,
    // and the failure is reported in the error log, kept as an error file
    // where the disk lets it, and raised at the end.
    // Rows whose names share one folder get the file once, there; the
    // clash is said (the send cycle holds that folder until it is mended).
    QList<LinhaDoCadastro> cadastro;
    for (pdvs.first(); !pdvs.eof(); pdvs.next())
        cadastro.append({pdvs.field(QStringLiteral("CODIGO")).asString(),
                         pdvs.field(QStringLiteral("NOME")).asString()});
    for (const GrupoEmConflito &g : conflitosDePasta(cadastro))
        m_diario.erro(avisoConflito(g));

    QStringList falhas;
    for (pdvs.first(); !pdvs.eof(); pdvs.next()) {
        const QString nome = pdvs.field(QStringLiteral("NOME")).asString();
        if (!m_pastas.nomePastaValido(nome)) {
            m_pastas.avisaNomePasta(nome);
            continue;
        }
        const QString pasta = m_pastas.pastaFila(nome);
        try {
            if (!QDir().mkpath(pasta))
                throw Erro(QStringLiteral("Não foi possível criar a pasta \"%1\"").arg(pasta));
            fila::gravaArquivo(pasta + QLatin1Char('/') + nomeArquivo, linhas);
        } catch (const Erro &e) {
            m_diario.erro(QStringLiteral(" - NÃO FOI POSSÍVEL GRAVAR NA FILA DO PDV ") + nome + QStringLiteral(": ")
                          + e.message());
            try {
                gravaArquivoErro(pasta, linhas);
            } catch (const Erro &) {
                // the same disk, most likely: the error log has it
            }
            falhas << pasta + QLatin1Char('/') + nomeArquivo;
        }
    }
    if (!falhas.isEmpty())
        throw Erro(QStringLiteral("Não foi possível gravar na fila: ") + falhas.join(QStringLiteral(", ")));
}

} // namespace sinc
