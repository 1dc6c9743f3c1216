#include "queue/filelist.h"
#include "core/erro.h"
#include "queue/arquivo.h"

#include "db/db.h"

#include <QDir>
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

bool FileList::proprio(const QString &nome)
{
    return nome.startsWith(QLatin1Char('.'));
}

int FileList::arquivosDeErro(const QString &pasta)
{
    int n = 0;
    for (const QFileInfo &fi : QDir(pasta).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
        n += fi.isFile() && !proprio(fi.fileName()) ? 1 : 0;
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
        // Each name is folded once, not in every comparison of the sort: a
        // queue of tens of thousands of files is listed in milliseconds.
        struct Chave {
            QString dobrado, nome;
        };
        std::vector<Chave> chaves;
        // A link is an entry only when it leads to a file of this folder: one
        // that leads elsewhere would have the service read (and send to a PDV)
        // a file that whoever made the link may not read.
        const QString aqui = d.canonicalPath();
        for (const QFileInfo &fi : d.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                   QDir::NoSort)) {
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
            if (fi.isFile())
                chaves.push_back({nome.toCaseFolded(), std::move(nome)});
        }
        std::sort(chaves.begin(), chaves.end(), [](const Chave &a, const Chave &b) {
            const int c = QString::compare(a.dobrado, b.dobrado, Qt::CaseSensitive);
            return c != 0 ? c < 0 : QString::compare(a.nome, b.nome, Qt::CaseSensitive) < 0;
        });
        m_items.reserve(qsizetype(chaves.size()));
        for (Chave &c : chaves)
            m_items.append(std::move(c.nome));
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
