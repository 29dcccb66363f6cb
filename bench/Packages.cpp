/*
 * Builds the benchmark's zip files from seeded random data and counts what unpacking a zip file
 * should leave. The recipes reference(), bigEntry() and millionEntries() hand keptPackage() a
 * function that fills a PackageMaker, and it is called only when the file does not exist yet.
 * TextMaker supplies compressible text and randomBytes() data that does not shrink. Kept or newly
 * made, a package goes through describe(), so its figures come from the archive itself and not
 * from the recipe. A change to what the recipes write calls for a new Generation, or old files
 * would go on being used.
 */
#include "Packages.h"

#include "archive/ZipDirectory.h"

#include "ZipFixture.h"

#include <QFile>
#include <QList>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int PackerLevel = 6; // zlib's default, what packers use

// Lines of pages, scripts and styles, indented, from a vocabulary whose words come as often as
// in real text (Zipf's law): deflated 4.2:1, as a release's text files are.
class TextMaker
{
public:
    explicit TextMaker(quint32 seed) : m_random(seed)
    {
        static const char *syllables[] = {"ca",  "de",  "li", "ma",  "no", "pe", "ra",
                                          "so",  "ta",  "vi", "ção", "es", "in", "con",
                                          "tra", "men", "te", "do",  "da", "os"};
        // Word i gets the weight 1/(i+1)^1.27, and the running sums are stored: about 1, 1.41,
        // 1.66 and so on. They rise strictly, which the binary search in word() needs.
        double total = 0;
        for (int i = 0; i < 3000; ++i) {
            QByteArray word;
            // One to four syllables a word, since bounded(4) gives 0 to 3.
            for (int s = 0, n = 1 + int(m_random.bounded(4)); s < n; ++s)
                word += syllables[m_random.bounded(int(std::size(syllables)))];
            m_words.append(word);
            total += 1.0 / std::pow(i + 1, 1.27);
            m_cumulative.push_back(total);
        }
    }

    QByteArray make(qint64 size)
    {
        QByteArray text;
        // The last line usually runs past the wanted size before it is cut, and the spare 256
        // bytes leave room for that without moving the buffer.
        text.reserve(size + 256);
        while (text.size() < size) {
            text += QByteArray(2 * int(m_random.bounded(6)), ' ');
            text += line();
            text += '\n';
        }
        text.truncate(size);
        return text;
    }

private:
    QByteArray word()
    {
        // Draws a point below the last sum and takes the first word whose sum exceeds it: with
        // sums 1 and 1.41, a draw of 1.2 picks word 1. generateDouble() stays below 1, so the
        // search finds an element and does not reach the end.
        const double at = m_random.generateDouble() * m_cumulative.back();
        return m_words[qsizetype(std::upper_bound(m_cumulative.begin(), m_cumulative.end(), at) -
                                 m_cumulative.begin())];
    }
    QByteArray words(int low, int high)
    {
        QByteArray text = word();
        // `high` is exclusive and has to be greater than `low`: words(3, 12) gives 3 to 11 words.
        for (int i = 1, n = low + int(m_random.bounded(high - low)); i < n; ++i)
            text += ' ' + word();
        return text;
    }
    QByteArray identifier()
    {
        QByteArray name = word();
        if (m_random.bounded(2)) {
            QByteArray second = word();
            second[0] = char(std::toupper(second[0]));
            name += second;
        }
        return name;
    }
    QByteArray number(int below) { return QByteArray::number(m_random.bounded(below)); }

