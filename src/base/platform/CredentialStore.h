#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The system's credential store (Windows Credential Manager, the Secret Service elsewhere),
// under the service "AtualizadorLUMEDA". Secrets never pass through anything else.
// Each call waits for the store; the operator's input is held back meanwhile.
class CredentialStore
{
public:
    static const QString Service;

    // The stored secret, or std::nullopt when there is none or no usable store.
    std::optional<QString> read(const QString &key) const;
    // False when the secret could not be stored.
    bool write(const QString &key, const QString &secret);

    // The stored bytes as text. The tool stores UTF-8; Windows' own tools (cmdkey, the
    // Credential Manager window) store UTF-16LE, which is told apart by its zero bytes.
    static QString decodeSecret(const QByteArray &stored);
};
