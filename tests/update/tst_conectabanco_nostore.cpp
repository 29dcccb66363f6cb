#include "RecordingOperatorWindow.h"
#include "TestServers.h"
#include "platform/CredentialStore.h"
#include "update/UpdateLogic.h"

#include <QTest>

using namespace Qt::StringLiterals;

// No usable credential store: no session bus, so no Secret Service.
class TestConectaBancoWithoutStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QString why;
        QVERIFY2(TestServers::available(&why), qPrintable(why));
        // Set before the first use of the store, which is when the bus is looked for.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        qunsetenv("DISPLAY");
    }

    void storeReportsItself()
    {
        CredentialStore store;
        QCOMPARE(store.read(u"SenhaLocal"_s), std::nullopt);
        QVERIFY(!store.write(u"SenhaLocal"_s, u"senha"_s));
    }

    void operatorIsAskedOncePerWindow()
    {
        RecordingOperatorWindow window;
        window.chosenInstallType = OperatorWindow::InstallLocal;
        window.passwordAnswers = {PasswordAnswer{TestServers::localPassword(), true}};
        {
            UpdateLogic logic(window);
            QVERIFY(logic.ConectaBanco());
            QVERIFY(logic.ConectaBanco());
            // That it could not be remembered does not stop the click.
            QVERIFY(window.messages().isEmpty());
            QCOMPARE(window.passwordRequests.size(), 1);
        }
        window.passwordAnswers = {PasswordAnswer{TestServers::localPassword(), true}};
        UpdateLogic restarted(window);
        QVERIFY(restarted.ConectaBanco());
        QCOMPARE(window.passwordRequests.size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestConectaBancoWithoutStore)
#include "tst_conectabanco_nostore.moc"
