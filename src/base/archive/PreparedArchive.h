#pragma once

#include "archive/ArchiveFailures.h"
#include "archive/ExtractionPlan.h"
#include "archive/Staging.h"
#include "archive/ZipDirectory.h"

#include <QString>

#include <memory>

class ExtractorWindow;

// An archive that ZipExtractor::prepare() has read and planned, whose files it writes under
// temporary names and checks, and then hands to an UnpackTransaction to be moved into place
// with those of the transaction's other archives. It shows the boxes about its archive that
// come after, as its component would.
class PreparedArchive
{
public:
    // What its boxes say it is: the archive and the target folder as given.
    struct Names
    {
        QString archive;
        QString targetFolder;
    };

    PreparedArchive(ExtractorWindow &window, Names names, bool unattended,
                    std::shared_ptr<const ZipDirectory> directory, ExtractionPlan plan);
    PreparedArchive(const PreparedArchive &) = delete;
    PreparedArchive &operator=(const PreparedArchive &) = delete;

    const ZipDirectory &directory() const { return *m_directory; }
    const ExtractionPlan &plan() const { return m_plan; }
    Staging &staging() { return m_staging; }
    // Lets every folder of the plan go, with its lock, once the staging is done with them.
    void closeFolders();

    // The box of an archive that was not unpacked, and why.
    void showFailure(const RunFailure &failure) const;
    // The box about the entries left out, when there are any.
    void showLeftOut() const;
    // The box that says that some of its files could not be put back as they were.
    void showNotPutBack() const;

private:
    void show(const QString &text) const;

    ExtractorWindow &m_window;
    Names m_names;
    bool m_unattended;
    std::shared_ptr<const ZipDirectory> m_directory;
    ExtractionPlan m_plan;
    Staging m_staging; // after what it works on, so that it goes first
};
