#pragma once

#include <QApplication>
#include <QString>

#include <functional>

// The window system's application object with the standard error box: an error that leaves
// an event handler ends that handler, is shown to the operator, and the event loop goes on.
class LumedaApplication : public QApplication
{
    Q_OBJECT

public:
    LumedaApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;
};

// Runs a handler; an error that leaves it ends it there and is shown in the standard error box
// (an error of the silent-abort kind is not shown). The tool's own handlers run this way, so
// that their errors never unwind through the window system's code; notify() catches the rest.
void runShowingErrors(const std::function<void()> &handler);

// The title of every box: the executable's file name after its last separator, cut at its
// first dot, with every letter after the first in lower case ("Atualizadorlumeda").
QString applicationTitleFrom(const QString &executablePath);
QString applicationTitle();
