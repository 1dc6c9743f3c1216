/*
 * Wraps the POSIX file calls so that each reports 0 or the errno of its failure instead of
 * throwing. An Arquivo owns one descriptor: abreParaLer and criaNovo fill it, le, escreveTudo and
 * sincroniza use it, and fecha or the destructor gives it up. The descriptor -1 stands for
 * "nothing open" throughout, which is why moves and fecha leave it behind.
 */
#include "platform/arquivos.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace plataforma::arquivos {

Arquivo::~Arquivo()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Arquivo::Arquivo(Arquivo &&outro) noexcept : m_fd(std::exchange(outro.m_fd, -1)) {}

Arquivo &Arquivo::operator=(Arquivo &&outro) noexcept
{
    if (this != &outro) {
        // The descriptor held so far is closed before the new one is taken, or it would leak.
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(outro.m_fd, -1);
    }
    return *this;
}

int Arquivo::fecha()
{
    if (m_fd < 0)
        return 0;
    // The member becomes -1 before close runs, so even a failed close is not tried again by the
    // destructor on a number the system may have reused.
    const int r = ::close(std::exchange(m_fd, -1));
    return r == 0 ? 0 : errno;
}

int abreParaLer(const std::string &caminho, Arquivo &arquivo, bool *regular, std::int64_t *tamanho,
                std::int64_t *alteradoMs)
{
    // The file is opened into a local holder, so a failing fstat closes it on return and leaves
    // the caller's arquivo untouched.
    Arquivo a;
    a.m_fd = ::open(caminho.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (a.m_fd < 0)
        return errno;
    struct stat st {};
    if (::fstat(a.m_fd, &st) != 0)
        return errno;
    *regular = S_ISREG(st.st_mode);
    *tamanho = std::int64_t(st.st_size);
    if (alteradoMs)
        *alteradoMs = std::int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    arquivo = std::move(a);
    return 0;
}

int le(Arquivo &arquivo, void *buf, std::size_t n, std::size_t *lidos)
{
    for (;;) {
        const ssize_t r = ::read(arquivo.m_fd, buf, n);
        if (r >= 0) {
            *lidos = std::size_t(r);
            return 0;
        }
        // A signal before any byte arrived only restarts the read; other errors go to the caller.
        if (errno != EINTR)
            return errno;
    }
}

int criaNovo(const std::string &caminho, Arquivo &arquivo)
{
    const int fd = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    Arquivo a;
    a.m_fd = fd;
    arquivo = std::move(a);
    return 0;
}

int escreveTudo(Arquivo &arquivo, const void *dados, std::size_t n)
{
    const char *p = static_cast<const char *>(dados);
    std::size_t feitos = 0;
    while (feitos < n) {
        const ssize_t w = ::write(arquivo.m_fd, p + feitos, n - feitos);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0)
            return errno;
        if (w == 0)
            return EIO;
        // write may take only part: with n = 10 and 4 taken, the next turn starts at p + 4 and
        // asks for 6.
        feitos += std::size_t(w);
    }
    return 0;
}

int sincroniza(Arquivo &arquivo)
{
    return ::fsync(arquivo.m_fd) == 0 ? 0 : errno;
}

int renomeia(const std::string &de, const std::string &para)
{
    return ::rename(de.c_str(), para.c_str()) == 0 ? 0 : errno;
}

int apaga(const std::string &caminho)
{
    return ::unlink(caminho.c_str()) == 0 ? 0 : errno;
}

int sincronizaPasta(const std::string &pasta)
{
    const int fd = ::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int r = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return r;
}

} // namespace plataforma::arquivos
