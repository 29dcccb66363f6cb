#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QIODevice>
#include <QList>

#include <optional>
#include <utility>

// One entry of a fixture archive, written exactly as described, faults included.
struct FixtureEntry
{
    enum class Method
    {
        Stored,
        Deflated,
    };

    QByteArray name{};
    QByteArray data{};
    QDateTime modified{}; // default: ZipFixture::defaultTime()
    Method method = Method::Deflated;
    quint32 unixMode = 0100644;            // 0040755 a folder, 0120777 a symbolic link
    bool utf8Name = false;                 // flag the name as UTF-8
    bool unixTime = true;                  // add Info-ZIP's exact Unix time besides the DOS time
    bool dataDescriptor = false;           // sizes and checksum after the data
    std::optional<quint32> recordedCrc{};  // a checksum other than the data's
    std::optional<quint64> recordedSize{}; // a size other than the data's
    std::optional<quint16> recordedMethod{};
    // In the central directory only: a checksum other than the data's, other flags.
    std::optional<quint32> centralCrc{};
    std::optional<quint16> centralFlags{};
    QByteArray packedTail{}; // after the packed data, counted in its compressed size

    // A local header that tells another story than the central directory: each part that is
    // set replaces what the local header would say, and `data` is what follows it.
    struct LocalHeader
    {
        std::optional<QByteArray> name{};
        std::optional<QByteArray> data{};
        std::optional<Method> method{};
        std::optional<quint16> flags{};
        std::optional<quint64> size{};
    };
    LocalHeader local{};
};

// Builds zip archives byte by byte, so that a test can make any archive, broken ones too.
// With LUMEDA_FIXTURE_CORPUS naming a folder, every archive made is also saved there under
// the hash of its bytes: the fuzzer's seeds are the archives the tests use.
class ZipFixture
{
public:
    static QDateTime defaultTime();

    ZipFixture &add(FixtureEntry entry);
    ZipFixture &file(const QByteArray &name, const QByteArray &data, QDateTime modified = {});
    ZipFixture &folder(const QByteArray &name);
    ZipFixture &symlink(const QByteArray &name, const QByteArray &target);

    bool zip64 = false; // ZIP64 sizes, offsets and end records, needed or not
    QByteArray comment;
    QByteArray stub; // in front of the archive, counted in its offsets like a self-extractor's
    int compressionLevel = 9; // zlib's, 1 to 9

    QByteArray build() const;
    // Writes the archive as build() makes it, an entry at a time, for archives too large to
    // be built in memory twice.
    void write(QIODevice &device) const;

    // An archive of encrypted files, written by libarchive.
    enum class Encryption
    {
        ZipCrypto,
        Aes256,
    };
    // An archive of `count` entries whose data overlap: each entry's data holds the local
    // headers of all entries after it, quoted as stored deflate blocks, and then the one
    // deflated `kernel` that they all share. Tiny, and it inflates to `count` times `kernel`.
    static QByteArray overlapping(int count, const QByteArray &kernel);

    // Deflated unless `stored`.
    static QByteArray encrypted(const QList<std::pair<QByteArray, QByteArray>> &files,
                                Encryption encryption, const QByteArray &password,
                                bool stored = false);

private:
    void encode(const FixtureEntry &entry, quint64 offset, QByteArray &local,
                QByteArray &directoryRecord) const;

    QList<FixtureEntry> m_entries;
};
