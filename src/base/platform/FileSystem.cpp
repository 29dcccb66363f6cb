#include "FileSystem.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

bool failWith(QString *error, int code)
{
    *error = qt_error_string(code);
    return false;
}

#ifdef Q_OS_WIN
const wchar_t *nativePath(const QString &path, std::wstring &storage)
{
    storage = QDir::toNativeSeparators(path).toStdWString();
    return storage.c_str();
}
#endif

} // namespace

#ifdef Q_OS_WIN

bool createHardLink(const QString &existing, const QString &newName, QString *error)
{
    std::wstring from, to;
    if (!CreateHardLinkW(nativePath(newName, to), nativePath(existing, from), nullptr))
        return failWith(error, int(GetLastError()));
    return true;
}

bool renameOver(const QString &from, const QString &to, QString *error)
{
    std::wstring source, target;
    if (!MoveFileExW(nativePath(from, source), nativePath(to, target), MOVEFILE_REPLACE_EXISTING))
        return failWith(error, int(GetLastError()));
    return true;
}

bool flushWrittenFile(QFile &file, QString *error)
{
    // QFile's handle() is a C runtime descriptor over the file's own Windows handle, which
    // was opened with write access.
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    if (handle == INVALID_HANDLE_VALUE)
        return failWith(error, int(ERROR_INVALID_HANDLE));
    if (!FlushFileBuffers(handle))
        return failWith(error, int(GetLastError()));
    return true;
}

bool flushFileSystem(const QString &, QString *)
{
    return true;
}

FileStatus fileStatus(const QString &path)
{
    std::wstring native;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(nativePath(path, native), GetFileExInfoStandard, &data))
        return {};
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return {FileStatus::Type::Other};
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return {FileStatus::Type::Folder};
    const quint64 ticks =
        quint64(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
    constexpr qint64 TicksPerSecond = 10'000'000;
    constexpr qint64 SecondsFrom1601To1970 = 11'644'473'600;
    return {FileStatus::Type::File, qint64(ticks / TicksPerSecond) - SecondsFrom1601To1970};
}

Qt::CaseSensitivity fileNameCaseSensitivity()
{
    return Qt::CaseInsensitive;
}

#else

bool createHardLink(const QString &existing, const QString &newName, QString *error)
{
    if (::link(QFile::encodeName(existing).constData(), QFile::encodeName(newName).constData()))
        return failWith(error, errno);
    return true;
}

bool renameOver(const QString &from, const QString &to, QString *error)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()))
        return failWith(error, errno);
    return true;
}

bool flushWrittenFile(QFile &file, QString *)
{
#ifdef Q_OS_LINUX
    ::sync_file_range(file.handle(), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    Q_UNUSED(file);
#endif
    return true;
}

bool flushFileSystem(const QString &path, QString *error)
{
#ifdef Q_OS_LINUX
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return failWith(error, errno);
    const int result = ::syncfs(fd);
    const int code = errno;
    ::close(fd);
    if (result)
        return failWith(error, code);
#else
    Q_UNUSED(path);
    Q_UNUSED(error);
    ::sync();
#endif
    return true;
}

FileStatus fileStatus(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info))
        return {};
    if (S_ISDIR(info.st_mode))
        return {FileStatus::Type::Folder};
    if (!S_ISREG(info.st_mode))
        return {FileStatus::Type::Other};
    return {FileStatus::Type::File, qint64(info.st_mtime)};
}

Qt::CaseSensitivity fileNameCaseSensitivity()
{
#ifdef Q_OS_MACOS
    return Qt::CaseInsensitive;
#else
    return Qt::CaseSensitive;
#endif
}

#endif
