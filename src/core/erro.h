// An error of the program itself: a file or folder of the queue that cannot be
// read or written, a refused input. Errors that a database raised are
// db::Error.
#pragma once

#include <QString>
#include <stdexcept>

namespace sinc {

class Erro : public std::runtime_error {
public:
    explicit Erro(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

} // namespace sinc
