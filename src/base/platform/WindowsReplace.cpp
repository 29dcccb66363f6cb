#include "platform/WindowsReplace.h"

namespace {

constexpr quint32 SupportsPosixUnlinkRename = 0x00000400; // FILE_SUPPORTS_POSIX_UNLINK_RENAME
constexpr quint32 ShareRead = 0x1, ShareWrite = 0x2, ShareDelete = 0x4;

constexpr quint32 NotImplemented = 0xC0000002;       // STATUS_NOT_IMPLEMENTED
constexpr quint32 InvalidInfoClass = 0xC0000003;     // STATUS_INVALID_INFO_CLASS
constexpr quint32 InvalidParameter = 0xC000000D;     // STATUS_INVALID_PARAMETER
constexpr quint32 InvalidDeviceRequest = 0xC0000010; // STATUS_INVALID_DEVICE_REQUEST
constexpr quint32 NotSupported = 0xC00000BB;         // STATUS_NOT_SUPPORTED
constexpr quint32 TooManyLinks = 0xC0000265;         // STATUS_TOO_MANY_LINKS

} // namespace

WindowsReplace::Route WindowsReplace::routeOf(std::optional<quint32> volumeFlags)
{
    return volumeFlags && (*volumeFlags & SupportsPosixUnlinkRename) ? Route::Posix
                                                                     : Route::Classic;
}

quint32 WindowsReplace::sharingNeeded(Route route)
{
    return route == Route::Posix ? ShareRead | ShareWrite | ShareDelete : 0;
}

bool WindowsReplace::isUnsupported(quint32 status)
{
    switch (status) {
    case NotImplemented:
    case InvalidInfoClass:
    case InvalidParameter:
    case InvalidDeviceRequest:
    case NotSupported:
        return true;
    default:
        return false;
    }
}

bool WindowsReplace::cannotLink(quint32 status)
{
    // A file with as many names as the volume allows cannot take one more either.
    return isUnsupported(status) || status == TooManyLinks;
}
