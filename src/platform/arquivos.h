// File primitives: reading a file that may be anything (a FIFO, a device, a
// link to one), writing a file whole and durably, renaming, removing.
//
// Paths are bytes in the file system's encoding. Every call that can fail
// gives 0 or an errno value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plataforma::arquivos {

// An open file, closed with its holder.
class Arquivo {
public:
    Arquivo() = default;
    ~Arquivo();
    Arquivo(Arquivo &&outro) noexcept;
    Arquivo &operator=(Arquivo &&outro) noexcept;
    Arquivo(const Arquivo &) = delete;
    Arquivo &operator=(const Arquivo &) = delete;

    bool aberto() const { return m_fd >= 0; }
    // Closes it now: 0 or the errno of the close (a write the system had
    // kept back may fail only here).
    int fecha();

private:
    friend int abreParaLer(const std::string &, Arquivo &, bool *, std::int64_t *, std::int64_t *);
    friend int criaNovo(const std::string &, Arquivo &);
    friend int le(Arquivo &, void *, std::size_t, std::size_t *);
    friend int escreveTudo(Arquivo &, const void *, std::size_t);
    friend int sincroniza(Arquivo &);
    int m_fd = -1;
};

// Opens path for reading without blocking (a FIFO does not wait for a
// writer), following a link as any open does, and tells what was opened:
// regular (a regular file, not a FIFO, a device or a folder) and its size,
// both from the open file, so that a name swapped afterwards changes nothing;
// alteradoMs (when given): its last modification, in ms since the epoch.
int abreParaLer(const std::string &caminho, Arquivo &arquivo, bool *regular, std::int64_t *tamanho,
                std::int64_t *alteradoMs = nullptr);

// Reads at most n bytes into buf; *lidos 0 at the end of the file.
int le(Arquivo &arquivo, void *buf, std::size_t n, std::size_t *lidos);

// Creates path for writing, only when nothing has the name: never an existing
// file, never through a link (EEXIST). Permissions as for any new file of the
// program (0666 less the umask).
int criaNovo(const std::string &caminho, Arquivo &arquivo);

// Writes every byte (EIO when the system takes none).
int escreveTudo(Arquivo &arquivo, const void *dados, std::size_t n);

// Puts what was written on the disk.
int sincroniza(Arquivo &arquivo);

// Renames de to para in one step, replacing a file named para.
int renomeia(const std::string &de, const std::string &para);

// Removes a file.
int apaga(const std::string &caminho);

// Puts a folder's entries (a rename, a new name) on the disk.
int sincronizaPasta(const std::string &pasta);

} // namespace plataforma::arquivos
