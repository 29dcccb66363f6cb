#pragma once

#include <QApplication>
#include <QString>

#include <functional>

// The window system's application object with the standard error box: an error that leaves
// an event handler ends that handler, is shown to the operator, and the event loop goes on.
class Application : public QApplication
{
    Q_OBJECT

public:
    // The tool has no command line: the window library is given the program's name as its
    // only argument, so that none of its own options (-platform, -reverse, -style...) takes
    // effect; its environment variables still do. Where no desktop can be opened the process
    // ends with one line on the standard error and status 1, instead of the library's abort.
    explicit Application(char *programName);

    bool notify(QObject *receiver, QEvent *event) override;

    // Runs a handler; an error that leaves it ends it there and is shown in the standard error
    // box (an error of the silent-abort kind is not shown). The tool's own handlers run this
    // way, so that their errors never unwind through the window system's code; notify()
    // catches the rest.
    static void runShowingErrors(const std::function<void()> &handler);

    // The title of every box: the executable's file name after its last separator, cut at its
    // first dot, with every letter after the first in lower case ("Atualizadorlumeda").
    static QString titleFrom(const QString &executablePath);
    static QString title();
};
