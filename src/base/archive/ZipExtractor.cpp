#include "archive/ZipExtractor.h"

#include "core/OperatorWindow.h"

struct ZipExtractor::Private
{
    explicit Private(OperatorWindow &w) : window(w) {}
    OperatorWindow &window;
    QString zipFileName;
    QString extrBaseDir;
    ExtrOptionSet options;
    bool unattended = false;
    ProgressHandler progress;
};

ZipExtractor::ZipExtractor(OperatorWindow &window) : d(std::make_unique<Private>(window)) {}
ZipExtractor::~ZipExtractor() = default;

QString ZipExtractor::ZipFileName() const
{
    return d->zipFileName;
}

void ZipExtractor::setZipFileName(const QString &fileName)
{
    d->zipFileName = fileName;
}

QString ZipExtractor::ExtrBaseDir() const
{
    return d->extrBaseDir;
}

void ZipExtractor::setExtrBaseDir(const QString &directory)
{
    d->extrBaseDir = directory;
}

ExtrOptionSet ZipExtractor::ExtrOptions() const
{
    return d->options;
}

void ZipExtractor::setExtrOptions(ExtrOptionSet options)
{
    d->options = options;
}

bool ZipExtractor::Unattended() const
{
    return d->unattended;
}

void ZipExtractor::setUnattended(bool unattended)
{
    d->unattended = unattended;
}

void ZipExtractor::setProgressHandler(ProgressHandler handler)
{
    d->progress = std::move(handler);
}

ExtractResult ZipExtractor::Extract()
{
    return {};
}
