#include "TestKeyring.h"
#include "platform/CredentialStore.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestCredentialStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QString why;
        QVERIFY2(TestKeyring::isPrivate(&why), qPrintable(why));
    }

    void init()
    {
        for (const QString &key : {u"SenhaLocal"_s, u"SenhaEstadual"_s})
            QVERIFY(TestKeyring::clear(key));
    }

    void secretsSurviveTheStore_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("secret");
        QTest::newRow("plain") << u"SenhaLocal"_s << u"masterkey"_s;
        QTest::newRow("special characters") << u"SenhaEstadual"_s << u"a; b?'c\\d \"e"_s;
        QTest::newRow("accented letters") << u"SenhaLocal"_s << u"ação_Ü"_s;
    }

    void secretsSurviveTheStore()
    {
        QFETCH(QString, key);
        QFETCH(QString, secret);

        CredentialStore store;
        QVERIFY(store.write(key, secret));
        QCOMPARE(store.read(key), std::optional<QString>(secret));
        // Filed where an administrator finds it (see README).
        QCOMPARE(TestKeyring::lookup(key), std::optional<QString>(secret));
    }

    void readsWhatAnAdministratorStored()
    {
        QVERIFY(TestKeyring::store(u"SenhaEstadual"_s, u"posta; à mão"_s));
        QCOMPARE(CredentialStore().read(u"SenhaEstadual"_s),
                 std::optional<QString>(u"posta; à mão"_s));
    }

    void writeReplacesTheSecret()
    {
        CredentialStore store;
        QVERIFY(store.write(u"SenhaLocal"_s, u"antiga"_s));
        QVERIFY(store.write(u"SenhaLocal"_s, u"nova"_s));
        QCOMPARE(store.read(u"SenhaLocal"_s), std::optional<QString>(u"nova"_s));
    }

    void keysAreApart()
    {
        CredentialStore store;
        QVERIFY(store.write(u"SenhaLocal"_s, u"local"_s));
        QCOMPARE(store.read(u"SenhaEstadual"_s), std::nullopt);
        QCOMPARE(store.read(u"SenhaLocal"_s), std::optional<QString>(u"local"_s));
    }

    void decodeSecret_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("expected");

        const QString accented = u"senha ção"_s;
        QTest::newRow("UTF-8, as the tool stores it")
            << u"a; b?'c\\d"_s.toUtf8() << u"a; b?'c\\d"_s;
        QTest::newRow("UTF-8 with accented letters") << accented.toUtf8() << accented;
        QTest::newRow("UTF-16LE, as cmdkey stores it")
            << QByteArray("m\0a\0s\0t\0e\0r\0", 12) << u"master"_s;
        QTest::newRow("UTF-16LE with accented letters")
            << QByteArray(reinterpret_cast<const char *>(accented.utf16()), accented.size() * 2)
            << accented;
        QTest::newRow("empty") << QByteArray() << QString();
    }

    void decodeSecret()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, expected);
        QCOMPARE(CredentialStore::decodeSecret(stored), expected);
    }
};

QTEST_GUILESS_MAIN(TestCredentialStore)
#include "tst_credentialstore.moc"
