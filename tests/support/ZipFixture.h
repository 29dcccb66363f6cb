#pragma once

#include <QByteArray>
#include <QDateTime>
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

    QByteArray build() const;

    // An archive of encrypted files, written by libarchive.
    enum class Encryption
    {
        ZipCrypto,
        Aes256,
    };
    static QByteArray encrypted(const QList<std::pair<QByteArray, QByteArray>> &files,
                                Encryption encryption, const QByteArray &password);

private:
    QList<FixtureEntry> m_entries;
};
