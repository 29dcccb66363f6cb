#pragma once

#include <QString>

#include <optional>

// The Secret Service of the test session (scripts/test-keyring.sh), reached with secret-tool
// and the attributes an administrator uses, not through the tool's own code.
namespace TestKeyring {

// False, with the reason, outside a disposable test keyring: tests must not touch a real one.
bool isPrivate(QString *why);

bool store(const QString &key, const QString &secret);
std::optional<QString> lookup(const QString &key); // std::nullopt when nothing is stored
bool clear(const QString &key);

// Locks the keyring. Unlocking it needs a prompt at a display, so it stays locked for the rest
// of its session: only for a keyring of one test's own.
bool lock();

} // namespace TestKeyring
