#pragma once

#include "core/ExtractorWindow.h"

#include <QString>

// Everything the update logic needs of the operator's window, the archive components' part
// included. The main window implements it; the tests drive the logic through a recording one.
// Every call is made on the window's own thread.
class OperatorWindow : public ExtractorWindow
{
public:
    // The operator's choices.
    static constexpr int NoInstallType = -1;
    static constexpr int InstallLocal = 0;
    static constexpr int InstallEstadual = 1;
    virtual int installType() const = 0;
    virtual int stateIndex() const = 0; // -1 when no entry of the state list is selected
    virtual QString stateText() const = 0;
    virtual QString serverAddress() const = 0;

    // The progress bar, 0 to 100.
    virtual void setProgressVisible(bool visible) = 0;
    virtual int progressPosition() const = 0;
    virtual void setProgressPosition(int position) = 0;

    // Closes the main window, which ends the program.
    virtual void closeWindow() = 0;

    // The screen cursor: the default arrow (the busy one is the archive components' part).
    virtual void setDefaultCursor() = 0;

    // The running executable's directory, ending in a separator.
    virtual QString executableDirectory() const = 0;
};
