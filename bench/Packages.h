#pragma once

#include <QString>
#include <QtGlobal>

// A zip file to unpack and what unpacking it must leave.
struct Package
{
    QString path;
    QString label;
    int entries = 0;   // regular files
    int flatFiles = 0; // what a tool that drops the stored folders leaves: one per file name
    int treeFiles = 0; // what a tool that keeps them leaves: one per path
    qint64 bytes = 0;
    qint64 archiveBytes = 0;
};

// The benchmark's packages, made with seeded generators the first time and kept in `folder`
// for the next runs. They look like a release of a web application: pages, scripts and styles
// deflated about four times, pictures and video stored, as a packer leaves files that do not
// shrink.
namespace Packages {

// Any zip file, read with the tool's own reader of the table of contents.
Package describe(const QString &path, const QString &label);

// About 4,000 text files of 1 to 110 KB, 1,000 pictures of 5 to 150 KB, a 20 MB text file and a
// 40 MB video: 195 MB, the text deflated 4.2:1. `scale` multiplies the counts and the large
// sizes.
Package reference(const QString &folder, double scale);

// A few small pages and one entry of 1 GiB: text deflated, or incompressible bytes stored.
Package bigEntry(const QString &folder, bool deflated);

// A million stored entries of 1 to 8 bytes: what grows with the number of entries alone.
Package millionEntries(const QString &folder);

} // namespace Packages
