#include "RecordingOperatorWindow.h"
#include "TestKeyring.h"
#include "TestServers.h"
#include "platform/CredentialStore.h"
#include "update/InstallationConnection.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Where the credential store cannot keep a password. Runs once in each session of
// tests/support/store-session.sh: with no session bus, with no Secret Service on the bus, with
// a Secret Service that has no keyring it can open, and with a keyring of its own that it
// locks while the prompt is up.
class TestConectaBancoWithoutStore : public QObject
{
    Q_OBJECT

    bool m_storeWorks = false;

private slots:
    void initTestCase()
    {
        QString why;
        QVERIFY2(TestServers::available(&why), qPrintable(why));
        const QString session = qEnvironmentVariable("LUMEDA_STORE_SESSION");
        QVERIFY2(!session.isEmpty(), "run it through tests/support/store-session.sh");
        m_storeWorks = session == u"keyring_of_its_own";
        // What decides whether remembering is offered.
        QCOMPARE(CredentialStore().canStore(), m_storeWorks);
    }

    void storeReportsItself()
    {
        if (m_storeWorks)
            QSKIP("the store works in this session");
        CredentialStore store;
        QCOMPARE(store.read(u"SenhaLocal"_s), std::nullopt);
        QVERIFY(!store.write(u"SenhaLocal"_s, u"senha"_s));
    }

    void rememberingIsNotOffered()
    {
        if (m_storeWorks)
            QSKIP("the store works in this session");
        RecordingOperatorWindow window;
        window.chosenInstallType = OperatorWindow::InstallLocal;
        // Even an answer that claims it was ticked tries nothing and reports nothing.
        window.passwordAnswers = {PasswordAnswer{TestServers::localPassword(), true}};
        {
            InstallationConnection installation(window);
            QVERIFY(installation.ConectaBanco());
            QVERIFY(installation.ConectaBanco());
            QCOMPARE(window.events, OperatorEvents{{OperatorEvent::PasswordPrompt}});
            QVERIFY(!window.passwordRequests[0].offerRemember);
        }
        // Asked once per window.
        window.passwordAnswers = {PasswordAnswer{TestServers::localPassword(), false}};
        InstallationConnection restarted(window);
        QVERIFY(restarted.ConectaBanco());
        QCOMPARE(window.passwordRequests.size(), 2);
    }

    // The store took the probe and locks before the password is saved.
    void failedSaveIsReported()
    {
        if (!m_storeWorks)
            QSKIP("needs a keyring that this test may lock");
        RecordingOperatorWindow window;
        window.chosenInstallType = OperatorWindow::InstallLocal;
        window.passwordAnswers = {PasswordAnswer{TestServers::localPassword(), true}};
        bool locked = false;
        window.onPasswordPrompt = [&locked](const PasswordRequest &request) {
            locked = request.offerRemember && TestKeyring::lock();
        };
        InstallationConnection installation(window);
        QVERIFY(installation.ConectaBanco());
        QVERIFY2(locked, "remembering was not offered, or the keyring did not lock");
        QCOMPARE(
            window.events,
            (OperatorEvents{{OperatorEvent::PasswordPrompt},
                            OperatorEvent::message(
                                u"Não foi possível guardar a senha no repositório de "
                                "credenciais do sistema. Ela será pedida novamente na próxima vez "
                                "que o programa for aberto."_s)}));
        // The click went on with the open connection, and this window keeps the password.
        QVERIFY(installation.ZConnection1.isConnected());
        QVERIFY(installation.ConectaBanco());
        QCOMPARE(window.passwordRequests.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestConectaBancoWithoutStore)
#include "tst_conectabanco_nostore.moc"
