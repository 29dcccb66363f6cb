/*
 * Turns the name stored for an archive entry into folders and a file name below a target
 * directory, or into the reason why it may not land there. entryPath() splits the name and puts
 * the parts it keeps through checkPart(), which stops at the first rule that is broken. The names
 * of work files are made and recognised here too, so that an entry bearing one is refused.
 */
#include "archive/EntryNames.h"

#include "platform/FileSystem.h"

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

bool isDeviceName(const QString &part)
{
    // Windows ignores everything from the first dot and blanks before it.
    QStringView base = QStringView(part).left(part.indexOf(u'.'));
    // A name without a dot comes here whole, as left() takes -1 for everything. `nul .txt` is cut
    // to `nul ` and then to `nul`.
    while (base.endsWith(u' '))
        base.chop(1);
    if (base.size() == 3) {
        for (const char16_t *device : {u"CON", u"PRN", u"AUX", u"NUL"}) {
            if (base.compare(device, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    }
    // `COM1.log` and `lpt²` are devices; `COM` and `COM10` are not.
    return base.size() == 4 &&
           (base.startsWith(u"COM", Qt::CaseInsensitive) ||
            base.startsWith(u"LPT", Qt::CaseInsensitive)) &&
           (base[3].isDigit() || QStringView(u"¹²³").contains(base[3]));
}

// Fails with why one part of a name cannot be a file or folder name on every system.
Result<void, NameProblem> checkPart(const QString &part)
{
    using enum NameProblem::Kind;
    // Only a file name gets here as one of these, as in `docs/..`: entryPath() deals with such
    // folders itself.
    if (part == u"." || part == u"..")
        return NameProblem{NamesAFolder, part};
    for (const QChar c : part) {
        switch (c.unicode()) {
        case u'<':
        case u'>':
        case u':':
        case u'"':
        case u'|':
        case u'?':
        case u'*':
            return NameProblem{ForbiddenCharacter, QString(c)};
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                return NameProblem{ControlCharacter};
        }
    }
    // Windows drops these endings, so that `a.txt.` would land on `a.txt`.
    if (part.endsWith(u'.') || part.endsWith(u' '))
        return NameProblem{DroppedEnding};
    if (isDeviceName(part))
        return NameProblem{DeviceName, part};
    if (FileSystem::pathLength(part) > EntryNames::MaxPartLength)
        return NameProblem{TooLong, part};
    if (EntryNames::isWorkFileName(part))
        return NameProblem{WorkFileName, part};
    return {};
}

} // namespace

QStringView EntryNames::lastNamePart(QStringView storedName)
{
    // Without a separator both searches give -1, so the cut starts at 0 and the whole name
    // remains. `a/b\c` gives `c`, and `a/` gives nothing, which entryPath() refuses as Empty.
    return storedName.mid(std::max(storedName.lastIndexOf(u'/'), storedName.lastIndexOf(u'\\')) +
                          1);
}

Result<EntryPath, NameProblem> EntryNames::entryPath(QStringView storedName, bool keepFolders)
{
    using enum NameProblem::Kind;
    EntryPath path;
    // What is cut away is not checked: `../../a.txt` is taken as `a.txt`.
    if (!keepFolders) {
        path.fileName = lastNamePart(storedName).toString();
    } else {
        QStringList parts = storedName.toString().replace(u'\\', u'/').split(u'/');
        path.fileName = parts.takeLast();
        for (const QString &part : std::as_const(parts)) {
            // Skipping empty parts makes `/etc//x` land in `etc` below the target, not at the
            // root.
            if (part.isEmpty() || part == u".")
                continue;
            // Refused even where it would stay inside, as in `a/../b`.
            if (part == u"..")
                return NameProblem{LeadsOutside, part};
            if (Result<void, NameProblem> allowed = checkPart(part); !allowed)
                return allowed.failure();
            path.folders.append(part);
        }
    }
    if (path.fileName.isEmpty())
        return NameProblem{Empty};
    if (Result<void, NameProblem> allowed = checkPart(path.fileName); !allowed)
        return allowed.failure();
    return path;
}

QString EntryNames::workFileName(const QString &runToken, int number, bool oldFile)
{
    return u"~lumeda-%1-%2.%3"_s.arg(runToken).arg(number).arg(oldFile ? u"old"_s : u"tmp"_s);
}

bool EntryNames::isWorkFileName(const QString &fileName)
{
    // The regular expression runs only for names with the prefix.
    return fileName.startsWith(WorkFilePrefix) && workFilePattern().match(fileName).hasMatch();
}
