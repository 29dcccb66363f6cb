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

// What unpacking an archive needs of the operator's window: its boxes, the busy cursor, the
// password prompt and the handling of input while the work goes on. Every call is made on the
// window's own thread.
class ExtractorWindow
{
public:
    virtual ~ExtractorWindow() = default;

    // A plain modal box with one OK button; returns when the operator dismisses it.
    virtual void showMessage(const QString &text) = 0;

    // The busy cursor, stacked over the current one until restoreCursor() puts the previous
    // one back.
    virtual void showBusyCursor() = 0;
    virtual void restoreCursor() = 0;

    // A modal prompt with masked input; std::nullopt when the operator cancels it.
    virtual std::optional<PasswordAnswer> askPassword(const PasswordRequest &request) = 0;

    // Lets the window repaint and handle input while work goes on on another thread.
    virtual void processPendingInput() = 0;
};
