#include "update/UpdateLogic.h"

#include "core/Errors.h"
#include "core/OperatorWindow.h"

using namespace Qt::StringLiterals;

namespace {
const QString SenhaLocal = u"SenhaLocal"_s;
const QString SenhaEstadual = u"SenhaEstadual"_s;
const QString ConnectionFailed = u"Erro ao conectar com o banco de dados"_s;
} // namespace

UpdateLogic::UpdateLogic(OperatorWindow &window)
    : ZipMaster1(window), ZipMaster2(window), m_window(window)
{
    for (ZipExtractor *zip : {&ZipMaster1, &ZipMaster2}) {
        zip->setExtrOptions(ExtrOption::ExtrOverWrite | ExtrOption::ExtrUpdate);
        zip->setUnattended(false);
    }
}

std::optional<UpdateLogic::Password> UpdateLogic::passwordFor(const QString &key,
                                                              const QString &installation)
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
    const std::optional<PasswordAnswer> answer = m_window.askPassword({prompt, offerRemember});
    if (!answer)
        return std::nullopt;
    return Password{answer->password, offerRemember && answer->remember};
}

bool UpdateLogic::ConectaBanco()
{
    const int installType = m_window.installType();
    if (installType == OperatorWindow::NoInstallType) {
        m_window.showMessage(u"Favor selecionar o tipo de Instalação!"_s);
        return false;
    }
    const bool local = installType == OperatorWindow::InstallLocal;
    if (!local && (m_window.stateIndex() == -1 || m_window.serverAddress().isEmpty())) {
        m_window.showMessage(u"Favor informar todos os dados da configuracao Estadual!"_s);
        return false;
    }

    // Asked before anything is assigned, so that a cancelled prompt changes nothing.
    const QString passwordKey = local ? SenhaLocal : SenhaEstadual;
    const std::optional<Password> password =
        passwordFor(passwordKey, local ? u"Local"_s : u"Estadual"_s);
    if (!password)
        return false;

    if (local) {
        ZConnection1.setDatabase(u"127.0.0.1:C:\\inetpub\\wwwroot\\lumeda_local\\banco\\"_s +
                                 u"LUMEDALOCAL.DAT"_s);
        ZConnection1.setProtocol(u"firebird-2.0"_s);
        // The host is named inside Database; one left from "Estadual" would be put before it.
        ZConnection1.setHostName(QString());
        ZConnection1.setPort(3050);
        ZConnection1.setUser(u"SYSDBA"_s);
        ZConnection1.setPassword(password->text);
        m_PrefixoTabela = QString();
        m_DiretorioDestino = u"C:\\inetpub\\wwwroot\\lumeda_local\\"_s;
    } else {
        ZConnection1.setDatabase(u"pop"_s + m_window.stateText().mid(5, 2));
        ZConnection1.setProtocol(u"postgresql-8"_s);
        ZConnection1.setHostName(m_window.serverAddress());
        ZConnection1.setPort(5432);
        ZConnection1.setUser(u"lumedaweb"_s);
        ZConnection1.setPassword(password->text);
        m_PrefixoTabela = u"dblumeda."_s;
        m_DiretorioDestino = u"C:\\inetpub\\wwwroot\\lumeda_estado\\"_s;
    }

    // The database in use must belong to the profile whose prefix and directory are set.
    if (ZConnection1.isConnected() && !ZConnection1.isConnectedWithCurrentValues())
        ZConnection1.disconnect();
    try {
        ZConnection1.connect();
    } catch (const LoginRefused &) {
        // Never used again unasked: the next click asks the operator, once.
        m_acceptedPasswords.remove(passwordKey);
        m_refusedKeys.insert(passwordKey);
        m_window.showMessage(ConnectionFailed);
        return false;
    } catch (const DatabaseError &) {
        m_window.showMessage(ConnectionFailed);
        return false;
    }

    m_refusedKeys.remove(passwordKey);
    m_acceptedPasswords.insert(passwordKey, password->text);
    // The click goes on either way; the operator only learns that it is asked again next time.
    if (password->storeWhenAccepted && !m_credentials.write(passwordKey, password->text))
        m_window.showMessage(u"Não foi possível guardar a senha no repositório de credenciais "
                             "do sistema. Ela será pedida novamente na próxima vez que o "
                             "programa for aberto."_s);
    return true;
}
