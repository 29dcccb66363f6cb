#include "database/SqlErrors.h"

#include <QSqlError>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// What Qt's PostgreSQL driver reports for a failed open: libpq's text, the server's own
// message on its last line, and no code.
QSqlError postgreSqlOpenError(const QString &serverMessage)
{
    return QSqlError(u"QPSQL: Unable to connect"_s,
                     u"connection to server at \"10.0.0.5\", port 5432 failed: FATAL:  "_s +
                         serverMessage + u'\n',
                     QSqlError::ConnectionError);
}

// The message as a server whose environment names no locale sends it: glibc writes every
// character outside ASCII as '?', but « and » as << and >>.
QString transliterated(const QString &message)
{
    QString result;
    for (QChar c : message) {
        if (c == u'«')
            result += u"<<"_s;
        else if (c == u'»')
            result += u">>"_s;
        else
            result += c.unicode() < 0x80 ? c : u'?';
    }
    return result;
}

// The message as sent in a single-byte character set (Windows-1252, ISO-8859-1) and read by
// a client that expects UTF-8.
QString readAsUtf8(const QString &message)
{
    return QString::fromUtf8(message.toLatin1());
}

// The message as sent in UTF-8 and read in the system's 8-bit encoding, as the driver reads
// it (on Windows an ANSI code page such as Windows-1252; elsewhere UTF-8 itself).
QString readInTheSystemsEncoding(const QString &message)
{
    return QString::fromLocal8Bit(message.toUtf8());
}

} // namespace

class TestSqlErrors : public QObject
{
    Q_OBJECT

private slots:
    void refusedLoginIsToldFromOtherFailures_data()
    {
        QTest::addColumn<QSqlError>("error");
        QTest::addColumn<bool>("refused");

        const auto row = [](const char *name, const QString &message, bool refused) {
            QTest::newRow(name) << postgreSqlOpenError(message) << refused;
        };
        const QString portuguese =
            u"autenticação do tipo senha falhou para o usuário \"lumedaweb\""_s;
        const QString german =
            u"Passwort-Authentifizierung für Benutzer »lumedaweb« fehlgeschlagen"_s;
        const QString russian =
            u"пользователь \"lumedaweb\" не прошёл проверку подлинности (по паролю)"_s;
        const QString japanese = u"ユーザー\"lumedaweb\"のパスワード認証に失敗しました"_s;

        row("English", u"password authentication failed for user \"lumedaweb\""_s, true);
        row("English, a user name with quotes and blanks",
            u"password authentication failed for user \"a \"b\" c\""_s, true);
        // Translations that only newer servers than the tests' own have.
        row("Brazilian Portuguese", portuguese, true);
        row("Polish", u"autoryzacja hasłem nie powiodła się dla użytkownika \"lumedaweb\""_s, true);
        row("Turkish", u"\"lumedaweb\" kullanıcısı için şifre doğrulaması başarısız oldu"_s, true);
        row("Indonesian", u"password gagal diotentikasi untuk pengguna  « lumedaweb »"_s, true);
        row("Traditional Chinese", u"密碼驗證使用者 \"lumedaweb\" 失敗"_s, true);
        row("Japanese, as PostgreSQL 13 words it",
            u"ユーザ\"lumedaweb\"のパスワード認証に失敗しました"_s, true);
        // Methods that check the very password the tool sends, elsewhere.
        row("LDAP", u"LDAP authentication failed for user \"lumedaweb\""_s, true);
        row("RADIUS, in Spanish", u"la autentificación RADIUS falló para el usuario «lumedaweb»"_s,
            true);
        row("PAM, in Brazilian Portuguese",
            u"autenticação do tipo PAM falhou para o usuário \"lumedaweb\""_s, true);
        // How the characters outside ASCII may arrive.
        row("Brazilian Portuguese, transliterated", transliterated(portuguese), true);
        row("German, transliterated", transliterated(german), true);
        row("Russian, transliterated into Latin letters",
            u"pol`zovatel` \"lumedaweb\" ne proshyol proverku podlinnosti (po parolyu)"_s, true);
        row("Brazilian Portuguese, Windows-1252 read as UTF-8", readAsUtf8(portuguese), true);
        row("German, Windows-1252 read as UTF-8", readAsUtf8(german), true);
        row("Brazilian Portuguese, UTF-8 read in the system's encoding",
            readInTheSystemsEncoding(portuguese), true);
        row("Russian, UTF-8 read in the system's encoding", readInTheSystemsEncoding(russian),
            true);
        row("Japanese, UTF-8 read in the system's encoding", readInTheSystemsEncoding(japanese),
            true);

        // Refusals that another password would not mend, and other failures.
        row("Brazilian Portuguese, no database", u"banco de dados \"pop\" não existe"_s, false);
        row("Brazilian Portuguese, a role that may not log in",
            u"role \"lumedaweb\" não tem permissão para entrar"_s, false);
        row("Brazilian Portuguese, no pg_hba.conf entry",
            u"nenhuma entrada em pg_hba.conf para o hospedeiro \"10.0.0.9\", usuário "
            "\"lumedaweb\", banco de dados \"pop11\", sem criptografia"_s,
            false);
        row("Brazilian Portuguese, GSSAPI",
            u"autenticação do tipo GSSAPI falhou para o usuário \"lumedaweb\""_s, false);
        row("German, peer", u"Peer-Authentifizierung für Benutzer »lumedaweb« fehlgeschlagen"_s,
            false);
        row("German, SSPI, transliterated",
            transliterated(u"SSPI-Authentifizierung für Benutzer »lumedaweb« fehlgeschlagen"_s),
            false);
        row("Russian, peer", u"пользователь \"lumedaweb\" не прошёл проверку подлинности (Peer)"_s,
            false);
        // Written in '?' alone, a certificate's refusal is the password's.
        row("Traditional Chinese, certificate, transliterated",
            transliterated(u"憑證驗證使用者 \"lumedaweb\" 失敗"_s), false);
        row("English, host rejected",
            u"authentication failed for user \"lumedaweb\": host rejected"_s, false);
        row("English, too many clients", u"sorry, too many clients already"_s, false);

        QTest::newRow("no server")
            << QSqlError(u"QPSQL: Unable to connect"_s,
                         u"connection to server at \"127.0.0.2\", port 5432 failed: Connection "
                         "refused\n\tIs the server running on that host and accepting TCP/IP "
                         "connections?\n"_s,
                         QSqlError::ConnectionError)
            << false;
        // QIBASE's code, the same for both.
        const auto firebirdRow = [](const char *name, const QString &message, bool refused) {
            QTest::newRow(name) << QSqlError(u"Error opening database"_s, message,
                                             QSqlError::ConnectionError, u"-902"_s)
                                << refused;
        };
        firebirdRow("Firebird, refused",
                    u"Your user name and password are not defined. Ask your database "
                    "administrator to set up a Firebird login."_s,
                    true);
        firebirdRow("Firebird, no server",
                    u"Unable to complete network request to host \"127.0.0.1\". - Failed to "
                    "establish a connection."_s,
                    false);
    }

    void refusedLoginIsToldFromOtherFailures()
    {
        QFETCH(QSqlError, error);
        QFETCH(bool, refused);
        QVERIFY2(SqlErrors::isRefusedLogin(error) == refused, qPrintable(error.databaseText()));
    }
};

QTEST_GUILESS_MAIN(TestSqlErrors)
#include "tst_sqlerrors.moc"
