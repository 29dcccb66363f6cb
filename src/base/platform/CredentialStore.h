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

    // The stored bytes as text. The tool stores UTF-8; Windows' own tools (cmdkey, the
    // Credential Manager window) store UTF-16LE. Bytes that are valid UTF-8 with no control
    // character are UTF-8, which always holds for what the tool stores; otherwise bytes of
    // even length that are valid UTF-16LE are that. A UTF-16LE password of ASCII or Latin
    // letters has zero bytes, and one with any character below U+2000 (Cyrillic, Greek,
    // Arabic, Indic scripts...) has bytes that are not control-free UTF-8, so both are
    // recognised. Only a UTF-16LE password made wholly of characters from U+2000 up (CJK,
    // kana, Hangul syllables) can happen to read as UTF-8 text, and is then taken for it.
    // Bytes that are neither are read as UTF-8, with replacement characters.
    static QString decodeSecret(const QByteArray &stored);
};
