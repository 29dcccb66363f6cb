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

    // Whether the store takes a secret now: one is written under a key of the tool's own and
    // deleted again. False with no store at all, a locked one, or one that refuses.
    bool canStore();

    // The stored bytes as text, in the one encoding the system's store keeps: UTF-16LE on
    // Windows, as cmdkey and the Credential Manager window store it and as the tool stores it
    // too; UTF-8 elsewhere, as secret-tool does. A last odd byte on Windows, or bytes that are
    // not UTF-8 elsewhere, are read as replacement characters.
    static QString decodeSecret(const QByteArray &stored);
};
