/*
 * Builds and takes apart the names of change files, and moves their lines between memory and disk.
 * Reading goes from leBytes, which bounds the size and accepts only a regular file, to decodifica,
 * which picks the encoding and splits the lines; leLinha then cuts a line into column and value.
 * Writing goes the other way: codifica makes the bytes, and gravaArquivo puts them in place
 * through a hidden file and a rename. The rest checks names, writes a key as an SQL literal and
 * handles the hidden name of a withdrawn file. Nothing is kept between calls.
 */
#include "queue/arquivo.h"
#include "core/config.h"
#include "core/erro.h"

#include "db/db.h"
#include "platform/arquivos.h"
#include "platform/erro.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>

namespace sinc::fila {

namespace {

// The fixed positions in leNome follow from these widths: 25 plus type and "_" puts the key column
// at index 27, 20 more put the key value at 47, and the extension makes 51 characters around the
// value. A new width here needs new numbers there.
constexpr int kTabela = 25;
constexpr int kCampo = 20;
constexpr qint64 kTamanhoMaximo = qint64(64) << 20;   // 64 MiB

// Windows-1252 bytes 0x80-0x9F. The five bytes the code page leaves
// undefined map to the C1 control of the same value, as Windows does.
constexpr char16_t k1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Inverse of de1252: U+20AC sits at index 0 and gives 0x80. The result is -1 when no byte exists,
// as for U+0080, whose byte already stands for the euro sign.
int byte1252(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
        return u;
    for (int i = 0; i < 32; ++i)
        if (k1252[i] == u)
            return 0x80 + i;
    return -1;
}

QString de1252(const QByteArray &bytes)
{
    QString s;
    s.reserve(bytes.size());
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        // Only 0x80-0x9F needs the table; any other byte equals its code point, so 0xE7 becomes
        // U+00E7.
        s.append(b >= 0x80 && b < 0xA0 ? QChar(k1252[b - 0x80]) : QChar(char16_t(b)));
    }
    return s;
}

QStringList quebraLinhas(const QString &texto)
{
    QStringList linhas;
    QString atual;
    const int n = texto.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = texto.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            linhas.append(atual);
            atual.clear();
            // Skipping the LF of a CR LF pair keeps an empty line from appearing between "a" and
            // "b" in "a\r\nb".
            if (c == QLatin1Char('\r') && i + 1 < n && texto.at(i + 1) == QLatin1Char('\n'))
                ++i;
        } else {
            atual.append(c);
        }
    }
    if (!atual.isEmpty())
        linhas.append(atual);
    return linhas;
}

bool caractereProibido(QChar c)
{
    if (c.unicode() < 0x20 || c.unicode() == 0x7F)
        return true;
    switch (c.unicode()) {
    case '<': case '>': case ':': case '"': case '|': case '?': case '*':
    case '/': case '\\':
        return true;
    default:
        return false;
    }
}

} // namespace

// Never cuts: a name must stay within 24 characters to leave the "!" that leNome and
// temFormaDeMudanca look for.
QString preencheTabela(const QString &tabela)
{
    QString t = tabela;
    while (t.size() < kTabela)
        t.append(QLatin1Char('!'));
    return t;
}

QString preencheCampo(const QString &campo)
{
    QString c = campo;
    while (c.size() < kCampo)
        c.append(QLatin1Char('@'));
    return c;
}

// Table "PROD", type "A", column "COD" and key "7" give "PROD" with 21 "!", "A_", "COD" with 17
// "@", then "7.TXT": 52 characters.
QString compoeNome(const QString &tabela, const QString &tipo, const QString &campo,
                   const QString &codigo)
{
    return preencheTabela(tabela) + tipo + QLatin1Char('_') + preencheCampo(campo) + codigo
           + QStringLiteral(".TXT");
}

QString textoAte(const QString &texto, const QString &marcador)
{
    const int p = texto.indexOf(marcador, 0, Qt::CaseSensitive);
    // Covers both a missing marker (-1) and one at the very start (0).
    return p <= 0 ? QString() : texto.left(p);
}

NomeArquivo leNome(const QString &nome)
{
    NomeArquivo r;
    const int n = nome.size();
    if (n >= 26)
        r.tipo = nome.mid(25, 1);
    r.tabela = textoAte(nome, QStringLiteral("!"));
    r.campo = textoAte(nome.mid(27, kCampo), QStringLiteral("@"));
    // 47 characters stand before the key and 4 after it, so a name of 52 holds a key of one
    // character; a name of 51 or fewer leaves codigo empty.
    const int tamanho = n - 51;
    if (tamanho >= 1)
        r.codigo = nome.mid(47, tamanho);
    return r;
}

