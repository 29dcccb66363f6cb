#include "platform/CredentialStore.h"

#include <QEventLoop>
#include <QStringDecoder>

#include <qt6keychain/keychain.h>

using namespace Qt::StringLiterals;

const QString CredentialStore::Service = u"AtualizadorLUMEDA"_s;

namespace {

// The jobs are asynchronous; the tool needs the answer before it goes on.
void runToEnd(QKeychain::Job &job)
{
    job.setAutoDelete(false);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    // Clicks must not start another update while the store answers.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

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
    job.setTextData(secret);
    runToEnd(job);
    return job.error() == QKeychain::NoError;
}

QString CredentialStore::decodeSecret(const QByteArray &stored)
{
    if (stored.size() % 2 == 0 && stored.contains('\0'))
        return QStringDecoder(QStringDecoder::Utf16LE).decode(stored);
    return QString::fromUtf8(stored);
}
