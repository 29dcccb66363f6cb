#include "update/UpdateLogic.h"

#include "core/Errors.h"
#include "core/OperatorWindow.h"

using namespace Qt::StringLiterals;

namespace {
const QString SenhaLocal = u"SenhaLocal"_s;
const QString SenhaEstadual = u"SenhaEstadual"_s;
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
    if (const auto accepted = m_acceptedPasswords.constFind(key);
        accepted != m_acceptedPasswords.cend())
        return Password{*accepted};
    if (std::optional<QString> stored = m_credentials.read(key))
        return Password{*stored};
    const std::optional<PasswordAnswer> answer = m_window.askPassword(
        {u"Informe a senha do banco de dados da instalação %1:"_s.arg(installation), true});
    if (!answer)
        return std::nullopt;
    return Password{answer->password, answer->remember};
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
    } catch (const DatabaseError &) {
        m_window.showMessage(u"Erro ao conectar com o banco de dados"_s);
        return false;
    }

    m_acceptedPasswords.insert(passwordKey, password->text);
    // A store that cannot keep it only means that the operator is asked again next time.
    if (password->storeWhenAccepted)
        m_credentials.write(passwordKey, password->text);
    return true;
}
