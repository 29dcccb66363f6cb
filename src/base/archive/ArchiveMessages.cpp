#include "archive/ArchiveMessages.h"

#include "archive/ZipDirectory.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace ArchiveMessages {

QString unusable(const QString &name, const ZipDirectory &directory)
{
    using enum ZipDirectory::Status;
    switch (directory.status) {
    case Missing:
        return u"The zip archive \"%1\" does not exist."_s.arg(name);
    case Unreadable:
        return u"The file \"%1\" cannot be read: %2."_s.arg(name, directory.detail);
    case Empty:
        return u"The file \"%1\" is empty, so it is not a zip archive."_s.arg(name);
    case TooShort:
        return u"The file \"%1\" is only %2 bytes long, too short to be a zip "
               u"archive."_s.arg(name)
                   .arg(directory.fileSize);
    case NotZip:
        return u"The file \"%1\" is not a zip archive, or the end of it is "
               u"missing."_s.arg(name);
    case Damaged:
        return u"The zip archive \"%1\" is damaged: %2."_s.arg(name, directory.detail);
    case MultiVolume:
        return u"The zip archive \"%1\" is one part of an archive split over "
               u"several files, which cannot be unpacked."_s.arg(name);
    case Ok:
        break;
    }
    return {};
}

QString unusableNotUnpacked(const QString &name, const ZipDirectory &directory)
{
    return unusable(name, directory) + u" Nothing was unpacked."_s;
}

QString extraBytes(const QString &name, const ZipDirectory &directory)
{
    QStringList where;
    if (directory.bytesBefore > 0)
        where.append(u"%1 extra bytes in front of it"_s.arg(directory.bytesBefore));
    if (directory.bytesAfter > 0)
        where.append(u"%1 extra bytes after its end"_s.arg(directory.bytesAfter));
    return u"Warning: the zip archive \"%1\" has %2. Its files will be unpacked "
           u"all the same."_s.arg(name, where.join(u" and "_s));
}

QString leftOut(const QString &name, const QString &targetFolder, const ZipDirectory &directory,
                const std::vector<int> &leftOut)
{
    constexpr size_t MaxNamed = 10;
    QStringList named;
    for (size_t i = 0; i < std::min(leftOut.size(), MaxNamed); ++i)
        named.append(u'"' + directory.nameOf(directory.entries[size_t(leftOut[i])]) + u'"');
    if (leftOut.size() > MaxNamed)
        named.append(u"and %1 more"_s.arg(leftOut.size() - MaxNamed));
    return u"The zip archive \"%1\" was unpacked into \"%2\" without "
           u"%3 of its entries, which are links or special files that "
           u"this tool does not write: %4."_s.arg(name, targetFolder)
               .arg(leftOut.size())
               .arg(named.join(u", "_s));
}

QString beingUnpackedAlready(const QString &name)
{
    return u"The zip archive \"%1\" is being unpacked already."_s.arg(name);
}

QString noArchive(const QString &rejectedName)
{
    return rejectedName.isEmpty() ? u"No zip archive was given to unpack."_s
                                  : u"Nothing was unpacked from \"%1\": it is not a zip archive "
                                    u"that can be used."_s.arg(rejectedName);
}

QString notUnpacked(const QString &name, const QString &reason)
{
    return u"The zip archive \"%1\" was not unpacked: %2."_s.arg(name, reason);
}

QString nothingChanged(const QString &reason, const QString &targetFolder)
{
    return u"%1. Nothing in \"%2\" was changed"_s.arg(reason, targetFolder);
}

PasswordRequest passwordRequest(const QString &name)
{
    return {.prompt = u"The zip archive \"%1\" is protected by a password. Enter the "
                      u"password to unpack it:"_s.arg(name),
            .cancelText = u"Cancel"_s};
}

QString noTargetFolder()
{
    return u"no folder was given to unpack it into"_s;
}

QString noPassword()
{
    return u"no password was given"_s;
}

QString folderMoved(const QString &folder)
{
    return u"the folder \"%1\" was moved or replaced by another program while the archive was "
           u"being unpacked"_s.arg(folder);
}

} // namespace ArchiveMessages
