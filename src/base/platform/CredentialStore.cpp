#include "platform/CredentialStore.h"

#include <QEventLoop>
#ifdef Q_OS_WIN
#include <QStringDecoder>
#include <QStringEncoder>
#endif

#include <qt6keychain/keychain.h>

using namespace Qt::StringLiterals;

const QString CredentialStore::Service = u"AtualizadorLUMEDA"_s;

namespace {

// Where the store is tried. Windows files a credential under its key alone, shared with every
// other program of the user, so the key carries the tool's name.
const QString ProbeKey = u"AtualizadorLUMEDA-probe"_s;

// The jobs are asynchronous; the tool needs the answer before it goes on.
void runToEnd(QKeychain::Job &job)
{
    job.setAutoDelete(false);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    // The operator's input waits for the answer, as for a blocking call: the caller finds the
    // window's choices as they were before it asked (README, "Threads").
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

#ifdef Q_OS_WIN
QByteArray utf16(const QString &text)
{
    QStringEncoder encoder(QStringEncoder::Utf16LE, QStringEncoder::Flag::Stateless);
    return encoder.encode(text);
}
#endif

} // namespace

std::optional<QString> CredentialStore::read(const QString &key) const
{
    QKeychain::ReadPasswordJob job(Service);
    job.setKey(key);
    runToEnd(job);
    if (job.error() != QKeychain::NoError)
        return std::nullopt;
    return decodeSecret(job.binaryData());
}

bool CredentialStore::write(const QString &key, const QString &secret)
{
    QKeychain::WritePasswordJob job(Service);
    job.setKey(key);
#ifdef Q_OS_WIN
    // Text would be stored in UTF-8, which Windows' own tools show as other characters.
    job.setBinaryData(utf16(secret));
#else
    job.setTextData(secret);
#endif
    runToEnd(job);
    return job.error() == QKeychain::NoError;
}

bool CredentialStore::canStore()
{
    if (!write(ProbeKey, u"probe"_s))
        return false;
    QKeychain::DeletePasswordJob job(Service);
    job.setKey(ProbeKey);
    runToEnd(job);
    return true;
}

QString CredentialStore::decodeSecret(const QByteArray &stored)
{
#ifdef Q_OS_WIN
    QStringDecoder decoder(QStringDecoder::Utf16LE, QStringDecoder::Flag::Stateless);
    return decoder.decode(stored);
#else
    return QString::fromUtf8(stored);
#endif
}
