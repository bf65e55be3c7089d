#pragma once
// The one exception base of the system. Data access and file work throw it
// (or a subclass); callers turn it into a message box, status text or log line.
// Transports and checks never throw: they return result records.
#include <QString>
#include <stdexcept>

namespace qvnt {

class EQvntError : public std::runtime_error {
public:
    explicit EQvntError(const QString &message)
        : std::runtime_error(message.toStdString()), FMessage(message) {}
    const QString &Message() const noexcept { return FMessage; }

private:
    QString FMessage;
};

// A caller passed a value outside what the routine accepts (a list id that
// is not hex, a column name with a NUL, ...).
class EArgumentException : public EQvntError {
public:
    using EQvntError::EQvntError;
};

} // namespace qvnt
