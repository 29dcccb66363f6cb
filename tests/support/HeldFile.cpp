/*
 * Opens an existing file for reading and keeps the handle until destruction, so the chosen sharing
 * binds other openers for the object's lifetime.
 */
#include "HeldFile.h"

#include <QDir>

#include <windows.h>

HeldFile::HeldFile(const QString &path, Sharing sharing)
{
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE |
                        (sharing == Sharing::ReadWriteDelete ? FILE_SHARE_DELETE : 0);
    HANDLE handle = CreateFileW(QDir::toNativeSeparators(path).toStdWString().c_str(), GENERIC_READ,
                                share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileW signals failure with INVALID_HANDLE_VALUE, not null; then m_handle stays null.
    if (handle != INVALID_HANDLE_VALUE)
        m_handle = handle;
}

HeldFile::~HeldFile()
{
    if (m_handle)
        CloseHandle(m_handle);
}
