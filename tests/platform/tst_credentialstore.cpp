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

    void probeLeavesNothingBehind()
    {
        CredentialStore store;
        QVERIFY(store.write(u"SenhaLocal"_s, u"local"_s));
        QVERIFY(store.canStore());
        QCOMPARE(TestKeyring::lookup(u"AtualizadorLUMEDA-probe"_s), std::nullopt);
        QCOMPARE(store.read(u"SenhaLocal"_s), std::optional<QString>(u"local"_s));
    }

    void decodeSecret_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("expected");

        const auto utf16 = [](const QString &text) {
            QByteArray bytes;
            for (QChar c : text)
                bytes.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
            return bytes;
        };
        const auto row = [](const char *name, const QByteArray &stored, const QString &expected) {
            QTest::newRow(name) << stored << expected;
        };
        // What the tool stores: UTF-8 of what was typed.
        row("UTF-8, ASCII", "a; b?'c\\d"_ba, u"a; b?'c\\d"_s);
        row("UTF-8, accented letters", u"senha ção"_s.toUtf8(), u"senha ção"_s);
        row("UTF-8 of even length, also valid UTF-16", "senha123"_ba, u"senha123"_s);
        row("UTF-8, Cyrillic", u"Пароль"_s.toUtf8(), u"Пароль"_s);
        row("UTF-8, Japanese", u"あいうえ"_s.toUtf8(), u"あいうえ"_s);
        row("UTF-8 outside the BMP", u"senha😀"_s.toUtf8(), u"senha😀"_s);
        // What cmdkey and the Credential Manager store: UTF-16LE.
        row("UTF-16, ASCII (zero bytes)", utf16(u"master"_s), u"master"_s);
        row("UTF-16, accented letters", utf16(u"senha ção"_s), u"senha ção"_s);
        // No zero byte, and read as UTF-8 these bytes are control characters.
        row("UTF-16, Cyrillic only", utf16(u"Пароль"_s), u"Пароль"_s);
        row("UTF-16, Greek only", utf16(u"κωδικός"_s), u"κωδικός"_s);
        row("UTF-16, Devanagari only", utf16(u"पासवर्ड"_s), u"पासवर्ड"_s);
        // No zero byte, and not valid UTF-8 at all.
        row("UTF-16, Chinese only", utf16(u"密码安全"_s), u"密码安全"_s);
        row("UTF-16, Hangul only", utf16(u"비밀번호"_s), u"비밀번호"_s);
        row("UTF-16, a surrogate pair", utf16(u"😀"_s), u"😀"_s);
        // Bytes that read as text both ways are the tool's own.
        row("UTF-16 that is also printable UTF-8", utf16(u"中中"_s), u"-N-N"_s);
        // Neither: read as UTF-8, with replacement characters where it is not.
        row("odd length with a zero byte", "ab\0"_ba, u"ab\0"_s);
        row("UTF-16 with an unpaired surrogate", "a\0\0\xd8"_ba, u"a\0\0\ufffd"_s);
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
