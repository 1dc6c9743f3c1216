#include "queue/filelist.h"
#include "core/erro.h"
#include "queue/arquivo.h"

#include "db/db.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <algorithm>
#include <vector>

namespace sinc {

// Queue order. Names are compared after case folding, UTF-16 code unit by
// code unit, so the order does not depend on the computer's locale:
// "!" (0x21) < digits < "@" (0x40) < "_" (0x5F) < letters (folded to lower
// case, 0x61-0x7A) < accented letters. Within one table the files therefore
// come by type character, then key column, then key value compared as text
// ("10" before "9"). Names that fold to the same text are ordered by their
// raw code units, so the order is total and stable between listings.
bool FileList::menor(const QString &a, const QString &b)
{
    const int c = QString::compare(a.toCaseFolded(), b.toCaseFolded(), Qt::CaseSensitive);
    if (c != 0)
        return c < 0;
    return QString::compare(a, b, Qt::CaseSensitive) < 0;
}

namespace {

// A name of the folder and whether it is all ASCII, whose case folding is
// A-Z into a-z alone.
struct Nome {
    QString nome;
    bool simples;
};

// FileList::menor for two ASCII names, without folding copies of them.
bool menorAscii(const QString &a, const QString &b)
{
    const auto dobra = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c; };
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = dobra(a[i].unicode()), y = dobra(b[i].unicode());
        if (x != y)
            return x < y;
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    return QString::compare(a, b, Qt::CaseSensitive) < 0;
}

} // namespace

bool FileList::proprio(const QString &nome)
{
    return nome.startsWith(QLatin1Char('.'));
}

int FileList::arquivosDeErro(const QString &pasta)
{
    int n = 0;
    QDirIterator it(pasta, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo fi = it.fileInfo();
        n += fi.isFile() && !proprio(fi.fileName()) ? 1 : 0;
    }
    return n;
}

void FileList::setDirectory(const QString &folder)
{
    if (folder != m_dir) {
        m_dir = folder;
        itemIndex = -1;
    }
    update();
}

void FileList::update()
{
    const QString selecionado =
        itemIndex >= 0 && itemIndex < m_items.size() ? m_items.at(itemIndex) : QString();
    m_items.clear();
    m_ignorados.clear();
    if (!m_dir.isEmpty()) {
        // Regular files only: no subfolders, no FIFOs, sockets or devices,
        // and no link to one of these (QDir lists links to them as files);
        // and none of the queue's own files. Hidden files are asked for, so
        // that the queue's rule alone decides which of them to leave out.
        QDir d(m_dir);
        // The folder is read entry by entry, and only the names of the
        // entries are kept: a queue of a hundred thousand files is listed
        // in a few megabytes, in milliseconds.
        std::vector<Nome> nomes;
        // A link is an entry only when it leads to a file of this folder: one
        // that leads elsewhere would have the service read (and send to a PDV)
        // a file that whoever made the link may not read.
        const QString aqui = d.canonicalPath();
        QDirIterator it(m_dir, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        while (it.hasNext()) {
            it.next();
            const QFileInfo fi = it.fileInfo();
            QString nome = fi.fileName();
            if (proprio(nome))
                continue;
            if (!fila::temFormaDeMudanca(nome)) {
                if (fi.isFile() || fi.isSymLink())
                    m_ignorados.append({Ignorado::NaoEMudanca, nome});
                continue;
            }
            if (fi.isSymLink() && (aqui.isEmpty() || QFileInfo(fi.canonicalFilePath()).path() != aqui)) {
                m_ignorados.append({Ignorado::LinkParaFora, nome});
                continue;
            }
            if (fi.isFile()) {
                const bool simples = std::all_of(nome.cbegin(), nome.cend(), [](QChar c) { return c.unicode() < 0x80; });
                nomes.push_back({std::move(nome), simples});
            }
        }
        std::sort(nomes.begin(), nomes.end(), [](const Nome &a, const Nome &b) {
            return a.simples && b.simples ? menorAscii(a.nome, b.nome) : menor(a.nome, b.nome);
        });
        m_items.reserve(qsizetype(nomes.size()));
        for (Nome &n : nomes)
            m_items.append(std::move(n.nome));
    }
    itemIndex = selecionado.isEmpty() ? -1 : int(m_items.indexOf(selecionado));
}

void FileList::retira(const QString &item)
{
    const qsizetype i = m_items.indexOf(item);
    if (i < 0)
        return;
    const QString selecionado =
        itemIndex >= 0 && itemIndex < m_items.size() ? m_items.at(itemIndex) : QString();
    m_items.removeAt(i);
    itemIndex = selecionado.isEmpty() ? -1 : int(m_items.indexOf(selecionado));
}

void FileList::devolve(const QString &item)
{
    const auto onde = std::lower_bound(m_items.begin(), m_items.end(), item, menor);
    if (onde != m_items.end() && *onde == item)
        return;
    const QString selecionado =
        itemIndex >= 0 && itemIndex < m_items.size() ? m_items.at(itemIndex) : QString();
    m_items.insert(onde, item);
    itemIndex = selecionado.isEmpty() ? -1 : int(m_items.indexOf(selecionado));
}

QString FileList::caminho(int i) const
{
    if (i < 0 || i >= m_items.size())
        throw Erro(QStringLiteral("Índice da lista fora dos limites (%1)").arg(i));
    return m_dir + QLatin1Char('/') + m_items.at(i);
}

} // namespace sinc
