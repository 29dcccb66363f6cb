#pragma once

#include "archive/ZipExtractor.h"
#include "database/DatabaseQuery.h"
#include "update/InstallationConnection.h"

#include <QString>

#include <functional>

class OperatorWindow;
class UnpackTransaction;

// What a click of "Atualizar" does: connect to the database of the chosen installation,
// check the installed version, unpack the two packages and record the new version, as one
// change: when a package or the stamp fails, every file is put back as it was.
// It reads the operator's choices and reports only through the operator window.
class UpdateRun
{
public:
    explicit UpdateRun(OperatorWindow &window);

    // The whole update run of one click of "Atualizar".
    void runUpdate();

    // Where the bar stands while "LUMEDA.zip" is written, bytesDone of bytesTotal (above 0):
    // it moves on from where it stood before the unpacking and stays below the position that
    // follows the package until the package is complete.
    static int positionWhileWriting(qint64 bytesDone, qint64 bytesTotal);

    const InstallationConnection &connection() const { return m_connection; }

private:
    // Runs a statement; when it failed because the connection was lost (a server restart, say),
    // opens the connection again and runs it once more. When the connection does not open,
    // the first error stands.
    void runReconnectingOnce(const std::function<void()> &statement);
    // Prepares both packages in the transaction and moves their files into place. False when
    // a package was not unpacked completely; the archive component has already told the
    // operator why.
    bool extractPackages(const QString &packages, UnpackTransaction &transaction);
    // Stamps the version, and then makes the transaction final or puts every file back.
    void recordVersion(UnpackTransaction &transaction);

    OperatorWindow &m_window;
    InstallationConnection m_connection;
    DatabaseQuery ZQuery1{m_connection.ZConnection1};
    ZipExtractor ZipMaster1;
    ZipExtractor ZipMaster2;
};
