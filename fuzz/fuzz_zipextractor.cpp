// Any bytes as "LUMEDA.zip": its table of contents is read and it is unpacked completely, once
// flat with the tool's own options, once more with stored folders kept over what the first
// left, and a third time while another program swaps the target folder for a link to a folder
// outside it, at the password prompt or while the files are written. The second pass streams
// every entry of more than 512 bytes, which the tool does only from 256 KiB on: the inputs are
// of 64 KiB at most, and both ways of reading an entry are fuzzed. Besides the sanitizers'
// findings, a broken promise of the component is a finding too: a file outside the target
// folder, even through the link, a temporary file left behind, or a failed unpacking that
// changed anything.

#include "archive/EntryReader.h"
#include "archive/ZipExtractor.h"

#include "DirectorySnapshot.h"
#include "RecordingOperatorWindow.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

[[noreturn]] void finding(const char *what, const QStringList &lines = {})
{
    std::fprintf(stderr, "fuzz_zip_extractor: %s\n", what);
    for (const QString &line : lines)
        std::fprintf(stderr, "  %s\n", qPrintable(line));
    std::abort();
}

struct Workspace
{
    QTemporaryDir root;
    QString archive = root.filePath(u"LUMEDA.zip"_s);
    QString target = root.filePath(u"site"_s);
    QString outside = root.filePath(u"outside"_s);
    QString moved = root.filePath(u"site.moved"_s);
};

// Removed when the fuzzer exits.
const Workspace &workspace()
{
    static const Workspace w;
    if (!w.root.isValid())
        finding("no temporary folder");
    return w;
}

// Another program renames the target folder away and puts a link to the outside folder in its
// place, once; undone when the pass is over.
class FolderSwap
{
public:
    explicit FolderSwap(const Workspace &w) : m_w(w) {}
    ~FolderSwap()
    {
        if (m_swapped && (!QFile::remove(m_w.target) || !QDir().rename(m_w.moved, m_w.target)))
            finding("the swapped folder cannot be put back");
    }
    FolderSwap(const FolderSwap &) = delete;
    FolderSwap &operator=(const FolderSwap &) = delete;

    void happen()
    {
        if (m_swapped)
            return;
        m_swapped = true;
        if (!QDir().rename(m_w.target, m_w.moved) || !QFile::link(m_w.outside, m_w.target))
            finding("the target folder cannot be swapped");
    }
    bool happened() const { return m_swapped; }

private:
    const Workspace &m_w;
    bool m_swapped = false;
};

} // namespace

// Names stored as UTF-8 are read in a UTF-8 locale, as in the tool, where Qt sets one up.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::setlocale(LC_ALL, "C.UTF-8");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const Workspace &w = workspace();
    {
        QFile file(w.archive);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
            finding("the archive cannot be written");
    }
    QDir(w.target).removeRecursively();
    QDir().mkdir(w.target);
    QDir().mkdir(w.outside);

    const ExtrOptionSet toolOptions = ExtrOption::ExtrOverWrite | ExtrOption::ExtrUpdate;
    constexpr qint64 Streamed = 512; // and more
    const struct
    {
        ExtrOptionSet options;
        bool swap;
        qint64 wholeEntryLimit;
    } passes[] = {
        {toolOptions, false, EntryReader::WholeEntryLimit},
        {ExtrOption::ExtrDirNames | ExtrOption::ExtrOverWrite, false, Streamed},
        {toolOptions, true, EntryReader::WholeEntryLimit},
    };
    for (const auto &[options, swap, wholeEntryLimit] : passes) {
        const QStringList before = snapshotOf(w.target);
        // The password of the tests' encrypted archives, which are among the seeds, so that
        // what lies behind the decryption is fuzzed too.
        RecordingOperatorWindow window;
        window.passwordAnswers = {PasswordAnswer{u"segredo"_s}};
        FolderSwap folderSwap(w);
        if (swap) {
            window.onPasswordPrompt = [&](const PasswordRequest &) {
                folderSwap.happen();
            };
            window.onPendingInput = [&] {
                folderSwap.happen();
            };
        }
        ZipExtractor zip(window);
        zip.setWorkerCount(2);
        zip.setWholeEntryLimit(wholeEntryLimit);
        zip.setExtrOptions(options);
        zip.setZipFileName(w.archive);
        zip.setExtrBaseDir(w.target);
        const ExtractResult result = zip.Extract();

        const QString real = folderSwap.happened() ? w.moved : w.target;
        const QStringList outside = snapshotOf(w.outside);
        if (!outside.isEmpty())
            finding("something was written through the link to the outside folder", outside);
        const QStringList left = workFilesBelow(w.root.path());
        if (!left.isEmpty())
            finding("a temporary file was left behind", left);
        const QStringList after = snapshotOf(real);
        if (!result.complete && after != before)
            finding("a failed unpacking changed the target folder", before + after);
    }
    const QStringList beside =
        QDir(w.root.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (beside != QStringList{u"LUMEDA.zip"_s, u"outside"_s, u"site"_s})
        finding("something was written outside the target folder", beside);
    return 0;
}
