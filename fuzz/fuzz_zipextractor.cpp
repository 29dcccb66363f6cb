// Any bytes as "LUMEDA.zip": its table of contents is read and it is unpacked completely, once
// flat with the tool's own options and once more with stored folders kept over what the first
// left. Besides the sanitizers' findings, a broken promise of the component is a finding too:
// a file outside the target folder, a temporary file left behind, or a failed unpacking that
// changed anything.

#include "archive/ZipExtractor.h"

#include "DirectorySnapshot.h"
#include "RecordingOperatorWindow.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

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
    QString archive = root.filePath(QStringLiteral("LUMEDA.zip"));
    QString target = root.filePath(QStringLiteral("site"));
};

// Removed when the fuzzer exits.
const Workspace &workspace()
{
    static const Workspace w;
    if (!w.root.isValid())
        finding("no temporary folder");
    return w;
}

} // namespace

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

    for (const ExtrOptionSet options :
         {ExtrOptionSet(ExtrOption::ExtrOverWrite | ExtrOption::ExtrUpdate),
          ExtrOptionSet(ExtrOption::ExtrDirNames | ExtrOption::ExtrOverWrite)}) {
        const QStringList before = snapshotOf(w.target);
        // The password of the tests' encrypted archives, which are among the seeds, so that
        // what lies behind the decryption is fuzzed too.
        RecordingOperatorWindow window;
        window.passwordAnswers = {PasswordAnswer{QStringLiteral("segredo")}};
        ZipExtractor zip(window);
        zip.setWorkerCount(2);
        zip.setExtrOptions(options);
        zip.setZipFileName(w.archive);
        zip.setExtrBaseDir(w.target);
        const ExtractResult result = zip.Extract();

        const QStringList beside =
            QDir(w.root.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        if (beside != QStringList{QStringLiteral("LUMEDA.zip"), QStringLiteral("site")})
            finding("something was written outside the target folder", beside);
        const QStringList left = workFilesBelow(w.target);
        if (!left.isEmpty())
            finding("a temporary file was left behind", left);
        const QStringList after = snapshotOf(w.target);
        if (!result.complete && after != before)
            finding("a failed unpacking changed the target folder", before + after);
    }
    return 0;
}
