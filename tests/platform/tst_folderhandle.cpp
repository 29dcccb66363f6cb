// What a held folder tells of the names in it, and how its operations fail.

#include "platform/FileSystem.h"

#include "Privileges.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 Modified = 1'700'000'000;

[[nodiscard]] bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size() &&
           file.flush() &&
           file.setFileTime(QDateTime::fromSecsSinceEpoch(Modified, QTimeZone::utc()),
                            QFileDevice::FileModificationTime);
}

} // namespace

Q_DECLARE_METATYPE(FileStatus::Type)

class TestFolderHandle : public QObject
{
    Q_OBJECT

private slots:
    // A name is missing only when the system says there is nothing of that name; when it
    // cannot tell, the status fails with the system's reason.
    void status_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("searchable");
        QTest::addColumn<FileStatus::Type>("type");
        QTest::addColumn<bool>("fails");
        QTest::newRow("a file") << u"page.html"_s << true << FileStatus::Type::File << false;
        QTest::newRow("a folder") << u"img"_s << true << FileStatus::Type::Folder << false;
        QTest::newRow("nothing") << u"none.html"_s << true << FileStatus::Type::Missing << false;
#ifndef Q_OS_WIN
        // Listed, but not searched: nothing in it can be examined, not even whether it is there.
        QTest::newRow("a file, the folder not searchable")
            << u"page.html"_s << false << FileStatus::Type::Missing << true;
        QTest::newRow("nothing, the folder not searchable")
            << u"none.html"_s << false << FileStatus::Type::Missing << true;
#endif
    }

    void status()
    {
        QFETCH(QString, name);
        QFETCH(bool, searchable);
        QFETCH(FileStatus::Type, type);
        QFETCH(bool, fails);
        QTemporaryDir root;
        const QString folder = root.filePath(u"site"_s);
        QVERIFY(QDir().mkpath(folder + u"/img"_s));
        QVERIFY(writeFile(folder + u"/page.html"_s, "page"));
        const QFile::Permissions all = QFile(folder).permissions();
        if (!searchable)
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner));
        const auto restore = qScopeGuard([&] { QFile::setPermissions(folder, all); });
        const PermissionsEnforced enforced;
        QVERIFY(searchable || enforced.isValid());

        Result<FolderLookup> opened = FolderHandle::open(folder, FolderHandle::Links::Refused);
        QVERIFY(opened && opened.value().found());
        const Result<FileStatus> status = opened.value().folder.status(name);
        QCOMPARE(!status, fails);
        if (fails) {
            QVERIFY(!status.error().isEmpty());
            return;
        }
        QCOMPARE(status.value().type, type);
        if (type == FileStatus::Type::File)
            QCOMPARE(status.value().modified, Modified);
    }
};

QTEST_GUILESS_MAIN(TestFolderHandle)
#include "tst_folderhandle.moc"
