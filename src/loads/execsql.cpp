// execsql: runs one statement on the back office through the loads' source
// query and leaves its trace on disk ("UltSql1.Txt", and "LastErrorSql1.Txt"
// on failure).
#include "loads/apoio.h"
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

namespace cargas {

void Ambiente::execsql(const QStringList &linhas, ModoSql modo)
{
    bool abrindo = false;
    erroDoExecsql.clear();
    try {
        const QString trace = config.caminho(QStringLiteral("UltSql1.Txt"));
        if (!gravaLinhas(trace, linhas))
            throw Erro(QStringLiteral("Não foi possível gravar o arquivo ") + trace);
        origem.close();
        origem.setSql(linhas);
        if (modo == ModoSql::Abrir) {
            abrindo = true;
            origem.open();
            abrindo = false;
        } else if (modo == ModoSql::Executar) {
            origem.execSql();
        }
        origem.connection().commit();
    } catch (const std::exception &e) {
        if (abrindo)
            origem.close();
        erroDoExecsql = textoDoErro(e);
        const QString ultimoErro = config.caminho(QStringLiteral("LastErrorSql1.Txt"));
        if (!gravaLinhas(ultimoErro, origem.sql()))
            throw Erro(QStringLiteral("Não foi possível gravar o arquivo ") + ultimoErro);
        QString texto = QStringLiteral("Erro no seguinte comando SQL1:") + QLatin1Char('\r');
        for (const QString &l : linhas)
            texto += l + QStringLiteral("\r\n");
        op.mensagem(texto);
    }
}

} // namespace cargas

} // namespace sinc
