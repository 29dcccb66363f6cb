/*
 * Turns the name stored for an entry into a path below the target folder, or refuses it with a
 * reason. entryPath() splits the name and passes the file name and each folder it keeps to
 * checkPart(), which applies the rules of Windows on every system. The names workFileName() makes
 * are refused too, so an entry cannot collide with a file that is kept while unpacking; its format
 * and workFilePattern() must change together.
 */
#include "archive/EntryNames.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

// Exactly what workFileName() makes, in its case and to the last character: a name that
// another program gave its own file, however like it, is never taken for one.
const QRegularExpression &workFilePattern()
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        u"~lumeda-[0-9a-f]{16}-(?:0|[1-9][0-9]*)\\.(?:tmp|old)"_s));
    return pattern;
}

// Compares what stands before the first dot, without its trailing blanks: "con .txt" comes down to
// "con" and is a device, while "console" is none.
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

// Fails with why one part of a name cannot be a file or folder name on every system.
Result<void> checkPart(const QString &part)
{
    constexpr int MaxPartLength = 255;
    if (part == u"." || part == u"..")
        return Failure{u"\"%1\" names a folder, not a file"_s.arg(part)};
    for (const QChar c : part) {
        switch (c.unicode()) {
        case u'<':
        case u'>':
        case u':':
        case u'"':
        case u'|':
        case u'?':
        case u'*':
            return Failure{u"it holds the character \"%1\", which Windows does not allow"_s.arg(c)};
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                return Failure{u"it holds a control character"_s};
        }
    }
    if (part.endsWith(u'.') || part.endsWith(u' '))
        return Failure{u"it ends in a dot or a blank, which Windows drops"_s};
    if (isDeviceName(part))
        return Failure{u"\"%1\" is the name of a device on Windows"_s.arg(part)};
    // The size counts UTF-16 units, so a character outside the basic plane, such as an emoji,
    // counts as two.
    if (part.size() > MaxPartLength)
        return Failure{u"a part of it is longer than %1 characters"_s.arg(MaxPartLength)};
    if (EntryNames::isWorkFileName(part))
        return Failure{u"this tool uses such names for its temporary files"_s};
    return {};
}

} // namespace

// Without a separator both searches give -1 and the whole name is returned; "a/b\c.txt" gives
// "c.txt". A name that ends in a separator gives an empty part, which entryPath() refuses.
QStringView EntryNames::lastNamePart(QStringView storedName)
{
    return storedName.mid(std::max(storedName.lastIndexOf(u'/'), storedName.lastIndexOf(u'\\')) +
                          1);
}

Result<EntryPath> EntryNames::entryPath(QStringView storedName, bool keepFolders)
{
    EntryPath path;
    if (!keepFolders) {
        path.fileName = lastNamePart(storedName).toString();
    } else {
        // "/a//./b.txt" becomes folder "a" and file "b.txt": empty parts and "." are dropped, so a
        // leading slash does not lead out of the target folder. A drive such as "C:" fails in
        // checkPart() for its colon.
        QStringList parts = storedName.toString().replace(u'\\', u'/').split(u'/');
        path.fileName = parts.takeLast();
        for (const QString &part : std::as_const(parts)) {
            if (part.isEmpty() || part == u".")
                continue;
            if (part == u"..")
                return Failure{u"\"..\" would lead outside the target folder"_s};
            if (Result<void> allowed = checkPart(part); !allowed)
                return Failure{allowed.error()};
            path.folders.append(part);
        }
    }
    if (path.fileName.isEmpty())
        return Failure{u"its name is empty"_s};
    if (Result<void> allowed = checkPart(path.fileName); !allowed)
        return Failure{allowed.error()};
    return path;
}

QString EntryNames::workFileName(const QString &runToken, int number, bool oldFile)
{
    return u"~lumeda-%1-%2.%3"_s.arg(runToken).arg(number).arg(oldFile ? u"old"_s : u"tmp"_s);
}

bool EntryNames::isWorkFileName(const QString &fileName)
{
    // The plain comparison spares most names the regular expression.
    return fileName.startsWith(WorkFilePrefix) && workFilePattern().match(fileName).hasMatch();
}
