#pragma once

#include "archive/ZipExtractor.h"
#include "database/DatabaseConnection.h"
#include "database/DatabaseQuery.h"
#include "platform/CredentialStore.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class OperatorWindow;

// What a click of "Atualizar" does: connect to the database of the chosen installation,
// check the installed version, unpack the two packages and record the new version.
// It reads the operator's choices and reports only through the operator window.
class UpdateLogic
{
public:
    explicit UpdateLogic(OperatorWindow &window);

    // Checks the operator's choices, fills the connection from the chosen profile and opens
    // it. True when the connection is open. The profile's password comes from what this
    // window already opened a connection with, else from the credential store, else from
    // the operator; a typed password is remembered in the store only once it opened the
    // connection. A password that the server refused is forgotten in this window, and at the
    // next click the operator is asked, told that the last one was refused.
    bool ConectaBanco();

    // The whole update run of one click of "Atualizar".
    void runUpdate();

    const QString &PrefixoTabela() const { return m_PrefixoTabela; }
    const QString &DiretorioDestino() const { return m_DiretorioDestino; }

    DatabaseConnection ZConnection1;
    DatabaseQuery ZQuery1{ZConnection1};
    ZipExtractor ZipMaster1;
    ZipExtractor ZipMaster2;

private:
    struct Password
    {
        QString text;
        bool storeWhenAccepted = false;
    };
    std::optional<Password> passwordFor(const QString &key, const QString &installation);
    // Runs a statement; when it failed because the connection was lost (a server restart, say),
    // opens the connection again and runs it once more. When the connection does not open,
    // the first error stands.
    void runReconnectingOnce(const std::function<void()> &statement);

    OperatorWindow &m_window;
    CredentialStore m_credentials;
    QHash<QString, QString> m_acceptedPasswords; // by credential key
    QSet<QString> m_refusedKeys;                 // whose last password the server refused
    QString m_PrefixoTabela;
    QString m_DiretorioDestino;
};
