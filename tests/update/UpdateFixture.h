#pragma once

#include "RecordingOperatorWindow.h"
#include "TestServers.h"
#include "ZipFixture.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// What the tests of the update run set up: an installation as the operator chooses it, drive
// C: with its files, the two packages beside the executable, and the faults of the database
// that a run meets.
namespace UpdateFixture {

// An installation as the operator chooses it, and where the test finds its database and its
// application directory.
struct Profile
{
    OperatorChoice choice{};
    TestServers::Server server = TestServers::Server::Firebird;
    QString database{};  // on the PostgreSQL server
    QString directory{}; // below drive C:, ending in '/'
};

extern const Profile Local;
extern const Profile SaoPaulo;
extern const Profile Acre;
extern const Profile EspiritoSanto; // its database has no schema dblumeda

// The version table of the profile's database, replaced by / read as rows.
bool resetRows(const Profile &profile, const QList<TestServers::VersionRow> &rows);
QList<TestServers::VersionRow> rowsOf(const Profile &profile);

// Makes the version table unknown to the profile's database for the life of the object; then
// it is back, with the rows it had.
class MissingVersionTable
{
public:
    explicit MissingVersionTable(const Profile &profile);
    ~MissingVersionTable();
    MissingVersionTable(const MissingVersionTable &) = delete;
    MissingVersionTable &operator=(const MissingVersionTable &) = delete;

    bool missing() const { return m_missing; }

private:
    TestServers::AdminSession m_admin;
    bool m_firebird;
    QList<TestServers::VersionRow> m_rows;
    bool m_missing = false;
};

enum class Block
{
    Trigger,       // a trigger that raises on every update of the table
    RevokedUpdate, // lumedaweb may read the table but not change it (PostgreSQL only)
};

// Makes the version stamp fail for the life of the object.
class BlockedStamp
{
public:
    BlockedStamp(const Profile &profile, Block block);
    ~BlockedStamp();
    BlockedStamp(const BlockedStamp &) = delete;
    BlockedStamp &operator=(const BlockedStamp &) = delete;

    bool blocked() const { return m_blocked; }

private:
    TestServers::AdminSession m_admin;
    QStringList m_undo;
    bool m_blocked = false;
};

struct DriveFile
{
    QString path{}; // below drive C:
    QByteArray contents{};
    qint64 modified = ZipFixture::defaultTime().toSecsSinceEpoch();
};

// Drive C: holding exactly these files and the folders above them, as snapshotOf() shows it.
QStringList driveWith(const QList<DriveFile> &files);

// A fresh drive C: and a folder of the executable holding "LUMEDA.zip" and "Image.zip", for
// the runs of one test. Off Windows drive C: is a temporary folder, mapped (TestDrive) from
// now on; on Windows it is the real one, that of the Wine prefix of the test run, whose
// C:\inetpub the scene empties before and after.
class Scene
{
public:
    Scene(const Profile &profile, const QByteArray &lumeda, const QByteArray &image);
    ~Scene();
    Scene(const Scene &) = delete;
    Scene &operator=(const Scene &) = delete;

    // False when the folders or the packages could not be written.
    bool isValid() const { return m_valid; }

    const Profile &profile() const { return m_profile; }
    QString drive() const; // no separator at the end
    QString exe() const;   // ending in '/'

    // What drive C: holds, as snapshotOf() shows it; on Windows what is below C:\inetpub, the
    // only folder of the tool's there, beside the system's own.
    QStringList driveContents() const;

    // A window with the operator's choices of the profile; prepare() readies another one, for
    // a run in a tool started again.
    RecordingOperatorWindow window;
    void prepare(RecordingOperatorWindow &other) const;

    bool writePackage(const QString &name, const QByteArray &bytes) const;
    bool removePackage(const QString &name) const;
    // Writes the files, with their modification times, and the folders above them.
    bool seed(const QList<DriveFile> &files) const;

    // What is below the profile's application directory, as snapshotOf() shows it.
    QStringList installation() const;

private:
    QTemporaryDir m_root;
    Profile m_profile;
    bool m_valid = false;
};

} // namespace UpdateFixture

Q_DECLARE_METATYPE(UpdateFixture::Profile)
Q_DECLARE_METATYPE(UpdateFixture::Block)
Q_DECLARE_METATYPE(UpdateFixture::DriveFile)