Linha leLinha(const QString &linha)
{
    Linha l;
    l.campo = textoAte(linha, QStringLiteral("="));
    // The cut is at the first "=", so "OBS=A=B" keeps "A=B" as its value.
    l.valor = linha.mid(l.campo.size() + 1);
    return l;
}

QStringList decodifica(const QByteArray &bytes)
{
    auto comeca = [&](std::initializer_list<unsigned char> bom) {
        if (bytes.size() < qsizetype(bom.size()))
            return false;
        int i = 0;
        for (unsigned char b : bom)
            if (static_cast<unsigned char>(bytes.at(i++)) != b)
                return false;
        return true;
    };
    QString texto;
    if (comeca({0xEF, 0xBB, 0xBF})) {
        texto = QString::fromUtf8(bytes.mid(3));
    } else if (comeca({0xFF, 0xFE})) {
        QStringDecoder d(QStringDecoder::Utf16LE);
        texto = d.decode(bytes.mid(2));
    } else if (comeca({0xFE, 0xFF})) {
        QStringDecoder d(QStringDecoder::Utf16BE);
        texto = d.decode(bytes.mid(2));
    } else {
        // UTF-8 has to be tried first, because de1252 accepts any byte and could never report a
        // mismatch. "ação" stored as 61 E7 E3 6F fails here, since E7 needs a continuation byte
        // after it, and is then read as Windows-1252.
        QStringDecoder d(QStringDecoder::Utf8);
        QString utf8 = d.decode(bytes);
        texto = d.hasError() ? de1252(bytes) : utf8;
    }
    // No text of a row holds a NUL: a file with one is broken (cut by a
    // crash, written over by something else), not a value to store.
    const qsizetype nul = texto.indexOf(QChar(0));
    // Tested on the decoded text, because UTF-16 bytes hold zeros in ordinary letters. The
    // position reported counts from 1.
    if (nul >= 0)
        throw Erro(QStringLiteral("Arquivo danificado: contém um caractere NUL (posição %1 do texto)").arg(nul + 1));
    return quebraLinhas(texto);
}

bool cabeEm1252(const QString &texto)
{
    for (QChar c : texto)
        if (byte1252(c) < 0)
            return false;
    return true;
}

QByteArray codifica(const QStringList &linhas)
{
    // One encoding serves the whole file, so a single character outside the code page switches
    // every line to UTF-8.
    bool em1252 = true;
    for (const QString &l : linhas)
        if (!cabeEm1252(l)) {
            em1252 = false;
            break;
        }
    QByteArray out;
    if (!em1252) {
        out.append("\xEF\xBB\xBF");
        for (const QString &l : linhas) {
            out.append(l.toUtf8());
            out.append("\r\n");
        }
        return out;
    }
    for (const QString &l : linhas) {
        // byte1252 cannot return -1 here: every line has passed cabeEm1252.
        for (QChar c : l)
            out.append(static_cast<char>(byte1252(c)));
        out.append("\r\n");
    }
    return out;
}

namespace {

namespace arq = plataforma::arquivos;

QString textoDoErro(int erro)
{
    return QString::fromLocal8Bit(plataforma::descreveErro(erro));
}

} // namespace

QByteArray leBytes(const QString &caminho, qint64 *alteradoMs)
{
    auto falha = [&](const QString &motivo) {
        // Both texts go in through one arg call, so a "%2" inside the path is not taken for a
        // placeholder.
        return Erro(QStringLiteral("Não foi possível ler o arquivo \"%1\": %2").arg(caminho, motivo));
    };
    // Opened without blocking (a FIFO would wait for a writer for good) and
    // checked on the open file, so a name swapped meanwhile cannot slip a
    // device or a FIFO in.
    arq::Arquivo f;
    bool regular = false;
    std::int64_t tamanho = 0, alterado = 0;
    if (const int e = arq::abreParaLer(QFile::encodeName(caminho).toStdString(), f, &regular, &tamanho, &alterado))
        throw falha(textoDoErro(e));
    if (!regular)
        throw falha(QStringLiteral("não é um arquivo comum"));
    if (tamanho > kTamanhoMaximo)
        throw falha(QStringLiteral("arquivo grande demais (%1 bytes; o limite é %2)").arg(tamanho).arg(kTamanhoMaximo));
    QByteArray bytes;
    // The spare byte lets the end show without growing the buffer: a file of 10 bytes gets 11, the
    // first read may fill 10, and the next asks for 1 and gets 0.
    bytes.resize(qsizetype(tamanho) + 1);
    qsizetype lidos = 0;
    for (;;) {
        size_t n = 0;
        if (const int e = arq::le(f, bytes.data() + lidos, size_t(bytes.size() - lidos), &n))
            throw falha(textoDoErro(e));
        if (n == 0)
            break;
        lidos += qsizetype(n);
        if (lidos == bytes.size()) {   // it grew while being read
            // The buffer stops growing at the limit plus one byte, so filling it proves the file
            // is too big. Below that the resize always adds room; a read of zero bytes would look
            // like the end of the file.
            if (lidos > kTamanhoMaximo)
                throw falha(QStringLiteral("arquivo grande demais (o limite é %1 bytes)").arg(kTamanhoMaximo));
            bytes.resize(std::min<qsizetype>(bytes.size() * 2, kTamanhoMaximo + 1));
        }
    }
    bytes.resize(lidos);
    if (alteradoMs)
        *alteradoMs = alterado;
    return bytes;
}

