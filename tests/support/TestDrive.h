#pragma once

#include <QString>

// Drive C: as the tool sees it in a test, kept inside the test's own folders.
//
// The tool takes Windows paths ("C:\app\site\"). Off Windows drive C: is the folder that
// LUMEDA_DRIVE_C names, which a test points at a temporary folder of its own; on Windows the
// tool takes paths as they stand and the test names its temporary folder by its own path.
class TestDrive
{
public:
    // `root` stands for drive C: from now on (off Windows: LUMEDA_DRIVE_C).
    explicit TestDrive(const QString &root);

    const QString &root() const { return m_root; }
    // The Windows path the tool is given for `below` ("app/site/") under the root: off
    // Windows "C:\app\site\", on Windows the root's own path followed by "app\site\".
    QString windowsPath(const QString &below) const;

    // Whether the tool's fixed paths on drive C: (C:\inetpub\wwwroot\...) lie in the test's
    // own folders. Always off Windows, where a TestDrive maps them; on Windows only in a Wine
    // prefix made for the test run (scripts/wine-tests.sh), whose drive C: is thrown away
    // with it. Otherwise false, with the reason.
    static bool fixedPathsArePrivate(QString *why);

private:
    QString m_root;
};
