#include "update/InstallationConnection.h"

#include "core/Errors.h"
#include "core/OperatorWindow.h"

using namespace Qt::StringLiterals;

namespace {

// The values that one install type fixes.
struct InstallationProfile
{
    QString name; // as the password prompt names the installation
    QString Database;
    QString Protocol;
    // The database is the chosen state's: Database followed by the state's two digits, on the
    // server at the address the operator typed.
    bool onStateServer;
    int Port;
    QString User;
    QString passwordKey; // the setting that holds the password
    QString PrefixoTabela;
    QString DiretorioDestino;
};

// One installation on this machine; its Firebird database file is named with the server's
// loopback address.
const InstallationProfile LocalProfile{
    .name = u"Local"_s,
    .Database = u"127.0.0.1:C:\\inetpub\\wwwroot\\lumeda_local\\banco\\"_s + u"LUMEDALOCAL.DAT"_s,
    .Protocol = u"firebird-2.0"_s,
    .onStateServer = false,
    .Port = 3050,
    .User = u"SYSDBA"_s,
    .passwordKey = u"SenhaLocal"_s,
    .PrefixoTabela = QString(),
    .DiretorioDestino = u"C:\\inetpub\\wwwroot\\lumeda_local\\"_s,
};

// A state's central installation: its tables are in schema dblumeda of the state's PostgreSQL
// database.
const InstallationProfile EstadualProfile{
    .name = u"Estadual"_s,
    .Database = u"pop"_s,
    .Protocol = u"postgresql-8"_s,
    .onStateServer = true,
    .Port = 5432,
    .User = u"lumedaweb"_s,
    .passwordKey = u"SenhaEstadual"_s,
    .PrefixoTabela = u"dblumeda."_s,
    .DiretorioDestino = u"C:\\inetpub\\wwwroot\\lumeda_estado\\"_s,
};

const QString ConnectionFailed = u"Erro ao conectar com o banco de dados"_s;

} // namespace

InstallationConnection::InstallationConnection(OperatorWindow &window) : m_window(window) {}

std::optional<InstallationConnection::Password>
InstallationConnection::passwordFor(const QString &key, const QString &installation)
{
    // After a refusal the operator is asked, whatever this window or the store still holds.
    const bool refused = m_refusedKeys.contains(key);
    if (!refused) {
        if (const auto accepted = m_acceptedPasswords.constFind(key);
            accepted != m_acceptedPasswords.cend())
            return Password{*accepted};
        if (std::optional<QString> stored = m_credentials.read(key))
            return Password{*stored};
    }
    QString prompt = u"Informe a senha do banco de dados da instalação %1:"_s.arg(installation);
    if (refused)
        prompt.prepend(u"A senha usada na última tentativa foi recusada pelo banco de dados.\n"_s);
    // Remembering is offered only where the store can keep the password.
    const bool offerRemember = m_credentials.canStore();
    const std::optional<PasswordAnswer> answer =
        m_window.askPassword({prompt, u"Cancelar"_s, offerRemember});
    if (!answer)
        return std::nullopt;
    return Password{answer->password, offerRemember && answer->remember};
}

bool InstallationConnection::ConectaBanco()
{
    const int installType = m_window.installType();
    if (installType == OperatorWindow::NoInstallType) {
        m_window.showMessage(u"Favor selecionar o tipo de Instalação!"_s);
        return false;
    }
    const InstallationProfile &profile =
        installType == OperatorWindow::InstallLocal ? LocalProfile : EstadualProfile;
    // "Local" does not read the state list or the server address at all.
    if (profile.onStateServer &&
        (m_window.stateIndex() == -1 || m_window.serverAddress().isEmpty())) {
        m_window.showMessage(u"Favor informar todos os dados da configuracao Estadual!"_s);
        return false;
    }

    // Asked before anything is assigned, so that a cancelled prompt changes nothing.
    const std::optional<Password> password = passwordFor(profile.passwordKey, profile.name);
    if (!password)
        return false;

    ZConnection1.setDatabase(profile.onStateServer
                                 ? profile.Database + m_window.stateText().mid(5, 2)
                                 : profile.Database);
    ZConnection1.setProtocol(profile.Protocol);
    // "Local" names its host inside Database; one left from "Estadual" would be put before it.
    ZConnection1.setHostName(profile.onStateServer ? m_window.serverAddress() : QString());
    ZConnection1.setPort(profile.Port);
    ZConnection1.setUser(profile.User);
    ZConnection1.setPassword(password->text);
    m_PrefixoTabela = profile.PrefixoTabela;
    m_DiretorioDestino = profile.DiretorioDestino;

    // The database in use must belong to the profile whose prefix and directory are set.
    if (ZConnection1.isConnected() && !ZConnection1.isConnectedWithCurrentValues())
        ZConnection1.disconnect();
    try {
        ZConnection1.connect();
    } catch (const LoginRefused &) {
        // Never used again unasked: the next click asks the operator, once.
        m_acceptedPasswords.remove(profile.passwordKey);
        m_refusedKeys.insert(profile.passwordKey);
        m_window.showMessage(ConnectionFailed);
        return false;
    } catch (const DatabaseError &) {
        m_window.showMessage(ConnectionFailed);
        return false;
    }

    m_refusedKeys.remove(profile.passwordKey);
    m_acceptedPasswords.insert(profile.passwordKey, password->text);
    // The click goes on either way; the operator only learns that it is asked again next time.
    if (password->storeWhenAccepted && !m_credentials.write(profile.passwordKey, password->text))
        m_window.showMessage(u"Não foi possível guardar a senha no repositório de credenciais "
                             "do sistema. Ela será pedida novamente na próxima vez que o "
                             "programa for aberto."_s);
    return true;
}
