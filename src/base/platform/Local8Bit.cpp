#include "platform/Local8Bit.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QStringEncoder>

QString Local8Bit::carryingUtf8(const QString &text)
{
    // As the 8-bit encoding is made where it is UTF-8: half a surrogate pair becomes U+FFFD.
    QStringEncoder toUtf8(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    const QByteArray utf8 = toUtf8(text);
    QString carrier = QString::fromLocal8Bit(utf8);
    if (carrier.toLocal8Bit() != utf8)
        return text;
    return carrier;
}

QString Local8Bit::carriedUtf8(const QString &carrier)
{
    QStringDecoder fromUtf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = fromUtf8(carrier.toLocal8Bit());
    if (fromUtf8.hasError())
        return carrier;
    return text;
}
