/*
 * Tests CredentialStore against the system's own secret store, with TestKeyring as a second way
 * into the same entries: what one side writes, the other must read. The keyring is checked to be
 * private before anything is touched, and both keys are cleared before each test. The decodeSecret
 * tests work on bytes alone, with a table that differs between Windows and other systems.
 */
#include "TestKeyring.h"
#include "platform/CredentialStore.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestCredentialStore : public QObject
{
    Q_OBJECT

private slots:
    // When this fails, QTest skips the test functions, so nothing is cleared or overwritten in a
    // keyring that is not private.
    void initTestCase()
    {
        QString why;
        QVERIFY2(TestKeyring::isPrivate(&why), qPrintable(why));
    }

    // Runs before each data row as well. clear() must also succeed for a key that is not there, as
    // a test may have stored just one of the two or none.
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
        // A round trip alone would also pass if write and read shared the same wrong place or
        // encoding; the lookup below rules that out.
        QCOMPARE(store.read(key), std::optional<QString>(secret));
        // Filed where an administrator finds it (see docs/passwords.md).
        QCOMPARE(TestKeyring::lookup(key), std::optional<QString>(secret));
    }

    // What an administrator filed with the system's own tool (cmdkey stores UTF-16LE), in any
    // script.
    void readsWhatAnAdministratorStored_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::newRow("accented letters") << u"posta; à mão"_s;
        QTest::newRow("Chinese") << u"中中"_s;
        QTest::newRow("Japanese") << u"あいうえ"_s;
        QTest::newRow("outside the BMP") << u"senha😀"_s;
    }

    void readsWhatAnAdministratorStored()
    {
        QFETCH(QString, secret);
        QVERIFY(TestKeyring::store(u"SenhaEstadual"_s, secret));
        QCOMPARE(CredentialStore().read(u"SenhaEstadual"_s), std::optional<QString>(secret));
    }

    void writeReplacesTheSecret()
    {
        CredentialStore store;
        QVERIFY(store.write(u"SenhaLocal"_s, u"antiga"_s));
        // The second write must neither fail because the key exists nor leave the old secret to be
        // found first.
        QVERIFY(store.write(u"SenhaLocal"_s, u"nova"_s));
        QCOMPARE(store.read(u"SenhaLocal"_s), std::optional<QString>(u"nova"_s));
    }

    void keysAreApart()
    {
        CredentialStore store;
        QVERIFY(store.write(u"SenhaLocal"_s, u"local"_s));
        // A key without an entry reads as nullopt, which differs from a stored empty secret.
        QCOMPARE(store.read(u"SenhaEstadual"_s), std::nullopt);
        QCOMPARE(store.read(u"SenhaLocal"_s), std::optional<QString>(u"local"_s));
    }

    void probeLeavesNothingBehind()
    {
        CredentialStore store;
        QVERIFY(store.write(u"SenhaLocal"_s, u"local"_s));
        QVERIFY(store.canStore());
        // The lookup tells something only as long as this is the name canStore() uses for its
        // trial entry.
        QCOMPARE(TestKeyring::lookup(u"AtualizadorLUMEDA-probe"_s), std::nullopt);
        QCOMPARE(store.read(u"SenhaLocal"_s), std::optional<QString>(u"local"_s));
    }

    // The stored bytes are read in the one encoding the system's store keeps: UTF-16LE on
    // Windows, UTF-8 elsewhere. A last odd byte, or bytes that are not UTF-8, are replacement
    // characters.
    void decodeSecret_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("expected");
        const auto row = [](const char *name, const QByteArray &stored, const QString &expected) {
            QTest::newRow(name) << stored << expected;
        };
#ifdef Q_OS_WIN
        // Writes each UTF-16 unit low byte first: 中 (U+4E2D) becomes 2D 4E, and 😀, a pair of
        // units, becomes the four bytes 3D D8 00 DE.
        const auto utf16 = [](const QString &text) {
            QByteArray bytes;
            for (QChar c : text)
                bytes.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
            return bytes;
        };
        row("ASCII", utf16(u"master"_s), u"master"_s);
        row("accented letters", utf16(u"senha ção"_s), u"senha ção"_s);
        // Also printable UTF-8, "-N-N", which says nothing of what was stored.
        row("Chinese", utf16(u"中中"_s), u"中中"_s);
        row("a surrogate pair", utf16(u"😀"_s), u"😀"_s);
        // Five bytes, 61 00 62 00 63: two whole units give "ab", and the lone 63 becomes U+FFFD
        // instead of being dropped.
        row("an odd byte at the end", utf16(u"ab"_s) + 'c', u"ab\ufffd"_s);
#else
        row("ASCII", "a; b?'c\\d"_ba, u"a; b?'c\\d"_s);
        row("accented letters", u"senha ção"_s.toUtf8(), u"senha ção"_s);
        // Also valid UTF-16LE, "中中", which says nothing of what was stored.
        row("UTF-8 that is UTF-16 too", "-N-N"_ba, u"-N-N"_s);
        row("outside the BMP", u"senha😀"_s.toUtf8(), u"senha😀"_s);
        // The byte FF never occurs in UTF-8, so it alone is replaced and the "ab" before it is
        // kept.
        row("not UTF-8", "ab\xff"_ba, u"ab\ufffd"_s);
#endif
        row("empty", QByteArray(), QString());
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
