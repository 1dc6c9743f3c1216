// execsql: runs one statement on the back office through Query1 and leaves
// its trace on disk ("UltSql1.Txt", and "LastErrorSql1.Txt" on failure).
#include "loads/cargas.h"
#include "core/erro.h"

#include <QFile>

namespace sinc {

namespace {

// Writes the lines, each ended by CR LF, replacing the file. UTF-8.
bool gravaLinhas(const QString &path, const QStringList &linhas)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray b;
    for (const QString &l : linhas) {
        b += l.toUtf8();
        b += "\r\n";
    }
    return f.write(b) == b.size() && f.flush();
}

} // namespace

void Cargas::execsql(QStringList &cmdsql, ModoSql modo)
{
    // The statement is kept for the message box: cmdsql may be osql itself,
    // which a successful run clears.
    const QStringList linhas = cmdsql;
    bool abrindo = false;
    execsqlErro.clear();
    try {
        const QString trace = m_config.caminho(QStringLiteral("UltSql1.Txt"));
        if (!gravaLinhas(trace, linhas))
            throw Erro(QStringLiteral("Não foi possível gravar o arquivo ") + trace);
        Query1.close();
        Query1.setSql(linhas);
        if (modo == ModoSql::Abrir) {
            abrindo = true;
            Query1.open();
            abrindo = false;
        } else if (modo == ModoSql::Executar) {
            Query1.execSql();
        }
        Query1.connection().commit();
        osql.clear();
    } catch (const std::exception &e) {
        if (abrindo)
            Query1.close();
        execsqlErro = textoDoErro(e);
        const QString ultimoErro = m_config.caminho(QStringLiteral("LastErrorSql1.Txt"));
        if (!gravaLinhas(ultimoErro, Query1.sql()))
            throw Erro(QStringLiteral("Não foi possível gravar o arquivo ") + ultimoErro);
        QString texto = QStringLiteral("Erro no seguinte comando SQL1:") + QLatin1Char('\r');
        for (const QString &l : linhas)
            texto += l + QStringLiteral("\r\n");
        m_op.mensagem(texto);
    }
}

} // namespace sinc
