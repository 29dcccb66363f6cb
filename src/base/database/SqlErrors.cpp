#include "database/SqlErrors.h"

#include "platform/Local8Bit.h"

#include <QSqlError>
#include <QStringList>
#include <QStringTokenizer>

using namespace Qt::StringLiterals;

namespace {

// What PostgreSQL says when it refuses the password of a login, in English and in every
// language it has been translated to, as the message catalogs of PostgreSQL 13, 15, 17 and 18
// word it; %s is the user name. "password" is the method password, md5 and scram-sha-256 all
// report (SQLSTATE 28P01); LDAP, RADIUS and PAM check the same password the tool sends, with
// another server. Russian and Ukrainian come twice: as written and as glibc transliterates
// them into Latin letters for a server whose environment names no locale.
const char16_t *const PostgreSqlRefusals[] = {
    // English
    u"password authentication failed for user \"%s\"",
    u"LDAP authentication failed for user \"%s\"",
    u"RADIUS authentication failed for user \"%s\"",
    u"PAM authentication failed for user \"%s\"",
    // German (de)
    u"Passwort-Authentifizierung für Benutzer »%s« fehlgeschlagen",
    u"LDAP-Authentifizierung für Benutzer »%s« fehlgeschlagen",
    u"RADIUS-Authentifizierung für Benutzer »%s« fehlgeschlagen",
    u"PAM-Authentifizierung für Benutzer »%s« fehlgeschlagen",
    // Spanish (es)
    u"la autentificación password falló para el usuario «%s»",
    u"la autentificación LDAP falló para el usuario «%s»",
    u"la autentificación RADIUS falló para el usuario «%s»",
    u"la autentificación PAM falló para el usuario «%s»",
    // French (fr)
    u"authentification par mot de passe échouée pour l'utilisateur  « %s »",
    u"authentification LDAP échouée pour l'utilisateur « %s »",
    u"authentification RADIUS échouée pour l'utilisateur « %s »",
    u"authentification PAM échouée pour l'utilisateur « %s »",
    // Indonesian (id)
    u"password gagal diotentikasi untuk pengguna  « %s »",
    u"LDAP gagal diotentikasi untuk pengguna « %s »",
    u"RADIUS gagal di otentikasi untuk pengguna « %s »",
    u"PAM gagal di otentikasi untuk pengguna « %s »",
    // Italian (it)
    u"autenticazione con password fallita per l'utente \"%s\"",
    u"Autenticazione LDAP fallita per l'utente \"%s\"",
    u"autenticazione LDAP fallita per l'utente \"%s\"",
    u"Autenticazione RADIUS fallita per l'utente \"%s\"",
    u"autenticazione RADIUS fallita per l'utente \"%s\"",
    u"Autenticazione PAM fallita per l'utente \"%s\"",
    u"autenticazione PAM fallita per l'utente \"%s\"",
    // Japanese (ja)
    u"ユーザ\"%s\"のパスワード認証に失敗しました",
    u"ユーザー\"%s\"のパスワード認証に失敗しました",
    u"ユーザ\"%s\"のLDAP認証に失敗しました",
    u"ユーザー\"%s\"のLDAP認証に失敗しました",
    u"ユーザ\"%s\"の RADIUS 認証に失敗しました",
    u"ユーザー\"%s\"の RADIUS 認証に失敗しました",
    u"ユーザ\"%s\"のPAM認証に失敗しました",
    u"ユーザー\"%s\"のPAM認証に失敗しました",
    // Georgian (ka)
    u"პაროლით ავთენტიფიკაცია მომხმარებლისთვის \"%s\" ვერ მოხერხდა",
    u"LDAP ავთენტიფიკაცია მომხმარებლისთვის \"%s\" ვერ მოხერხდა",
    u"რადიუსით ავთენტიფიკაცია მომხმარებლისთვის \"%s\" ვერ მოხერხდა",
    u"PAM ავთენტიფიკაცია მომხმარებლისთვის \"%s\" ვერ მოხერხდა",
    // Korean (ko)
    u"사용자 \"%s\"의 password 인증을 실패했습니다",
    u"\"%s\" 사용자의 LDAP 인증을 실패했습니다.",
    u"사용자 \"%s\"의 RADIUS 인증을 실패했습니다.",
    u"사용자 \"%s\"의 PAM 인증을 실패했습니다.",
    // Polish (pl)
    u"autoryzacja hasłem nie powiodła się dla użytkownika \"%s\"",
    u"Autoryzacja LDAP nie powiodła się dla użytkownika \"%s\"",
    u"autoryzacja RADIUS nie powiodła się dla użytkownika \"%s\"",
    u"Autoryzacja PAM nie powiodła się dla użytkownika \"%s\"",
    // Brazilian Portuguese (pt_BR)
    u"autenticação do tipo senha falhou para o usuário \"%s\"",
    u"autenticação do tipo LDAP falhou para o usuário \"%s\"",
    u"autenticação do tipo RADIUS falhou para o usuário \"%s\"",
    u"autenticação do tipo PAM falhou para o usuário \"%s\"",
    // Russian (ru)
    u"пользователь \"%s\" не прошёл проверку подлинности (по паролю)",
    u"пользователь \"%s\" не прошёл проверку подлинности (LDAP)",
    u"пользователь \"%s\" не прошёл проверку подлинности (RADIUS)",
    u"пользователь \"%s\" не прошёл проверку подлинности (PAM)",
    u"pol`zovatel` \"%s\" ne proshyol proverku podlinnosti (po parolyu)",
    u"pol`zovatel` \"%s\" ne proshyol proverku podlinnosti (LDAP)",
    u"pol`zovatel` \"%s\" ne proshyol proverku podlinnosti (RADIUS)",
    u"pol`zovatel` \"%s\" ne proshyol proverku podlinnosti (PAM)",
    // Swedish (sv)
    u"Lösenordsautentisering misslyckades för användare \"%s\"",
    u"LDAP-autentisering misslyckades för användare \"%s\"",
    u"RADOUS-autentisering misslyckades för användare \"%s\"",
    u"PAM-autentisering misslyckades för användare \"%s\"",
    // Turkish (tr)
    u"\"%s\" kullanıcısı için şifre doğrulaması başarısız oldu",
    u"\"%s\" kullanıcısı için LDAP kimlik doğrulaması başarısız",
    u"\"%s\" kullanıcısı için RADIUS kimlik doğrulaması başarısız oldu",
    u"\"%s\" kullanıcısı için PAM kimlik doğrulaması başarısız oldu",
    // Ukrainian (uk)
    u"користувач \"%s\" не пройшов автентифікацію за допомогою пароля",
    u"Користувач \"%s\" не пройшов автентифікацію LDAP",
    u"Користувач \"%s\" не пройшов автентифікацію RADIUS",
    u"Користувач \"%s\" не пройшов автентифікацію PAM",
    u"koristuvach \"%s\" ne projshov avtentifikacziyu za dopomogoyu parolya",
    u"Koristuvach \"%s\" ne projshov avtentifikacziyu LDAP",
    u"Koristuvach \"%s\" ne projshov avtentifikacziyu RADIUS",
    u"Koristuvach \"%s\" ne projshov avtentifikacziyu PAM",
    // Simplified Chinese (zh_CN)
    u"用户 \"%s\" Password 认证失败",
    u"用户 \"%s\" 的密码认证失败",
    u"对于用户 \"%s\"的LDAP认证失败",
    u"用户 \"%s\" 的 LDAP 认证失败",
    u"用户 \"%s\" 的 RADIUS 认证失败",
    u"用户 \"%s\" 的RADIUS认证失败",
    u"用户 \"%s\" 的 PAM 认证失败",
    u"用户 \"%s\" 认证 PAM 失败",
    // Traditional Chinese (zh_TW)
    u"密碼驗證使用者 \"%s\" 失敗",
    u"LDAP 驗證使用者 \"%s\" 失敗",
    u"RADIUS 驗證使用者 \"%s\" 失敗",
    u"PAM 驗證使用者 \"%s\" 失敗",
};

// Whether the message, whose %s stands for any text, is in the text.
bool holds(QStringView text, QStringView message)
{
    qsizetype from = 0;
    for (QStringView part : QStringTokenizer(message, u"%s")) {
        from = text.indexOf(part, from);
        if (from < 0)
            return false;
        from += part.size();
    }
    return true;
}

// The message as it arrives when its letters outside ASCII were lost on the way: written by a
// server whose environment names no locale, where glibc puts '?' for each of them (and << and
// >> for « and »), or written in a single-byte character set and read as UTF-8, which makes
// each of them U+FFFD. Only for a message in Latin letters: in other scripts nothing of the
// words would be left, and the refusal of a certificate reads as the password's.
QStringList lossyForms(QStringView message)
{
    QString transliterated;
    QString replaced;
    for (QChar c : message) {
        if (c.unicode() < 0x80) {
            transliterated += c;
            replaced += c;
            continue;
        }
        if (c.isLetter() && c.script() != QChar::Script_Latin)
            return {};
        transliterated += c == u'«' ? u"<<"_s : c == u'»' ? u">>"_s : u"?"_s;
        replaced += QChar::ReplacementCharacter;
    }
    return {transliterated, replaced};
}

bool isPostgreSqlRefusal(const QString &text)
{
    // At a failed open the driver reads libpq's text in the system's 8-bit encoding (on Windows
    // an ANSI code page), while a server may have written it in UTF-8.
    const QString carried = Local8Bit::carriedUtf8(text);
    const auto held = [&](QStringView message) {
        return holds(text, message) || holds(carried, message);
    };
    for (const char16_t *refusal : PostgreSqlRefusals) {
        const QStringView message(refusal);
        if (held(message))
            return true;
        for (const QString &form : lossyForms(message)) {
            if (held(form))
                return true;
        }
    }
    return false;
}

} // namespace

QString SqlErrors::text(const QSqlError &error)
{
    QString message = error.databaseText().trimmed();
    if (message.isEmpty())
        message = error.driverText().trimmed();
    // After the server went away mid-session the drivers may report nothing at all.
    if (message.isEmpty())
        message = u"the database server did not answer the request"_s;
    return u"SQL Error: "_s + message;
}

bool SqlErrors::isRefusedLogin(const QSqlError &error)
{
    // Neither driver hands on the server's own code for a failed open: QIBASE gives the
    // SQLCODE, -902 for a refused login and for a lost network alike, and QPSQL has no result
    // to read an SQLSTATE from, only libpq's text. What tells them apart is the message:
    // Firebird's of isc_login (335544472), always in English; PostgreSQL's in the language of
    // the server's lc_messages, since a login is refused before the session's own settings
    // are read; and libpq's, never translated, when the server asked for a password and was
    // given none.
    const QString text = error.databaseText();
    if (error.nativeErrorCode() == u"-902")
        return text.contains(u"Your user name and password are not defined"_s);
    return text.contains(u"no password supplied"_s) || isPostgreSqlRefusal(text);
}
