/*
 * Stores, looks up and clears test secrets by running a command-line tool, with the arguments
 * chosen per platform and the process handling shared in runTool(). A test asks isPrivate() first,
 * because the other functions do not check it themselves. clear() relies on lookup() to confirm
 * its outcome.
 */
#include "TestKeyring.h"

#include <QProcess>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace TestKeyring {

namespace {

#ifdef Q_OS_WIN
const QString Tool = QString::fromUtf8(LUMEDA_CREDENTIAL_TOOL);

QStringList storeArguments(const QString &key)
{
    return {u"store"_s, key};
}

QStringList lookupArguments(const QString &key)
{
    return {u"lookup"_s, key};
}

QStringList clearArguments(const QString &key)
{
    return {u"clear"_s, key};
}
#else
const QString Tool = u"secret-tool"_s;

// What QtKeychain's Secret Service back end files a password under.
QStringList attributes(const QString &key)
{
    // Store, lookup and clear must pass the same attributes, as secret-tool finds an entry by
    // them; a difference in one would miss the stored password.
    return {
        u"xdg:schema"_s, u"org.qt.keychain"_s, u"server"_s, u"AtualizadorLUMEDA"_s, u"user"_s, key,
        u"type"_s,       u"plaintext"_s};
}

QStringList storeArguments(const QString &key)
{
    return QStringList{u"store"_s, u"--label=AtualizadorLUMEDA"_s} + attributes(key);
}

QStringList lookupArguments(const QString &key)
{
    return QStringList{u"lookup"_s} + attributes(key);
}

QStringList clearArguments(const QString &key)
{
    return QStringList{u"clear"_s} + attributes(key);
}
#endif

struct Result
{
    bool ok = false;
    QByteArray output;
};

// Succeeds when the tool ends within 30 seconds, without crashing, and with exit code 0. A tool
// that cannot be started counts as failed too.
Result runTool(const QStringList &arguments, const QByteArray &input = QByteArray())
{
    QProcess tool;
    tool.start(Tool, arguments);
    tool.write(input);
    // Marks the end of the input; a tool that reads its secret to the end would otherwise wait
    // until the timeout.
    tool.closeWriteChannel();
    const bool finished = tool.waitForFinished(30000);
    return {finished && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0,
            tool.readAllStandardOutput()};
}

} // namespace

bool isPrivate(QString *why)
{
#ifdef Q_OS_WIN
    if (qEnvironmentVariableIsEmpty("LUMEDA_TEST_WINE_PREFIX")) {
        *why = u"not in a Wine prefix of the test run's own: run the tests through "
               "scripts/wine-tests.sh"_s;
        return false;
    }
#else
    if (qEnvironmentVariableIsEmpty("LUMEDA_TEST_KEYRING")) {
        *why = u"not inside a test keyring: run the tests through scripts/test-keyring.sh"_s;
        return false;
    }
#endif
    return true;
}

bool store(const QString &key, const QString &secret)
{
    const Result result = runTool(storeArguments(key), secret.toUtf8());
    if (!result.ok)
        qWarning("storing %s failed", qPrintable(key));
    return result.ok;
}

// An entry holding an empty secret gives an empty string, not std::nullopt, as long as the tool
// reports success.
std::optional<QString> lookup(const QString &key)
{
    const Result result = runTool(lookupArguments(key));
    if (!result.ok)
        return std::nullopt;
    return QString::fromUtf8(result.output);
}

bool clear(const QString &key)
{
    // Clearing fails when there was nothing to clear; what counts is that nothing is left.
    runTool(clearArguments(key));
    // Tests whether the optional holds a value, so an empty secret still counts as left behind.
    const bool ok = !lookup(key);
    if (!ok)
        qWarning("clearing %s failed", qPrintable(key));
    return ok;
}

#ifndef Q_OS_WIN
bool lock()
{
    // With --print-reply dbus-send waits for the answer, so its exit code reflects the call itself
    // and not just the sending.
    QProcess bus;
    bus.start(u"dbus-send"_s,
              {u"--session"_s, u"--print-reply"_s, u"--dest=org.freedesktop.secrets"_s,
               u"/org/freedesktop/secrets"_s, u"org.freedesktop.Secret.Service.Lock"_s,
               u"array:objpath:/org/freedesktop/secrets/collection/login"_s});
    const bool ok = bus.waitForFinished(30000) && bus.exitStatus() == QProcess::NormalExit &&
                    bus.exitCode() == 0;
    if (!ok)
        qWarning("the keyring could not be locked");
    return ok;
}
#endif

} // namespace TestKeyring
