#include "queue/filelist.h"

#include "shell/db.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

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
    if (!m_dir.isEmpty()) {
        // Regular files only: no subfolders, no hidden files, no FIFOs,
        // sockets or devices, and no link to one of these (QDir lists links
        // to them as files).
        QDir d(m_dir);
        for (const QFileInfo &fi : d.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort))
            if (fi.isFile())
                m_items.append(fi.fileName());
        std::sort(m_items.begin(), m_items.end(), &FileList::menor);
    }
    itemIndex = selecionado.isEmpty() ? -1 : int(m_items.indexOf(selecionado));
}

QString FileList::caminho(int i) const
{
    if (i < 0 || i >= m_items.size())
        throw db::Error(QStringLiteral("Índice da lista fora dos limites (%1)").arg(i));
    return m_dir + QLatin1Char('/') + m_items.at(i);
}

} // namespace sinc
