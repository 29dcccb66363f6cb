#pragma once

#include "database/DatabaseConnection.h"
#include "platform/CredentialStore.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

class OperatorWindow;

// The database connection of the installation the operator chose, with the two texts that
// go with it: the prefix of the application's tables and the folder the packages are unpacked
// into. It reads the operator's choices and reports only through the operator window.
class InstallationConnection
{
public:
    explicit InstallationConnection(OperatorWindow &window);

    // Checks the operator's choices, fills the connection from the chosen profile and opens
    // it. True when the connection is open. The profile's password comes from what this
    // window already opened a connection with, else from the credential store, else from
    // the operator; a typed password is remembered in the store only once it opened the
    // connection. A password that the server refused is forgotten in this window, and at the
    // next click the operator is asked, told that the last one was refused.
    bool ConectaBanco();

    const QString &PrefixoTabela() const { return m_PrefixoTabela; }
    const QString &DiretorioDestino() const { return m_DiretorioDestino; }

    DatabaseConnection ZConnection1;

private:
    struct Password
    {
        QString text;
        bool storeWhenAccepted = false;
    };
    std::optional<Password> passwordFor(const QString &key, const QString &installation);

    OperatorWindow &m_window;
    CredentialStore m_credentials;
    QHash<QString, QString> m_acceptedPasswords; // by credential key
    QSet<QString> m_refusedKeys;                 // whose last password the server refused
    QString m_PrefixoTabela;
    QString m_DiretorioDestino;
};
