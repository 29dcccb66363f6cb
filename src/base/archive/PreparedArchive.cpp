#include "archive/PreparedArchive.h"

#include "archive/ArchiveMessages.h"
#include "core/ExtractorWindow.h"

PreparedArchive::PreparedArchive(ExtractorWindow &window, Names names, bool unattended,
                                 std::shared_ptr<const ZipDirectory> directory, ExtractionPlan plan)
    : m_window(window), m_names(std::move(names)), m_unattended(unattended),
      m_directory(std::move(directory)), m_plan(std::move(plan)), m_staging(m_plan, *m_directory)
{}

void PreparedArchive::closeFolders()
{
    for (PlannedFolder &folder : m_plan.folders)
        folder.handle.close();
}

void PreparedArchive::show(const QString &text) const
{
    if (!m_unattended)
        m_window.showMessage(text);
}

void PreparedArchive::showFailure(const RunFailure &failure) const
{
    show(
        ArchiveMessages::notUnpacked(m_names.archive, m_names.targetFolder, *m_directory, failure));
}

void PreparedArchive::showLeftOut() const
{
    if (!m_plan.leftOut.empty())
        show(ArchiveMessages::leftOut(m_names.archive, m_names.targetFolder, *m_directory,
                                      m_plan.leftOut));
}

void PreparedArchive::showNotPutBack() const
{
    show(ArchiveMessages::notPutBack(m_names.archive, m_names.targetFolder));
}
