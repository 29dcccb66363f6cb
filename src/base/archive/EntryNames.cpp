#include "archive/EntryNames.h"

#include <QRegularExpression>

namespace {

const QRegularExpression &workFilePattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("^~lumeda-[0-9a-f]{16}-[0-9]+\\.(tmp|old)$"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

bool isDeviceName(const QString &part)
{
    // Windows ignores everything from the first dot and blanks before it.
    QStringView base = QStringView(part).left(part.indexOf(u'.'));
    while (base.endsWith(u' '))
        base.chop(1);
    if (base.size() == 3) {
        for (const char16_t *device : {u"CON", u"PRN", u"AUX", u"NUL"}) {
            if (base.compare(device, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    }
    return base.size() == 4 &&
           (base.startsWith(u"COM", Qt::CaseInsensitive) ||
            base.startsWith(u"LPT", Qt::CaseInsensitive)) &&
           (base[3].isDigit() || QStringView(u"¹²³").contains(base[3]));
}

// Why one part of a name cannot be a file or folder name on every system; empty if it can.
QString refusalOf(const QString &part)
{
    constexpr int MaxPartLength = 255;
    if (part == u"." || part == u"..")
        return QStringLiteral("\"%1\" names a folder, not a file").arg(part);
    for (const QChar c : part) {
        switch (c.unicode()) {
        case u'<':
        case u'>':
        case u':':
        case u'"':
        case u'|':
        case u'?':
        case u'*':
            return QStringLiteral("it holds the character \"%1\", which Windows does not allow")
                .arg(c);
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                return QStringLiteral("it holds a control character");
        }
    }
    if (part.endsWith(u'.') || part.endsWith(u' '))
        return QStringLiteral("it ends in a dot or a blank, which Windows drops");
    if (isDeviceName(part))
        return QStringLiteral("\"%1\" is the name of a device on Windows").arg(part);
    if (part.size() > MaxPartLength)
        return QStringLiteral("a part of it is longer than %1 characters").arg(MaxPartLength);
    if (isWorkFileName(part))
        return QStringLiteral("this tool uses such names for its temporary files");
    return {};
}

} // namespace

QStringView lastNamePart(QStringView storedName)
{
    return storedName.mid(std::max(storedName.lastIndexOf(u'/'), storedName.lastIndexOf(u'\\')) +
                          1);
}

EntryPath entryPath(QStringView storedName, bool keepFolders)
{
    EntryPath path;
    if (!keepFolders) {
        path.fileName = lastNamePart(storedName).toString();
    } else {
        QStringList parts = storedName.toString().replace(u'\\', u'/').split(u'/');
        path.fileName = parts.takeLast();
        for (const QString &part : std::as_const(parts)) {
            if (part.isEmpty() || part == u".")
                continue;
            if (part == u"..") {
                path.refusal = QStringLiteral("\"..\" would lead outside the target folder");
                return path;
            }
            path.refusal = refusalOf(part);
            if (!path.refusal.isEmpty())
                return path;
            path.folders.append(part);
        }
    }
    path.refusal =
        path.fileName.isEmpty() ? QStringLiteral("its name is empty") : refusalOf(path.fileName);
    return path;
}

QString workFileName(const QString &runToken, int number, bool oldFile)
{
    return QStringLiteral("~lumeda-%1-%2.%3")
        .arg(runToken)
        .arg(number)
        .arg(oldFile ? QStringLiteral("old") : QStringLiteral("tmp"));
}

bool isWorkFileName(const QString &fileName)
{
    return fileName.startsWith(WorkFilePrefix, Qt::CaseInsensitive) &&
           workFilePattern().match(fileName).hasMatch();
}
