// The writer: a back-office row into every PDV's queue folder
// (GERASQLUPDATE_PDV, execsql3, the company queries' after-post events), and
// the error files of the queue folders.
#include "queue/fila.h"
#include "core/erro.h"

#include "queue/arquivo.h"

#include <QDir>
#include <QFileInfo>

namespace sinc {

// ---- writer -----------------------------------------------------------------

void Fila::execsql3(QStringList &cmdsql3, int modo)
{
    try {
        Query3.close();
        Query3.setSql(cmdsql3);
        if (modo == 1)
            Query3.open();
        else if (modo == 2)
            Query3.execSql();
        m_retaguarda.commit();
        osql3.clear();
    } catch (const std::exception &e) {
        // The failed statement is kept for the operator in the selected
        // PDV's error folder, and the error log says what failed.
        QString msg = textoDoErro(e);
        msg.replace(QLatin1Char('\n'), QLatin1Char(' '));
        m_diario.erro(QStringLiteral(" - ERRO NO COMANDO SQL NA RETAGUARDA (banco ") + m_retaguarda.server()
                + QLatin1Char(':') + m_retaguarda.database() + QStringLiteral("): ") + Query3.sqlText()
                + QStringLiteral(": ") + msg);
        const QString nome = m_registro.nomePDVSelecionado();
        if (!nomePastaValido(nome)) {
            m_diario.evento(avisoNomePasta(nome));
            return;
        }
        gravaArquivoErro(pastaFila(nome), Query3.sql());
    }
}

void Fila::gravaArquivoErro(const QString &pastaDaFila, const QStringList &linhas)
{
    const QString pasta = pastaDaFila + QStringLiteral("/SQL_ERROR/");
    QString caminho;
    do {
        ++AMAX;
        caminho = pasta + QString::number(AMAX) + QStringLiteral(".TXT");
    } while (QFileInfo::exists(caminho));
    fila::gravaArquivo(caminho, linhas);
}

void Fila::GERASQLUPDATE_PDV(const QString &TTIPO, db::Query &ODATASET,
                                      const QString &ATABLE, const QString &CAMPO,
                                      const QString &CHAVE)
{
    const QString NOMECAMPO = fila::preencheCampo(CAMPO);
    const QString NOMETABELA = fila::preencheTabela(ATABLE);
    const QString nomeArquivo = NOMETABELA + TTIPO + QLatin1Char('_') + NOMECAMPO + CHAVE
                                + QStringLiteral(".TXT");
    if (!fila::nomeArquivoValido(nomeArquivo))
        throw Erro(QStringLiteral("Nome de arquivo inválido para a fila: \"%1\"").arg(nomeArquivo));

    osql.clear();
    osql2.clear();
    for (int i = 0; i < ODATASET.fieldCount(); ++i)
        osql2.append(ODATASET.fieldName(i));
    for (int i = 0; i < ODATASET.fieldCount(); ++i)
        osql.append(osql2.at(i) + QLatin1Char('=') + ODATASET.field(i).asString());

    osql3.clear();
    osql3.append(QStringLiteral("SELECT * FROM CAD_PDV"));
    execsql3(osql3, 1);
    if (!Query3.active()) {
        m_diario.erro(QStringLiteral(" - NÃO FOI POSSÍVEL LISTAR OS PDVS (CAD_PDV). NENHUM ARQUIVO FOI GERADO PARA A TABELA ")
                + ATABLE + QStringLiteral("."));
        return;
    }

    // A file that cannot be written (a full disk, a read-only folder) leaves
    // the old file of that name as it was; the other PDVs still get theirs,
    // and the failure is reported in the error log, kept as an error file
    // where the disk lets it, and raised at the end.
    // Rows whose names share one folder get the file once, there; the
    // clash is said (the send cycle holds that folder until it is mended).
    QList<LinhaDoCadastro> cadastro;
    for (Query3.first(); !Query3.eof(); Query3.next())
        cadastro.append({Query3.field(QStringLiteral("CODIGO")).asString(),
                         Query3.field(QStringLiteral("NOME")).asString()});
    for (const GrupoEmConflito &g : conflitosDePasta(cadastro))
        m_diario.erro(avisoConflito(g));

    QStringList falhas;
    for (Query3.first(); !Query3.eof(); Query3.next()) {
        const QString nome = Query3.field(QStringLiteral("NOME")).asString();
        if (!nomePastaValido(nome)) {
            avisaNomePasta(nome);
            continue;
        }
        const QString ADIR = pastaFila(nome);
        try {
            if (!QDir().mkpath(ADIR))
                throw Erro(QStringLiteral("Não foi possível criar a pasta \"%1\"").arg(ADIR));
            fila::gravaArquivo(ADIR + QLatin1Char('/') + nomeArquivo, osql);
        } catch (const Erro &e) {
            m_diario.erro(QStringLiteral(" - NÃO FOI POSSÍVEL GRAVAR NA FILA DO PDV ") + nome + QStringLiteral(": ")
                          + e.message());
            try {
                gravaArquivoErro(ADIR, osql);
            } catch (const Erro &) {
                // the same disk, most likely: the error log has it
            }
            falhas << ADIR + QLatin1Char('/') + nomeArquivo;
        }
    }
    if (!falhas.isEmpty())
        throw Erro(QStringLiteral("Não foi possível gravar na fila: ") + falhas.join(QStringLiteral(", ")));
}

void Fila::QueryEmpresaAfterPost(db::Query &DataSet)
{
    GERASQLUPDATE_PDV(QStringLiteral("A"), DataSet, QStringLiteral("EMPRESA"),
                      QStringLiteral("CODIGO"),
                      QueryEmpresa.field(QStringLiteral("CODIGO")).asString());
}

void Fila::QueryEmpresa2AfterPost(db::Query &DataSet)
{
    GERASQLUPDATE_PDV(QStringLiteral("A"), DataSet, QStringLiteral("EMPRESA_2"),
                      QStringLiteral("CODIGO"),
                      QueryEmpresa2.field(QStringLiteral("CODIGO")).asString());
}

} // namespace sinc
