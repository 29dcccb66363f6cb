#include "TestKeyring.h"

#include <QProcess>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace TestKeyring {

namespace {

// What QtKeychain's Secret Service back end files a password under.
QStringList attributes(const QString &key)
{
    return {
        u"xdg:schema"_s, u"org.qt.keychain"_s, u"server"_s, u"AtualizadorLUMEDA"_s, u"user"_s, key,
        u"type"_s,       u"plaintext"_s};
}

struct Result
{
    bool ok = false;
    QByteArray output;
};

Result secretTool(const QStringList &arguments, const QByteArray &input = QByteArray())
{
    QProcess tool;
    tool.start(u"secret-tool"_s, arguments);
    tool.write(input);
    tool.closeWriteChannel();
    const bool finished = tool.waitForFinished(30000);
    return {finished && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0,
            tool.readAllStandardOutput()};
}

} // namespace

bool isPrivate(QString *why)
{
    if (qEnvironmentVariableIsEmpty("LUMEDA_TEST_KEYRING")) {
        *why = u"not inside a test keyring: run the tests through scripts/test-keyring.sh"_s;
        return false;
    }
    return true;
}

bool store(const QString &key, const QString &secret)
{
    const Result result = secretTool(
        QStringList{u"store"_s, u"--label=AtualizadorLUMEDA"_s} + attributes(key), secret.toUtf8());
    if (!result.ok)
        qWarning("secret-tool store %s failed", qPrintable(key));
    return result.ok;
}

std::optional<QString> lookup(const QString &key)
{
    const Result result = secretTool(QStringList{u"lookup"_s} + attributes(key));
    if (!result.ok)
        return std::nullopt;
    return QString::fromUtf8(result.output);
}

bool clear(const QString &key)
{
    // secret-tool fails when there was nothing to clear; what counts is that nothing is left.
    secretTool(QStringList{u"clear"_s} + attributes(key));
    const bool ok = !lookup(key);
    if (!ok)
        qWarning("secret-tool clear %s failed", qPrintable(key));
    return ok;
}

bool lock()
{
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

} // namespace TestKeyring
