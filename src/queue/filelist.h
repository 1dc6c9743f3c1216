// The queue view's file list (FileListBox1): the entries of one queue
// folder, sorted by name without regard to case. An entry is a change file:
// a regular file (or a link to one in the same folder) whose name has the
// form the writer gives it. Subfolders, the queue's own files and anything
// else are no entry; the files of the last two kinds are kept apart
// (ignorados) for the cycle to name.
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
    // Puts an entry dropped so back in its place (the caller did not take
    // its file out after all). Nothing happens when the list holds it.
    void devolve(const QString &item);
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
    // Files of an error folder ("SQL_ERROR"): its regular files, whatever
    // their names (0 when it does not exist).
    static int arquivosDeErro(const QString &pasta);

    // Files of the folder at the last reading that are not entries.
    struct Ignorado {
        enum Motivo { NaoEMudanca, LinkParaFora } motivo;
        QString nome;
    };
    const QList<Ignorado> &ignorados() const { return m_ignorados; }

private:
    QString m_dir;
    QStringList m_items;
    QList<Ignorado> m_ignorados;
};

} // namespace sinc
