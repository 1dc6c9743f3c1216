// The queue view's file list (FileListBox1): the files of one folder, no
// subfolders, none of the queue's own files, sorted by name without regard
// to case.
#pragma once

#include <QString>
#include <QStringList>

namespace sinc {

class FileList {
public:
    void setDirectory(const QString &folder);   // points at the folder and reads it
    QString directory() const { return m_dir; }
    void update();                              // re-reads the folder
    // Drops one entry without reading the folder again (the caller took its
    // file out of the queue). Nothing happens when the list does not hold it.
    void retira(const QString &item);
    const QStringList &items() const { return m_items; }
    int count() const { return m_items.size(); }
    int itemIndex = -1;                         // selected entry, -1 none
    // Full path of entry i (folder + separator + item); Error when out of range.
    QString caminho(int i) const;
    // Queue order: case-folded, code-unit order ("!" < digits < "@" < "_" < letters).
    static bool menor(const QString &a, const QString &b);
    // The queue's own files in a queue folder (a change file being written,
    // an applied one on its way out) have names that start with a dot: they
    // are never entries, whatever the system makes of such a name.
    static bool proprio(const QString &nome);
private:
    QString m_dir;
    QStringList m_items;
};

} // namespace sinc
