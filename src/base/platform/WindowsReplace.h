#pragma once

#include <QtGlobal>

#include <optional>

// How the Windows part of FileSystem replaces and removes files, decided from what the volume
// and the native calls answer, in the numbers they answer with. Kept apart from it and built
// on every system, so that the decisions are tested on both: Wine runs only one of the routes.
namespace WindowsReplace {

// The two ways NTFS replaces and removes a file. With POSIX semantics (Windows 10 1709 and
// later) a rename replaces a file that others hold open with delete sharing, their handles
// staying valid, and a removed name leaves its folder at once. Without them a rename fails
// while anyone holds the file it would replace, and a removed name stays ("delete pending")
// until the last handle of the file closes.
enum class Route : quint8
{
    Posix,
    Classic,
};

// The route on a volume with these flags (GetVolumeInformationByHandleW's), or whose flags
// could not be read: the classic one unless the volume says it has POSIX semantics, since its
// check before anything is written is the stricter.
Route routeOf(std::optional<quint32> volumeFlags);

// The sharing (FILE_SHARE_...) that every handle another program has of a file must grant for
// a rename on the route to replace the file.
quint32 sharingNeeded(Route route);

// Whether a native call's NTSTATUS says that the system or the volume does not have what was
// asked: an information class it does not know (an older Windows, Wine 8), or one its file
// system does not take (FAT, exFAT, ReFS before 3.5). A call of the POSIX classes that answers
// so is made again the classic way.
bool isUnsupported(quint32 status);

// Whether the answer of the call that gives a file a second name (a hard link) says that it
// cannot have one there, so that it is renamed aside instead while it is replaced. Told by
// this answer, not by the volume's flags: Wine sets no FILE_SUPPORTS_HARD_LINKS, although its
// links work.
bool cannotLink(quint32 status);

} // namespace WindowsReplace
