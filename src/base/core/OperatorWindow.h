#pragma once

#include <QString>

#include <optional>

// What the prompt for a password asks and offers.
struct PasswordRequest
{
    QString prompt;             // what is asked, shown above the masked field
    QString cancelText;         // the cancel button's caption, in the prompt's language
    bool offerRemember = false; // show the "remember" choice
};

struct PasswordAnswer
{
    QString password;
    bool remember = false;
};

// Everything the update logic and the archive components need of the operator's window.
// The main window implements it; the tests drive the logic through a recording one.
// Every call is made on the window's own thread.
class OperatorWindow
{
public:
    virtual ~OperatorWindow() = default;

    // The operator's choices.
    static constexpr int NoInstallType = -1;
    static constexpr int InstallLocal = 0;
    static constexpr int InstallEstadual = 1;
    virtual int installType() const = 0;
    virtual int stateIndex() const = 0; // -1 when no entry of the state list is selected
    virtual QString stateText() const = 0;
    virtual QString serverAddress() const = 0;

    // A plain modal box with one OK button; returns when the operator dismisses it.
    virtual void showMessage(const QString &text) = 0;

    // The progress bar, 0 to 100.
    virtual void setProgressVisible(bool visible) = 0;
    virtual int progressPosition() const = 0;
    virtual void setProgressPosition(int position) = 0;

    // Closes the main window, which ends the program.
    virtual void closeWindow() = 0;

    // The screen cursor: the default arrow, or the busy cursor stacked over the current one
    // until restoreCursor() puts the previous one back.
    virtual void setDefaultCursor() = 0;
    virtual void showBusyCursor() = 0;
    virtual void restoreCursor() = 0;

    // The running executable's directory, ending in a separator.
    virtual QString executableDirectory() const = 0;

    // A modal prompt with masked input; std::nullopt when the operator cancels it.
    virtual std::optional<PasswordAnswer> askPassword(const PasswordRequest &request) = 0;

    // Lets the window repaint and handle input while work goes on on another thread.
    virtual void processPendingInput() = 0;
};
