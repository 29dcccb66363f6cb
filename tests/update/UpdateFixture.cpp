#include "UpdateFixture.h"

#include "DirectorySnapshot.h"
#include "TestDrive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

using namespace Qt::StringLiterals;
using TestServers::AdminSession;
using TestServers::Server;

namespace UpdateFixture {

namespace {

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

QStringList driveWith(const QList<DriveFile> &files)
{
    QStringList lines;
    for (const DriveFile &file : files) {
        lines.append(snapshotLine(file.path, file.contents, file.modified));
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
