/*
 * Takes a lock on a path in the constructor and gives it back in the destructor, through file
 * handles or permissions on Windows and through chattr or mount elsewhere. The constructor does
 * not report failure itself, so isLocked() has to be asked before relying on the lock. What the
 * destructor undoes is recorded separately from that answer.
 */
#include "Unreplaceable.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

using namespace Qt::StringLiterals;

#ifdef Q_OS_WIN
Unreplaceable::Unreplaceable(Lock lock, const QString &path) : m_path(path)
{
    if (lock == Lock::HeldOpen || lock == Lock::HeldOpenDeletable) {
        m_held.emplace(path, lock == Lock::HeldOpen ? HeldFile::Sharing::ReadWrite
                                                    : HeldFile::Sharing::ReadWriteDelete);
        m_locked = m_held->isHeld();
    } else {
        // Read before the change, since the destructor puts back exactly these; they stay unset
        // for the held locks.
        m_permissions = QFile::permissions(path);
        m_locked = QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadUser |
                                                   QFile::ReadGroup | QFile::ReadOther) &&
                   !QFileInfo(path).isWritable();
    }
}

Unreplaceable::~Unreplaceable()
{
    if (m_permissions && !QFile::setPermissions(m_path, *m_permissions))
        qCritical("%s could not be made writable again", qPrintable(m_path));
}
#else
QString Unreplaceable::flag(QChar sign) const
{
    const bool appendOnly = m_lock == Lock::AppendOnlyFile || m_lock == Lock::AppendOnlyFolder;
    // For example, '+' with AppendOnlyFolder gives "+a", and '-' with ImmutableFile gives "-i".
    return sign + (appendOnly ? u"a"_s : u"i"_s);
}

Unreplaceable::Unreplaceable(Lock lock, const QString &path) : m_path(path), m_lock(lock)
{
    if (lock == Lock::ReadOnlyMount) {
        m_done = QProcess::execute(u"mount"_s, {u"-o"_s, u"bind,ro"_s, path, path}) == 0;
        // A mount that succeeded but left the path writable counts as not locked, yet m_done still
        // has it unmounted.
        m_locked = m_done && !QFileInfo(path).isWritable();
    } else {
        m_done = QProcess::execute(u"chattr"_s, {flag(u'+'), path}) == 0;
        m_locked = m_done;
    }
}

Unreplaceable::~Unreplaceable()
{
    if (!m_done)
        return;
    const bool undone = m_lock == Lock::ReadOnlyMount
                            ? QProcess::execute(u"umount"_s, {m_path}) == 0
                            : QProcess::execute(u"chattr"_s, {flag(u'-'), m_path}) == 0;
    if (!undone)
        qCritical("%s could not be made writable again", qPrintable(m_path));
}
#endif
