/*
 * Builds a release from a seed, installs its old state, runs a helper that can be killed midway,
 * and sorts what the folder then holds into replaced files, old copies and temporaries. The list
 * from make() is the shared reference: packageOf() zips its new contents, installOld() writes its
 * old ones, and examine() compares the folder with both. A loop-mounted file system can hold the
 * folder during the run.
 */
#include "KilledRelease.h"

#include "DirectorySnapshot.h"
#include "ZipFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTimeZone>

#include <numeric>

using namespace Qt::StringLiterals;

namespace KilledRelease {

namespace {

// Fills whole 32-bit words only: a size of 10 gets 8 random bytes and keeps two zeros at the end.
QByteArray randomBytes(qsizetype size, QRandomGenerator &generator)
{
    QByteArray bytes(size, '\0');
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

} // namespace

qint64 packageTime()
{
    return ZipFixture::defaultTime().toSecsSinceEpoch();
}

// The same arguments give the same files, since names follow the index and sizes and bytes come
// from the seeded generator; reordering its draws changes the release. File 9 is a random .jpg;
// file 3 (3 % 7 == 3) keeps null old contents, meaning it is new in this release.
QList<ReleaseFile> make(int count, quint32 seed, qint64 largeBytes)
{
    QRandomGenerator generator(seed);
    QList<ReleaseFile> files;
    for (int i = 0; i < count; ++i) {
        const QByteArray number = QByteArray::number(i);
        ReleaseFile f;
        if (i % 10 == 9) {
            f.name = u"foto%1.jpg"_s.arg(i);
            f.newContents = randomBytes(8 * 1024 + generator.bounded(16 * 1024), generator);
        } else {
            f.name = u"pagina%1.php"_s.arg(i);
            f.newContents = "<?php // pagina " + number + ", versao 3.2.5.0\n" +
                            QByteArray("echo $linha;\n").repeated(50 + generator.bounded(300));
        }
        if (i % 7 != 3)
            f.oldContents = "versao 3.1 de " + number;
        files.append(f);
    }
    if (largeBytes > 0)
        files.append({u"video.mp4"_s, "video antigo", randomBytes(largeBytes, generator)});
    return files;
}

QByteArray packageOf(const QList<ReleaseFile> &files)
{
    ZipFixture zip;
    for (const ReleaseFile &f : files) {
        const bool binary = !f.name.endsWith(u".php"_s);
        zip.add({.name = f.name.toLatin1(),
                 .data = f.newContents,
                 .method = binary ? FixtureEntry::Method::Stored : FixtureEntry::Method::Deflated});
    }
    return zip.build();
}

qint64 bytesOf(const QList<ReleaseFile> &files)
{
    return std::accumulate(
        files.cbegin(), files.cend(), qint64(0),
        [](qint64 sum, const ReleaseFile &f) { return sum + f.newContents.size(); });
}

// Dated 86400 seconds, one day, before the package, so an untouched file differs from an updated
// one in time as well.
bool writeInstalled(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size() &&
           file.flush() &&
           file.setFileTime(QDateTime::fromSecsSinceEpoch(packageTime() - 86400, QTimeZone::utc()),
                            QFileDevice::FileModificationTime);
}

// Empties the folder first, so nothing from an earlier run survives. A file with null old contents
// is left out.
bool installOld(const QString &folder, const QList<ReleaseFile> &files)
{
    if (!QDir(folder).removeRecursively() || !QDir().mkpath(folder))
        return false;
    return std::all_of(files.cbegin(), files.cend(), [&](const ReleaseFile &f) {
        return f.oldContents.isNull() || writeInstalled(folder + u'/' + f.name, f.oldContents);
    });
}

QStringList updatedSnapshot(const QList<ReleaseFile> &files)
{
    QStringList lines;
    for (const ReleaseFile &f : files)
        lines.append(snapshotLine(f.name, f.newContents, packageTime()));
    lines.sort();
    return lines;
}

// A listed file may hold its new or its old contents, or be missing if it had no old ones;
// anything else sets *fault. *fault is left alone when nothing is wrong, so the caller must clear
// it beforehand, and a later finding overwrites an earlier one.
Left examine(const QString &folder, const QList<ReleaseFile> &files, const QStringList &others,
             QString *fault)
{
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    // Names are struck off as they are accounted for; what remains at the end is a fault.
    QSet<QString> unexplained(names.cbegin(), names.cend());
    for (const QString &other : others)
        unexplained.remove(other);
    Left left;
    for (const ReleaseFile &f : files) {
        QFile file(folder + u'/' + f.name);
        const bool exists = file.open(QIODevice::ReadOnly);
        const QByteArray contents = exists ? file.readAll() : QByteArray();
        unexplained.remove(f.name);
        if (exists && contents == f.newContents)
            ++left.replaced;
        else if (exists ? contents != f.oldContents : !f.oldContents.isNull())
            *fault = u"%1 holds neither its old nor its new contents (%2 bytes)"_s.arg(f.name).arg(
                exists ? contents.size() : -1);
    }
    for (const QString &path : workFilesBelow(folder)) {
        const QString name = QFileInfo(path).fileName();
        if (QFileInfo(path).path() != QDir(folder).path())
            continue;
        unexplained.remove(name);
        if (name.endsWith(u".old"_s)) {
            ++left.oldCopies;
        } else {
            ++left.temporaries;
            left.temporaryBytes += QFileInfo(path).size();
        }
    }
    if (!unexplained.isEmpty())
        *fault = u"unexpected files: "_s + unexplained.values().join(u' ');
    return left;
}

// The steps stop at the first failure, leaving m_mounted false. The image is 512 << 20 = 536870912
// bytes long.
PrivateFileSystem::PrivateFileSystem(const QString &mountPoint) : m_mountPoint(mountPoint)
{
    const QString image = m_image.filePath(u"drive.img"_s);
    QFile file(image);
    m_mounted = m_image.isValid() && QDir().mkpath(mountPoint) && file.open(QIODevice::WriteOnly) &&
                file.resize(qint64(512) << 20) &&
                QProcess::execute(u"mkfs.ext4"_s, {u"-q"_s, u"-F"_s, image}) == 0 &&
                QProcess::execute(u"mount"_s, {u"-o"_s, u"loop"_s, image, mountPoint}) == 0;
}

// Unmounts before m_image, which holds the mounted image, is destroyed.
PrivateFileSystem::~PrivateFileSystem()
{
    if (m_mounted)
        QProcess::execute(u"umount"_s, {m_mountPoint});
}

QString PrivateFileSystem::description() const
{
    return m_mounted ? u"private ext4"_s : u"temporary folder"_s;
}

// killNow gets each line read, trimmed, and between lines an empty one, so it can decide by output
// or by elapsed time alone. A helper that doesn't start returns the default HelperRun.
HelperRun runKillable(const QString &program, const QStringList &arguments,
                      const std::function<bool(const QByteArray &line, qint64 ms)> &killNow)
{
    HelperRun run;
    QProcess helper;
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    helper.start(program, arguments);
    if (!helper.waitForStarted())
        return run;
    auto kill = [&] {
        helper.kill();
        run.killed = true;
    };
    while (helper.state() == QProcess::Running && !run.killed) {
        while (helper.canReadLine() && !run.killed) {
            if (killNow(helper.readLine().trimmed(), clock.elapsed()))
                kill();
        }
        if (!run.killed && killNow({}, clock.elapsed()))
            kill();
        // Waiting also drives QProcess without an event loop; the 1 ms limit keeps time-based
        // kills prompt.
        helper.waitForReadyRead(1);
    }
    helper.waitForFinished();
    run.endedAt = clock.elapsed();
    // A killed or crashed helper has no exit code of its own, hence -1.
    run.exitCode = helper.exitStatus() == QProcess::NormalExit ? helper.exitCode() : -1;
    return run;
}

} // namespace KilledRelease
