/*
 * Turns a folder tree into sorted text lines that a test can compare as a string list, and
 * searches a tree for work files. snapshotOf() and snapshotLine() format times and contents
 * through the same two helpers, so an expected line matches a recorded one.
 */
#include "DirectorySnapshot.h"

#include "archive/EntryNames.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>

using namespace Qt::StringLiterals;

namespace {

QString describeContents(const QByteArray &contents)
{
    // Bytes 0x20 to 0x7E count as plain, so a line break or an accented letter leads to the
    // digest. Empty contents pass and give an empty text.
    const bool plain = std::all_of(contents.cbegin(), contents.cend(),
                                   [](char c) { return c >= 0x20 && c < 0x7F; });
    if (plain && contents.size() <= 40)
        return QString::fromLatin1(contents);
    return u"%1 bytes sha1 %2"_s.arg(contents.size())
        .arg(QString::fromLatin1(
            QCryptographicHash::hash(contents, QCryptographicHash::Sha1).toHex()));
}

QString timeText(qint64 msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC).toString(Qt::ISODateWithMs);
}

} // namespace

QString snapshotLine(const QString &name, const QByteArray &contents, qint64 modifiedSecs)
{
    // Whole seconds in, milliseconds out: 1 gives 1970-01-01T00:00:01.000Z.
    return name + u' ' + timeText(modifiedSecs * 1000) + u' ' + describeContents(contents);
}

QStringList snapshotOf(const QString &folder)
{
    QStringList lines;
    const QDir root(folder);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString name = root.relativeFilePath(info.filePath());
        // Asked before isDir(), which follows links and would list a link to a folder as a folder.
        if (info.isSymLink()) {
            lines.append(name + u" -> "_s + info.symLinkTarget());
        } else if (info.isDir()) {
            lines.append(name + u'/');
        } else {
            QFile file(info.filePath());
            file.open(QIODevice::ReadOnly);
            lines.append(name + u' ' + timeText(info.lastModified().toMSecsSinceEpoch()) + u' ' +
                         describeContents(file.readAll()));
        }
    }
    // QDirIterator promises no order, so without sorting equal trees could give different lists.
    lines.sort();
    return lines;
}

QStringList workFilesBelow(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (EntryNames::isWorkFileName(it.fileName()))
            found.append(path);
    }
    return found;
}
