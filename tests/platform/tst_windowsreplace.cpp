// The decisions of the Windows file code from what the volume and the native calls answer,
// taken here on every system: Wine 8 answers "not implemented" to the POSIX semantics and
// reports no volume flag for them, so under Wine only the classic route runs.

#include "platform/WindowsReplace.h"

#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;
using WindowsReplace::Route;

Q_DECLARE_METATYPE(std::optional<quint32>)
Q_DECLARE_METATYPE(WindowsReplace::Route)

namespace {

constexpr quint32 ShareAll = 0x7; // FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE

} // namespace

class TestWindowsReplace : public QObject
{
    Q_OBJECT

private slots:
    // The route, and what it asks of the handles other programs have of a file to be replaced:
    // without POSIX semantics a rename fails while any is open, so the check before anything is
    // written shares nothing with them; with them, every handle must share the file's deletion.
    void route_data()
    {
        QTest::addColumn<std::optional<quint32>>("volumeFlags");
        QTest::addColumn<Route>("route");
        QTest::addColumn<quint32>("sharing");
        QTest::newRow("NTFS of Windows 10 1709 and later, POSIX semantics")
            << std::optional<quint32>(0x03E706FF) << Route::Posix << ShareAll;
        QTest::newRow("POSIX semantics alone")
            << std::optional<quint32>(0x400) << Route::Posix << ShareAll;
        QTest::newRow("NTFS of Windows Server 2016, hard links without POSIX semantics")
            << std::optional<quint32>(0x00E700FF) << Route::Classic << 0u;
        QTest::newRow("Wine 8 on ext4") << std::optional<quint32>(0x0A) << Route::Classic << 0u;
        QTest::newRow("FAT32") << std::optional<quint32>(0x00020206) << Route::Classic << 0u;
        QTest::newRow("flags that could not be read")
            << std::optional<quint32>() << Route::Classic << 0u;
    }

    void route()
    {
        QFETCH(std::optional<quint32>, volumeFlags);
        QFETCH(Route, route);
        QFETCH(quint32, sharing);
        QCOMPARE(WindowsReplace::routeOf(volumeFlags), route);
        QCOMPARE(WindowsReplace::sharingNeeded(route), sharing);
    }

    // Which answers of a call of the POSIX classes make it be made again the classic way, and
    // which answers of a hard link's call send the file aside instead: only those that say the
    // system or the volume cannot do it, never one about the file or the account.
    void answers_data()
    {
        QTest::addColumn<quint32>("status");
        QTest::addColumn<bool>("unsupported");
        QTest::addColumn<bool>("cannotLink");
        QTest::newRow("STATUS_NOT_IMPLEMENTED (Wine 8)") << 0xC0000002u << true << true;
        QTest::newRow("STATUS_INVALID_INFO_CLASS (an older Windows)")
            << 0xC0000003u << true << true;
        QTest::newRow("STATUS_INVALID_PARAMETER (FAT)") << 0xC000000Du << true << true;
        QTest::newRow("STATUS_INVALID_DEVICE_REQUEST") << 0xC0000010u << true << true;
        QTest::newRow("STATUS_NOT_SUPPORTED (ReFS before 3.5)") << 0xC00000BBu << true << true;
        QTest::newRow("STATUS_TOO_MANY_LINKS") << 0xC0000265u << false << true;
        QTest::newRow("STATUS_SUCCESS") << 0u << false << false;
        QTest::newRow("STATUS_ACCESS_DENIED") << 0xC0000022u << false << false;
        QTest::newRow("STATUS_SHARING_VIOLATION") << 0xC0000043u << false << false;
        QTest::newRow("STATUS_OBJECT_NAME_COLLISION") << 0xC0000035u << false << false;
        QTest::newRow("STATUS_DELETE_PENDING") << 0xC0000056u << false << false;
        QTest::newRow("STATUS_DISK_FULL") << 0xC000007Fu << false << false;
        QTest::newRow("STATUS_OBJECT_NAME_NOT_FOUND") << 0xC0000034u << false << false;
    }

    void answers()
    {
        QFETCH(quint32, status);
        QFETCH(bool, unsupported);
        QFETCH(bool, cannotLink);
        QCOMPARE(WindowsReplace::isUnsupported(status), unsupported);
        QCOMPARE(WindowsReplace::cannotLink(status), cannotLink);
    }
};

QTEST_GUILESS_MAIN(TestWindowsReplace)
#include "tst_windowsreplace.moc"
