#pragma once

#include <QMessageBox>

#include <functional>

class QWidget;

// Every box the tool shows: titled with the application title, modal, centred on the screen,
// its text shown as plain text. Tests can answer the boxes in place of the operator.
class MessageBox
{
public:
    // No icon and one OK button; returns when the operator dismisses it.
    static void plain(QWidget *parent, const QString &text);
    // The standard error box: the error icon and one OK button.
    static void critical(QWidget *parent, const QString &text);

    // While an answerer is set, every box, once it is up, is handed to it and then dismissed
    // with OK, as the operator would.
    using Answerer = std::function<void(QMessageBox &box)>;
    static void setAnswerer(Answerer answerer);
};
