// Code pages of the database access layer: the bytes of text kept in
// columns of character set NONE, read and written in the store's code page.
#include "db/db_internal.h"

#include <QStringDecoder>

#include <memory>

namespace db {
namespace detail {

namespace {

void appendUtf8(std::string &out, char32_t u)
{
    if (u < 0x80) {
        out.push_back(char(u));
    } else if (u < 0x800) {
        out.push_back(char(0xC0 | (u >> 6)));
        out.push_back(char(0x80 | (u & 0x3F)));
    } else if (u < 0x10000) {
        out.push_back(char(0xE0 | (u >> 12)));
        out.push_back(char(0x80 | ((u >> 6) & 0x3F)));
        out.push_back(char(0x80 | (u & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (u >> 18)));
        out.push_back(char(0x80 | ((u >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((u >> 6) & 0x3F)));
        out.push_back(char(0x80 | (u & 0x3F)));
    }
}

bool allAscii(const char *p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(p[i]) >= 0x80)
            return false;
    return true;
}

std::unique_ptr<CodePage> build(const QString &name)
{
    const QByteArray n = name.trimmed().toLatin1();
    if (n.isEmpty() || !QStringDecoder(n.constData()).isValid())
        return nullptr;
    auto page = std::make_unique<CodePage>();
    page->name = name.trimmed();
    page->fromUnicode.assign(0x10000, -1);
    int undefined = 0;
    for (int b = 0; b < 256; ++b) {
        // One decoder per byte: a lead byte of a page of several bytes per
        // character gives nothing, or an error, on its own.
        QStringDecoder dec(n.constData());
        const char byte = char(b);
        const QString s = dec.decode(QByteArrayView(&byte, 1));
        char16_t u;
        if (!dec.hasError() && s.size() == 1 && s.at(0) != QChar::ReplacementCharacter)
            u = s.at(0).unicode();
        else if (b >= 0x80 && ++undefined <= 32)
            u = char16_t(b);   // undefined in the page: read as Windows reads it
        else
            return nullptr;    // lead bytes of a page of several bytes per character
        page->toUnicode[b] = u;
        if (page->fromUnicode[u] < 0)
            page->fromUnicode[u] = int16_t(b);
    }
    return page;
}

} // namespace

void CodePage::decode(const char *p, size_t n, std::string &out) const
{
    if (allAscii(p, n)) {
        out.assign(p, n);
        return;
    }
    out.clear();
    out.reserve(n + n / 2);
    for (size_t i = 0; i < n; ++i)
        appendUtf8(out, toUnicode[static_cast<unsigned char>(p[i])]);
}

bool CodePage::encode(const std::string &utf8, std::string &out) const
{
    if (allAscii(utf8.data(), utf8.size())) {
        out = utf8;
        return true;
    }
    out.clear();
    out.reserve(utf8.size());
    const auto *p = reinterpret_cast<const unsigned char *>(utf8.data());
    const auto *end = p + utf8.size();
    while (p < end) {
        char32_t u = *p;
        int more = 0;
        if (u >= 0xF0) { u &= 0x07; more = 3; }
        else if (u >= 0xE0) { u &= 0x0F; more = 2; }
        else if (u >= 0xC0) { u &= 0x1F; more = 1; }
        ++p;
        for (; more > 0 && p < end; --more, ++p)
            u = (u << 6) | (*p & 0x3F);
        if (u > 0xFFFF || fromUnicode[u] < 0)
            return false;
        out.push_back(char(fromUnicode[u]));
    }
    return true;
}

const CodePage *codePage(const QString &name)
{
    // Pages are built once and kept: columns point at them for as long as
    // the program runs.
    static std::mutex mx;
    static std::map<QString, std::unique_ptr<CodePage>> pages;
    const QString key = name.trimmed().toLower();
    std::lock_guard<std::mutex> lock(mx);
    auto it = pages.find(key);
    if (it == pages.end())
        it = pages.emplace(key, build(name)).first;
    return it->second.get();
}

void throwUntransliterable(const CodePage &page)
{
    throw Error(QStringLiteral("arithmetic exception, numeric overflow, or string truncation\n"
                               "-Cannot transliterate character between character sets\n"
                               "-O texto tem um caractere que a página de código %1 não tem")
                    .arg(page.name),
                long(isc_arith_except));
}

} // namespace detail
} // namespace db
