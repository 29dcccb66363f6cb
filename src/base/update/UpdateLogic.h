#pragma once

#include "archive/ZipExtractor.h"
#include "database/DatabaseConnection.h"
#include "database/DatabaseQuery.h"
#include "platform/CredentialStore.h"

#include <QString>

class OperatorWindow;

// What a click of "Atualizar" does: connect to the database of the chosen installation,
// check the installed version, unpack the two packages and record the new version.
// It reads the operator's choices and reports only through the operator window.
class UpdateLogic
{
public:
    explicit UpdateLogic(OperatorWindow &window);

    // Checks the operator's choices, fills the connection from the chosen profile and opens
    // it. True when the connection is open.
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
    OperatorWindow &m_window;
    CredentialStore m_credentials;
    QString m_PrefixoTabela;
    QString m_DiretorioDestino;
};
