/*
 * Prepares the surroundings of an update run and puts them back afterwards: rows and faults of the
 * version table through an administrator session, files that cannot be replaced, and a drive C:
 * with the packages beside it. The fault objects act in their constructor, tell through a flag
 * whether the fault took hold, and undo it in their destructor, which can do no more than log a
 * failure. A Scene makes its folders before the packages go in; driveWith() then spells out the
 * listing a test expects of driveContents().
 */
#include "UpdateFixture.h"

#include "DirectorySnapshot.h"
#include "TestDrive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimeZone>

#include <algorithm>

using namespace Qt::StringLiterals;
using TestServers::AdminSession;
using TestServers::Server;

namespace UpdateFixture {

namespace {

// The operator's choice carries both the index and the text of the state, and nothing here checks
// that they or the database name belong together, so a new profile must keep the three in step.
Profile estadual(int stateIndex, const QString &stateText, const QString &database)
{
    return {.choice = {OperatorWindow::InstallEstadual, stateIndex, stateText, u"127.0.0.1"_s},
            .server = Server::PostgreSql,
            .database = database,
            .directory = u"inetpub/wwwroot/lumeda_estado/"_s};
}

} // namespace

const Profile Local{.choice = {.installType = OperatorWindow::InstallLocal},
                    .directory = u"inetpub/wwwroot/lumeda_local/"_s};
const Profile SaoPaulo = estadual(25, u"SP - 11"_s, u"pop11"_s);
const Profile Acre = estadual(0, u"AC - 68"_s, u"pop68"_s);
const Profile EspiritoSanto = estadual(7, u"ES - 27"_s, u"pop27"_s);

bool resetRows(const Profile &profile, const QList<TestServers::VersionRow> &rows)
{
    return AdminSession(profile.server, profile.database).resetVersionRows(rows);
}

QList<TestServers::VersionRow> rowsOf(const Profile &profile)
{
    return AdminSession(profile.server, profile.database).versionRows();
}

// The rows are read before the table goes, since on Firebird m_rows becomes their sole copy.
// Members are initialized in the order of their declaration, so m_rows must stay below m_admin in
// the class.
MissingVersionTable::MissingVersionTable(const Profile &profile)
    : m_admin(profile.server, profile.database), m_firebird(profile.server == Server::Firebird),
      m_rows(m_admin.versionRows())
{
    // Firebird has no statement that renames a table, so there it is dropped; on PostgreSQL it
    // waits under another name with its rows and grants.
    m_missing = m_admin.exec(
        m_firebird ? u"drop table TB_CONFIGURACAO_MICRO"_s
                   : u"alter table dblumeda.TB_CONFIGURACAO_MICRO rename to TB_FORA"_s);
}

MissingVersionTable::~MissingVersionTable()
{
    if (!m_missing)
        return;
    const bool back = m_firebird
                          ? m_admin.exec(u"create table TB_CONFIGURACAO_MICRO (ID integer not null "
                                         "primary key, NU_VERSAO varchar(20), NU_VERSAO_PATCH "
                                         "varchar(20))"_s) &&
                                m_admin.resetVersionRows(m_rows)
                          : m_admin.exec(u"alter table dblumeda.TB_FORA rename to "
                                         "TB_CONFIGURACAO_MICRO"_s);
    if (!back)
        qCritical("the version table could not be put back");
}

BlockedStamp::BlockedStamp(const Profile &profile, Block block)
    : m_admin(profile.server, profile.database)
{
    QStringList setUp;
    // m_undo is filled before a statement runs, so a set-up that stops halfway is still undone.
    if (block == Block::RevokedUpdate) {
        setUp = {u"revoke update on dblumeda.TB_CONFIGURACAO_MICRO from lumedaweb"_s};
        m_undo = {u"grant update on dblumeda.TB_CONFIGURACAO_MICRO to lumedaweb"_s};
    } else if (profile.server == Server::Firebird) {
        setUp = {u"create exception E_VERSAO 'the version record is locked'"_s,
                 u"create trigger TR_VERSAO for TB_CONFIGURACAO_MICRO before update as "
                 "begin exception E_VERSAO; end"_s};
        // The trigger goes first: the server refuses to drop an exception or a function that a
        // trigger still uses.
        m_undo = {u"drop trigger TR_VERSAO"_s, u"drop exception E_VERSAO"_s};
    } else {
        setUp = {u"create function dblumeda.versao() returns trigger language plpgsql as "
                 "$$begin raise exception 'the version record is locked'; end$$"_s,
                 u"create trigger versao before update on dblumeda.TB_CONFIGURACAO_MICRO "
                 "for each row execute function dblumeda.versao()"_s};
        m_undo = {u"drop trigger versao on dblumeda.TB_CONFIGURACAO_MICRO"_s,
                  u"drop function dblumeda.versao()"_s};
    }
    // all_of() stops at the first statement that fails, so the trigger is not attempted without
    // the exception or function it needs.
    m_blocked = std::all_of(setUp.cbegin(), setUp.cend(),
                            [this](const QString &sql) { return m_admin.exec(sql); });
}

BlockedStamp::~BlockedStamp()
{
    for (const QString &sql : std::as_const(m_undo)) {
        if (!m_admin.exec(sql))
            qCritical("the version stamp could not be unblocked");
    }
}

#ifdef Q_OS_WIN
Unreplaceable::Unreplaceable(Lock lock, const QString &path) : m_path(path)
{
    if (lock == Lock::HeldOpen) {
        m_held.emplace(path);
        m_locked = m_held->isHeld();
    } else {
        m_permissions = QFile::permissions(path);
        // A successful call is not enough: the file counts as locked when it also reads as not
        // writable.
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
Unreplaceable::Unreplaceable(Lock lock, const QString &path) : m_path(path), m_lock(lock)
{
    if (lock == Lock::ReadOnlyMount) {
        m_done = QProcess::execute(u"mount"_s, {u"-o"_s, u"bind,ro"_s, path, path}) == 0;
        // The two flags can differ: a mount that succeeded but left the folder writable does not
        // count as locked, yet m_done still has the destructor unmount it.
        m_locked = m_done && !QFileInfo(path).isWritable();
    } else {
        m_done = QProcess::execute(u"chattr"_s, {u"+i"_s, path}) == 0;
        m_locked = m_done;
    }
}

Unreplaceable::~Unreplaceable()
{
    if (!m_done)
        return;
    const bool undone = m_lock == Lock::ReadOnlyMount
                            ? QProcess::execute(u"umount"_s, {m_path}) == 0
                            : QProcess::execute(u"chattr"_s, {u"-i"_s, m_path}) == 0;
    if (!undone)
        qCritical("%s could not be made writable again", qPrintable(m_path));
}
#endif

QStringList driveWith(const QList<DriveFile> &files)
{
    QStringList lines;
    for (const DriveFile &file : files) {
        lines.append(snapshotLine(file.path, file.contents, file.modified));
        // Adds the folders above the file, each ending in '/': "a/b/c.txt" gives "a/" and then
        // "a/b/". Files in the same folder share its line, hence the check for duplicates.
        for (qsizetype slash = file.path.indexOf(u'/'); slash >= 0;
             slash = file.path.indexOf(u'/', slash + 1)) {
            const QString folder = file.path.left(slash + 1);
            if (!lines.contains(folder))
                lines.append(folder);
        }
    }
    lines.sort();
    return lines;
}

#ifdef Q_OS_WIN
const QString ToolFolders = u"C:/inetpub"_s;
#endif

Scene::Scene(const Profile &profile, const QByteArray &lumeda, const QByteArray &image)
    : m_profile(profile)
{
    QString why;
    m_valid = m_root.isValid() && TestDrive::fixedPathsArePrivate(&why);
#ifdef Q_OS_WIN
    // The order of the && matters: on Windows this is the real folder, and it may be emptied only
    // after the fixed paths proved private.
    m_valid = m_valid && QDir(ToolFolders).removeRecursively();
#else
    TestDrive mapped(drive());
#endif
    m_valid = m_valid && QDir().mkpath(drive()) && QDir().mkpath(exe()) &&
              writePackage(u"LUMEDA.zip"_s, lumeda) && writePackage(u"Image.zip"_s, image);
    prepare(window);
}

Scene::~Scene()
{
#ifdef Q_OS_WIN
    // A scene that failed the check of the paths must not delete here either.
    if (m_valid)
        QDir(ToolFolders).removeRecursively();
#endif
}

QString Scene::drive() const
{
#ifdef Q_OS_WIN
    return u"C:"_s;
#else
    return m_root.filePath(u"drive"_s);
#endif
}

QStringList Scene::driveContents() const
{
#ifdef Q_OS_WIN
    QStringList lines;
    if (!QFileInfo(ToolFolders).isDir())
        return lines;
    // The snapshot starts below inetpub, while driveWith() counts from the root of the drive. The
    // prefix aligns them: "wwwroot/" becomes "inetpub/wwwroot/".
    lines.append(u"inetpub/"_s);
    for (const QString &line : snapshotOf(ToolFolders))
        lines.append(u"inetpub/"_s + line);
    return lines;
#else
    return snapshotOf(drive());
#endif
}

QString Scene::exe() const
{
    return m_root.filePath(u"exe"_s) + u'/';
}

void Scene::prepare(RecordingOperatorWindow &other) const
{
    other.choose(m_profile.choice);
    other.exeDirectory = exe();
}

bool Scene::writePackage(const QString &name, const QByteArray &bytes) const
{
    QFile file(exe() + name);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool Scene::removePackage(const QString &name) const
{
    return QFile::remove(exe() + name);
}

bool Scene::seed(const QList<DriveFile> &files) const
{
    for (const DriveFile &f : files) {
        const QString path = drive() + u'/' + f.path;
        QFile file(path);
        // The bytes are flushed before the time is set, because a later write from the buffer
        // would give the file the current time again.
        if (!QDir().mkpath(QFileInfo(path).path()) || !file.open(QIODevice::WriteOnly) ||
            file.write(f.contents) != f.contents.size() || !file.flush() ||
            !file.setFileTime(QDateTime::fromSecsSinceEpoch(f.modified, QTimeZone::utc()),
                              QFileDevice::FileModificationTime))
            return false;
    }
    return true;
}

QStringList Scene::installation() const
{
    return snapshotOf(drive() + u'/' + m_profile.directory);
}

} // namespace UpdateFixture
