#pragma once

#include <QString>
#include <QStringList>

// Everything below a folder, hidden files too, one line each in name order:
// "name 2024-03-01T10:00:00.000Z contents" for a file (a digest of its contents when they
// are long or not plain text), "name/" for a folder, "name -> target" for a link.
QStringList snapshotOf(const QString &folder);

// The line snapshotOf() gives for a file with these contents and modification time.
QString snapshotLine(const QString &name, const QByteArray &contents, qint64 modifiedSecs);

// The temporary files of unpacking runs below a folder, as paths.
QStringList workFilesBelow(const QString &folder);
