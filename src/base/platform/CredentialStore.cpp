#include "platform/CredentialStore.h"

#include <QEventLoop>
#include <QStringDecoder>

#include <qt6keychain/keychain.h>

#include <algorithm>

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

// The text the bytes decode to, or std::nullopt when they are not valid in that encoding. A
// byte order mark is kept as a character, so that no byte goes unseen. Qt's UTF-16 decoder
// lets unpaired surrogates through, so the text is checked as well.
std::optional<QString> strictlyDecoded(QStringDecoder::Encoding encoding, const QByteArray &bytes)
{
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless |
                                         QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError() || !text.isValidUtf16())
        return std::nullopt;
    return text;
}

bool hasControlCharacter(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.category() == QChar::Other_Control; });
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
    if (const std::optional<QString> utf8 = strictlyDecoded(QStringDecoder::Utf8, stored);
        utf8 && !hasControlCharacter(*utf8))
        return *utf8;
    if (stored.size() % 2 == 0) {
        if (std::optional<QString> utf16 = strictlyDecoded(QStringDecoder::Utf16LE, stored))
            return *utf16;
    }
    return QString::fromUtf8(stored);
}
