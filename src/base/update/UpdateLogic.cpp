#include "update/UpdateLogic.h"

#include "core/OperatorWindow.h"

UpdateLogic::UpdateLogic(OperatorWindow &window)
    : ZipMaster1(window), ZipMaster2(window), m_window(window)
{
    for (ZipExtractor *zip : {&ZipMaster1, &ZipMaster2}) {
        zip->setExtrOptions(ExtrOption::ExtrOverWrite | ExtrOption::ExtrUpdate);
        zip->setUnattended(false);
    }
}

bool UpdateLogic::ConectaBanco()
{
    return false;
}
