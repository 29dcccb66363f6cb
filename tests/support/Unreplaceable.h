#pragma once

#include <QFileDevice>
#include <QMetaType>
#include <QString>

#include <optional>

#ifdef Q_OS_WIN
#include "HeldFile.h"
#endif

// Keeps a file or folder from being replaced for the life of the object, as Windows keeps a
// file that another program holds open or that is read-only. Off Windows it needs root.
class Unreplaceable
{
public:
#ifdef Q_OS_WIN
    enum class Lock
    {
        HeldOpen,          // open in another program without sharing its deletion, as IIS holds it
        HeldOpenDeletable, // open in another program that shares its deletion, as IIS's cache
        ReadOnlyFile,      // the read-only attribute
    };
#else
    enum class Lock
    {
        ImmutableFile,    // chattr +i: not even root may replace it
        ImmutableFolder,  // chattr +i: no file may be created in it
        AppendOnlyFile,   // chattr +a: it may only be added to
        AppendOnlyFolder, // chattr +a: files may be created in it, none replaced
        ReadOnlyMount,    // the folder mounted read-only over itself
    };
#endif

    Unreplaceable(Lock lock, const QString &path);
    ~Unreplaceable();
    Unreplaceable(const Unreplaceable &) = delete;
    Unreplaceable &operator=(const Unreplaceable &) = delete;

    bool isLocked() const
    {
        return m_locked;
    }

private:
    QString m_path;
#ifdef Q_OS_WIN
    std::optional<HeldFile> m_held;
    std::optional<QFileDevice::Permissions> m_permissions;
#else
    QString flag(QChar sign) const; // chattr's, to set (+) or clear (-) the lock
    Lock m_lock;
    bool m_done = false;
#endif
    bool m_locked = false;
};

Q_DECLARE_METATYPE(Unreplaceable::Lock)
