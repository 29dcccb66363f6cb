#pragma once

#include <QApplication>
#include <QString>

// The window system's application object with the standard error box: an error that leaves
// an event handler ends that handler, is shown to the operator, and the event loop goes on.
class LumedaApplication : public QApplication
{
    Q_OBJECT

public:
    LumedaApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;
};

// The title of every box: the executable's file name after its last separator, cut at its
// first dot, with every letter after the first in lower case ("Atualizadorlumeda").
QString applicationTitleFrom(const QString &executablePath);
QString applicationTitle();