    QByteArray line()
    {
        // Weighted like a mix of templates, scripts and styles.
        const int pick = int(m_random.bounded(41));
        // The limits are running totals out of 41, so a kind's share is the gap to the limit
        // before it: 8 in 41 here, 4 in 41 for the next. A changed weight shifts the later limits
        // and the 41 above.
        if (pick < 8)
            return "<div class=\"" + word() + ' ' + word() + "\">" + words(3, 12) + "</div>";
        if (pick < 12)
            return "<a href=\"/" + word() + '/' + word() + ".html\" title=\"" + word() + "\">" +
                   words(1, 5) + "</a>";
        if (pick < 18)
            return "<p>" + words(5, 20) + ".</p>";
        if (pick < 23)
            return "var " + identifier() + " = " + identifier() + '(' + identifier() + ", " +
                   number(100) + ");";
        if (pick < 26)
            return "function " + identifier() + '(' + word() + ", " + word() + ") {";
        if (pick < 30)
            return "}";
        if (pick < 34)
            return "if (" + word() + '.' + identifier() + " === \"" + word() + "\") { return " +
                   word() + "; }";
        if (pick < 37)
            return '.' + word() + '-' + word() + " { margin: " + number(20) + "px " + number(20) +
                   "px; color: #" + QByteArray::number(m_random.bounded(4096), 16) + "; }";
        if (pick < 39)
            return "<input type=\"text\" name=\"" + identifier() + "\" id=\"" + identifier() +
                   "\" value=\"\">";
        return "<?php echo $" + word() + "['" + word() + "']; ?>";
    }

    QRandomGenerator m_random;
    QList<QByteArray> m_words;
    std::vector<double> m_cumulative;
};

QByteArray randomBytes(QRandomGenerator &random, qint64 size)
{
    // fillRange() writes whole 32-bit numbers, so the buffer is rounded up to a multiple of 4 and
    // cut afterwards: 5 bytes are made as 8, from two numbers.
    QByteArray bytes((size + 3) / 4 * 4, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    bytes.truncate(size);
    return bytes;
}

// Between `low` and `high`, evenly spread on a log scale.
qint64 logUniform(QRandomGenerator &random, double low, double high)
{
    // `low` has to be above 0. A draw of 0 gives `low`, and 0.5 gives the geometric mean, so from
    // 1 KB to 110 KB half of the sizes lie below about 10.5 KB: many small files and few large
    // ones.
    return qint64(low * std::pow(high / low, random.generateDouble()));
}

// Each entry a second apart, as files of a release are.
class PackageMaker
{
public:
    void text(const QByteArray &name, const QByteArray &data)
    {
        add({.name = name, .data = data, .method = FixtureEntry::Method::Deflated});
    }
    void binary(const QByteArray &name, const QByteArray &data)
    {
        add({.name = name, .data = data, .method = FixtureEntry::Method::Stored});
    }
    void tiny(const QByteArray &name, const QByteArray &data)
    {
        add({.name = name,
             .data = data,
             .method = FixtureEntry::Method::Stored,
             .unixTime = false});
    }
    bool write(const QString &path) const
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        m_zip.write(file);
        return file.flush();
    }

private:
    void add(FixtureEntry entry)
    {
        // The counter makes the times depend on the order of the calls alone: the first entry has
        // the default time and the 91st is 90 seconds later. Nothing is taken from the clock, so a
        // package can be made again with the same times.
        entry.modified = ZipFixture::defaultTime().addSecs(m_count++);
        m_zip.add(std::move(entry));
    }
    // Sets the level while the member is initialised, so that it is in place before the first
    // entry is added.
    ZipFixture m_zip = [] {
        ZipFixture zip;
        zip.compressionLevel = PackerLevel;
        return zip;
    }();
    int m_count = 0;
};

// What the makers below make changes with this number, which the files' names bear: a
// package left by an older benchmark is not taken for one of this.
constexpr int Generation = 2;

// The package `stem`.gN.zip, made by `make` unless an earlier run left it there.
Package keptPackage(const QString &stem, const QString &label,
                    const std::function<void(PackageMaker &)> &make)
{
    // For the stem release-x1 and generation 2 the file is release-x1.g2.zip.
    const QString path = stem + u".g%1.zip"_s.arg(Generation);
    if (!QFile::exists(path)) {
        std::fprintf(stderr, "making %s\n", qPrintable(path));
        PackageMaker maker;
        make(maker);
        // Written under another name and renamed only when complete. An interrupted run leaves at
        // most a .part file, which the test for `path` does not take for a finished package and
        // which the next attempt overwrites.
        const QString part = path + u".part"_s;
        if (!maker.write(part) || !QFile::rename(part, path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            std::exit(2);
        }
    }
    return Packages::describe(path, label);
}

} // namespace