bool terminaComQuebraDeLinha(const QByteArray &bytes)
{
    const qsizetype n = bytes.size();
    const auto quebra = [](char c) { return c == '\n' || c == '\r'; };
    // Both bytes of the last UTF-16 unit count: U+010A is stored here as 0A 01 and is no line
    // feed. The minimum of 4 is the mark plus one unit.
    if (bytes.startsWith("\xff\xfe") && n % 2 == 0)   // UTF-16 LE
        return n >= 4 && bytes.at(n - 1) == 0 && quebra(bytes.at(n - 2));
    if (bytes.startsWith("\xfe\xff") && n % 2 == 0)   // UTF-16 BE
        return n >= 4 && bytes.at(n - 2) == 0 && quebra(bytes.at(n - 1));
    return n > 0 && quebra(bytes.at(n - 1));
}

QStringList leArquivo(const QString &caminho)
{
    return decodifica(leBytes(caminho));
}

void gravaArquivo(const QString &caminho, const QStringList &linhas)
{
    const QByteArray bytes = codifica(linhas);
    auto falha = [&](const QString &motivo) {
        return Erro(QStringLiteral("Não foi possível gravar o arquivo \"%1\": %2").arg(caminho, motivo));
    };
    // The new content goes into a hidden file of the same folder (never a
    // queue entry), every write and the flush to disk checked; only a
    // complete file replaces the old one, by a rename. On any failure the
    // hidden file is removed and the old file stays as it was.
    const QFileInfo destino(caminho);
    const std::string alvo = QFile::encodeName(caminho).toStdString();
    // Staying in the same folder keeps the rename within one file system. "X.TXT" becomes
    // ".X.TXT." plus a random number in base 36.
    const QString base = destino.absolutePath() + QStringLiteral("/.") + destino.fileName() + QLatin1Char('.');
    std::string temp;
    arq::Arquivo f;
    // Starts as EEXIST to enter the loop. Only a name already taken draws another one; a different
    // error ends the attempts at once.
    int erro = EEXIST;
    for (int tentativa = 0; erro == EEXIST && tentativa < 100; ++tentativa) {
        temp = QFile::encodeName(base + QString::number(QRandomGenerator::global()->generate(), 36)).toStdString();
        erro = arq::criaNovo(temp, f);
    }
    if (erro != 0)
        throw falha(textoDoErro(erro));
    // Closes the file before deleting it, and returns the error for the caller to throw.
    auto desiste = [&](int e) {
        f.fecha();
        arq::apaga(temp);
        return falha(textoDoErro(e));
    };
    if (const int e = arq::escreveTudo(f, bytes.constData(), size_t(bytes.size())))
        throw desiste(e);
    // The flush has to come before the rename, or a crash could leave the final name on content
    // that never reached the disk.
    if (const int e = arq::sincroniza(f))
        throw desiste(e);
    // Closing can still report a failed write. The file is closed by then, so only the deletion is
    // left to do.
    if (const int e = f.fecha()) {
        arq::apaga(temp);
        throw falha(textoDoErro(e));
    }
    // Complete before it gets its name: the queue need not wait for it to
    // settle.
    {
        // A failure here is passed over, as the content is already complete. The end of the block
        // closes the file before the rename.
        QFile escrito(QFile::decodeName(temp.c_str()));
        if (escrito.open(QIODevice::ReadWrite))
            escrito.setFileTime(QDateTime::currentDateTime().addMSecs(-Config::kArquivoParadoMaximoMs),
                                QFileDevice::FileModificationTime);
    }
    if (const int e = arq::renomeia(temp, alvo)) {
        arq::apaga(temp);
        throw falha(textoDoErro(e));
    }
    // The rename itself on disk; the file is complete either way.
    arq::sincronizaPasta(QFile::encodeName(destino.absolutePath()).toStdString());
}

