/*
 * Builds the program's settings from built-in defaults and environment variables, and reads single
 * values from INI files. doAmbiente() fixes the root folder first, and caminho() then puts
 * relative paths below it, the INI file's among them. lerDatabase() goes through that path to
 * lerIni(), which decodes the whole file before searching it. An unusable number or an unreadable
 * file raises no error: the default stays in force.
 */
#include "core/config.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QStringDecoder>

namespace sinc {

namespace {

// Windows-1252 code points for bytes 0x80..0x9F (0 where the code page leaves
// the byte undefined; those map to the same code point, as Windows does).
constexpr char16_t kCp1252Alto[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QString deCp1252(const QByteArray &bytes)
{
    QString s;
    s.reserve(bytes.size());
    for (char c : bytes) {
        const unsigned char b = static_cast<unsigned char>(c);
        // Only this range differs from Latin-1: 0x80 takes entry 0 of the table, 0x9F entry 31.
        // Other bytes equal their code point, so 0xE7 is U+00E7.
        if (b >= 0x80 && b <= 0x9F)
            s.append(QChar(kCp1252Alto[b - 0x80]));
        else
            s.append(QChar(char16_t(b)));
    }
    return s;
}

// INI files written on the back-office computer are usually in the Windows
// code page; files edited elsewhere are UTF-8. Valid UTF-8 wins.
QString decodifica(QByteArray bytes)
{
    // If the mark stayed and the text fell back to the code page, three stray characters would
    // hide a "[" at the start of the first line.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    // The bytes are the whole input, so a character cut off at the end counts as an error and is
    // not held for a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString s = utf8.decode(bytes);
    if (!utf8.hasError())
        return s;
    return deCp1252(bytes);
}

// One pair of enclosing quotes is not part of the value.
QString semAspas(const QString &v)
{
    // A lone quote is no pair and stays, as do two quotes of different kinds.
    if (v.size() >= 2) {
        const QChar a = v.front(), z = v.back();
        if ((a == QLatin1Char('"') && z == QLatin1Char('"'))
            || (a == QLatin1Char('\'') && z == QLatin1Char('\'')))
            return v.mid(1, v.size() - 2);
    }
    return v;
}

} // namespace

Config Config::doAmbiente()
{
    Config c;
#ifdef Q_OS_WIN
    c.raiz = QStringLiteral("C:\\TORVESAVAREJO\\");
#else
    QString r = qEnvironmentVariable("TORVESAVAREJO_DIR");
    if (r.isEmpty())
        r = QDir::homePath() + QStringLiteral("/TORVESAVAREJO/");
    // caminho() simply appends to the root, so the separator must be there.
    if (!r.endsWith(QLatin1Char('/')))
        r += QLatin1Char('/');
    c.raiz = r;
#endif
    const QString senha = qEnvironmentVariable("ISC_PASSWORD");
    if (!senha.isEmpty())
        c.senha = senha;
    // Only a whole number above zero that fits an int replaces the default; "abc", "0" and "-5"
    // leave it alone. It also serves the settings that are counts and not milliseconds.
    auto ms = [](const char *variavel, int &valor) {
        bool ok = false;
        const int v = qEnvironmentVariable(variavel).trimmed().toInt(&ok);
        if (ok && v > 0)
            valor = v;
    };
    ms("SINCRONIZADOR_CONNECT_TIMEOUT_MS", c.connectTimeoutMs);
    ms("SINCRONIZADOR_TIMER_BANCO_MS", c.timerBancoMs);
    ms("SINCRONIZADOR_TIMER_ENVIA_MS", c.timerEnviaMs);
    ms("SINCRONIZADOR_TIMER_STATUS_MS", c.timer1Ms);
    ms("SINCRONIZADOR_REPING_MS", c.repingMs);
    ms("SINCRONIZADOR_STALL_TIMEOUT_MS", c.stallTimeoutMs);
    ms("SINCRONIZADOR_LOCK_TIMEOUT_MS", c.lockTimeoutMs);
    ms("SINCRONIZADOR_LOCK_TIMEOUT_CARGA_MS", c.lockTimeoutCargaMs);
    // Capped after reading: 45000 becomes 30000.
    c.lockTimeoutCargaMs = std::min(c.lockTimeoutCargaMs, kLockTimeoutCargaMaximoMs);
    const QString pagina = qEnvironmentVariable("SINCRONIZADOR_CODE_PAGE").trimmed();
    if (!pagina.isEmpty())
        c.paginaDeCodigo = pagina;   // a name that is no code page fails every connect, saying so
    bool ok = false;
    // Read apart from the others because 0 is a valid choice here, which the helper above would
    // ignore.
    const int parado = qEnvironmentVariable("SINCRONIZADOR_ARQUIVO_PARADO_MS").trimmed().toInt(&ok);
    if (ok && parado >= 0)
        c.arquivoParadoMs = std::min(parado, kArquivoParadoMaximoMs);
    ms("SINCRONIZADOR_LOG_DIAS", c.diasDeLog);
    ms("SINCRONIZADOR_PDVS_SIMULTANEOS", c.pdvsSimultaneos);
    return c;
}

QString Config::caminho(const QString &relativo) const
{
    QString rel = relativo;
    // The root already ends with a separator, so "/PDV/EXPORT/CX1" and "PDV/EXPORT/CX1" give the
    // same path.
    while (rel.startsWith(QLatin1Char('/')))
        rel.remove(0, 1);
#ifdef Q_OS_WIN
    rel.replace(QLatin1Char('/'), QLatin1Char('\\'));
#endif
    return raiz + rel;
}

QString Config::iniMostrado() const
{
    return QDir::toNativeSeparators(iniPath());
}

QString Config::lerDatabase() const
{
    return lerIni(iniPath(), QStringLiteral("GENERAL"), QStringLiteral("DATABASE"), databasePadrao());
}

QString lerIni(const QString &path, const QString &section, const QString &key, const QString &def)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return def;
    const QString texto = decodifica(f.readAll());
    f.close();

    const QString secao = section.trimmed();
    const QString chave = key.trimmed();
    // Keys ahead of the first section header are ignored. Each header sets this anew, so a section
    // that appears twice is searched in both places, and the first match wins.
    bool naSecao = false;
    const QStringList linhas = texto.split(QLatin1Char('\n'));
    for (QString linha : linhas) {
        linha = linha.trimmed();   // also drops the '\r' of CR LF line ends
        if (linha.isEmpty() || linha.startsWith(QLatin1Char(';')) || linha.startsWith(QLatin1Char('#')))
            continue;
        if (linha.startsWith(QLatin1Char('['))) {
            const int fim = linha.indexOf(QLatin1Char(']'));
            // A header without its "]" is skipped, and the section before it stays in force.
            if (fim < 0)
                continue;
            // For "[GENERAL]" fim is 8, and the 7 characters from position 1 are the name.
            naSecao = linha.mid(1, fim - 1).trimmed().compare(secao, Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!naSecao)
            continue;
        // Only the first "=" separates, so the value itself may contain more of them.
        const int igual = linha.indexOf(QLatin1Char('='));
        if (igual < 0)
            continue;
        // A key with nothing after the "=" returns an empty text and not the default.
        if (linha.left(igual).trimmed().compare(chave, Qt::CaseInsensitive) == 0)
            return semAspas(linha.mid(igual + 1).trimmed());
    }
    return def;
}

} // namespace sinc