Package Packages::describe(const QString &path, const QString &label)
{
    Package package{path, label};
    const ZipDirectory directory = ZipDirectory::read(path);
    package.archiveBytes = directory.fileSize;
    QSet<QString> names;
    QSet<QString> paths;
    for (const ZipEntry &entry : directory.entries) {
        // Only regular files are counted, as countFiles() does on the unpacked folder, so the two
        // numbers can be compared.
        if (entry.kind != ZipEntry::Kind::File)
            continue;
        ++package.entries;
        package.bytes += entry.size;
        const QStringView name = directory.nameOf(entry);
        // Sets, because a path stored twice leaves one file on disk: `entries` counts both,
        // treeFiles one.
        paths.insert(name.toString());
        // Without a slash lastIndexOf() gives -1, so the slice starts at 0 and keeps the whole
        // name. For a/b.txt it starts at 2 and keeps b.txt.
        names.insert(name.sliced(name.lastIndexOf(u'/') + 1).toString());
    }
    package.flatFiles = int(names.size());
    package.treeFiles = int(paths.size());
    return package;
}

Package Packages::reference(const QString &folder, double scale)
{
    return keptPackage(
        folder + u"/release-x%1"_s.arg(scale), u"x%1"_s.arg(scale), [scale](PackageMaker &zip) {
            // Fixed seeds, so the same scale gives the same sizes and contents when the package is
            // made again. The generators are shared by the loops below, so reordering those or
            // adding a draw changes everything after it.
            QRandomGenerator random(20240301);
            TextMaker text(42);
            const char *textKinds[] = {"html", "js", "css", "php"};
            const char *pictureKinds[] = {"jpg", "png", "gif"};
            // The products are cut to whole numbers: a scale of 0.1 gives 400 texts, 99 pictures
            // (from 99.8), a 2 MB dump and a 4 MB video.
            for (int i = 0; i < int(4000 * scale); ++i)
                zip.text("page" + QByteArray::number(i) + '.' + textKinds[i % 4],
                         text.make(logUniform(random, 1024, 110 * 1024)));
            for (int i = 0; i < int(998 * scale); ++i)
                zip.binary("img" + QByteArray::number(i) + '.' + pictureKinds[i % 3],
                           randomBytes(random, logUniform(random, 5 * 1024, 150 * 1024)));
            zip.text("dump.sql", text.make(qint64(20e6 * scale)));
            zip.binary("video.mp4", randomBytes(random, qint64(40e6 * scale)));
        });
}

Package Packages::bigEntry(const QString &folder, bool deflated)
{
    const QString kind = deflated ? u"deflated"_s : u"stored"_s;
    return keptPackage(folder + u"/big-%1"_s.arg(kind), u"1 GiB entry, %1"_s.arg(kind),
                       [deflated](PackageMaker &zip) {
                           TextMaker text(7);
                           // Ten pages of 20,000 bytes precede the large entry, so the archive
                           // holds small work beside the one file that dominates it.
                           for (int i = 0; i < 10; ++i)
                               zip.text("small" + QByteArray::number(i) + ".html",
                                        text.make(20000));
                           // The data of this entry is built whole in memory before it is added,
                           // so making the package needs well over 1 GiB of RAM. Later runs skip
                           // that, as the file is kept.
                           constexpr qint64 Size = qint64(1) << 30;
                           QRandomGenerator random(20240303);
                           if (deflated)
                               zip.text("huge.txt", text.make(Size));
                           else
                               zip.binary("huge.bin", randomBytes(random, Size));
                       });
}

Package Packages::millionEntries(const QString &folder)
{
    return keptPackage(folder + u"/million-entries"_s, u"a million tiny entries"_s,
                       [](PackageMaker &zip) {
                           QRandomGenerator random(20240302);
                           TextMaker text(11);
                           // Six digits cover 0 to 999999, so the names are distinct and equally
                           // long, as t000042.txt for 42. The flat file count is therefore the
                           // full million.
                           for (int i = 0; i < 1'000'000; ++i)
                               zip.tiny("t" + QByteArray::number(i).rightJustified(6, '0') + ".txt",
                                        text.make(1 + random.bounded(8)));
                       });
}