const QString kSufixoRetirado = QStringLiteral(".retirado");

QString nomeRetirado(const QString &caminho)
{
    const QFileInfo fi(caminho);
    // "/fila/X.TXT" becomes "/fila/.X.TXT.retirado".
    return fi.path() + QStringLiteral("/.") + fi.fileName() + kSufixoRetirado;
}

bool devolve(const QString &retirado, const QString &caminho)
{
    if (QFile::rename(retirado, caminho))   // never over an existing file
        return true;
    // The rename may have failed for another reason, so the hidden copy is removed only once a
    // file is seen under the name; otherwise it stays and the result is false.
    return QFileInfo::exists(caminho) && QFile::remove(retirado);
}

bool nomePastaValido(const QString &nome)
{
    // Both consist of permitted characters, so the loop alone would let them through.
    if (nome == QLatin1String(".") || nome == QLatin1String(".."))
        return false;
    for (QChar c : nome)
        if (caractereProibido(c))
            return false;
    return true;
}

bool nomeArquivoValido(const QString &nome)
{
    return !nome.isEmpty() && nomePastaValido(nome);
}

bool identificadorValido(const QString &nome)
{
    if (nome.isEmpty())
        return false;
    for (QChar c : nome) {
        // The ranges are spelled out to stay within ASCII; QChar::isLetter would also accept "ç".
        const char16_t u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')
                        || u == '_';
        if (!ok)
            return false;
    }
    return true;
}

bool chaveNumerica(const QString &codigo, QChar separador)
{
    // A leading zero makes the key text: "007" written bare would compare as 7.
    if (codigo.isEmpty() || codigo.at(0) == QLatin1Char('0'))
        return false;
    int i = 0;
    const int n = codigo.size();
    if (codigo.at(0) == QLatin1Char('+') || codigo.at(0) == QLatin1Char('-'))
        ++i;
    // Moves the shared i past a run of digits and returns its length. For "-12,5" with "," the
    // runs are 2 and 1 and i ends at 5, the full length; "12," fails on the empty second run.
    auto digitos = [&] {
        const int inicio = i;
        while (i < n && codigo.at(i) >= QLatin1Char('0') && codigo.at(i) <= QLatin1Char('9'))
            ++i;
        return i - inicio;
    };
    if (digitos() == 0)
        return false;
    if (i < n && codigo.at(i) == separador) {
        ++i;
        if (digitos() == 0)
            return false;
    }
    return i == n;
}

QString literalChave(const QString &codigo, QChar separador)
{
    if (chaveNumerica(codigo, separador)) {
        QString bare = codigo;
        // chaveNumerica has allowed one separator at most, so "12,5" becomes 12.5.
        bare.replace(separador, QLatin1Char('.'));
        return bare;
    }
    QString q = codigo;
    q.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

bool temFormaDeMudanca(const QString &nome)
{
    constexpr int kExtensao = 4;
    // The minimum is 51, which permits an empty key and keeps the at() calls below within the
    // name.
    if (nome.size() < kTabela + 2 + kCampo + kExtensao
        || nome.right(kExtensao).compare(QLatin1String(".TXT"), Qt::CaseInsensitive) != 0)
        return false;
    // A slot: a name, then only the padding character to its end.
    auto slot = [&nome](int inicio, int largura, QChar enchimento) {
        const QString s = nome.mid(inicio, largura);
        const qsizetype k = s.indexOf(enchimento);
        // k is -1 when the slot has no padding and 0 when it has no name. With "CLIENTE" in the
        // table slot k is 7, and indexes 7 to 24 must all be "!".
        if (k < 1)
            return false;
        for (qsizetype i = k; i < s.size(); ++i)
            if (s.at(i) != enchimento)
                return false;
        return identificadorValido(s.left(k));
    };
    return slot(0, kTabela, QLatin1Char('!')) && nome.at(kTabela).isPrint() && nome.at(kTabela + 1) == QLatin1Char('_')
           && slot(kTabela + 2, kCampo, QLatin1Char('@'));
}

} // namespace sinc::fila
