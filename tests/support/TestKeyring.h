#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// The credential store of the test session, reached as an administrator reaches it, not
// through the tool's own code: on Linux the Secret Service of scripts/test-keyring.sh, with
// secret-tool and the attributes QtKeychain files under; on Windows the Credential Manager of
// the Wine prefix of scripts/wine-tests.sh, with credential_tool, which files secrets as
// cmdkey does (UTF-16).
namespace TestKeyring {

// False, with the reason, outside a disposable store: tests must not touch a real one.
bool isPrivate(QString *why);

bool store(const QString &key, const QString &secret);
std::optional<QString> lookup(const QString &key); // std::nullopt when nothing is stored
bool clear(const QString &key);

#ifndef Q_OS_WIN
// Locks the keyring. Unlocking it needs a prompt at a display, so it stays locked for the rest
// of its session: only for a keyring of one test's own.
bool lock();
#endif

} // namespace TestKeyring
