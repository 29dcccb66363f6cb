#pragma once

#include <QString>

#include <optional>

// The system's credential store (Windows Credential Manager, the Secret Service elsewhere),
// under the service "AtualizadorLUMEDA". Secrets never pass through anything else.
class CredentialStore
{
public:
    // The stored secret, or std::nullopt when there is none or no usable store.
    std::optional<QString> read(const QString &key) const;
    // False when the secret could not be stored.
    bool write(const QString &key, const QString &secret);
};
