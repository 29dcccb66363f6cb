// Runs the whole update of the Local installation through UpdateRun, as a click of
// "Atualizar" does, in a process of its own, for the tests that kill it: the packages lie in
// the given folder, drive C: is where LUMEDA_DRIVE_C says, the password is in the test
// keyring. Prints "bar <position>" whenever the bar is set and "box: <text>" for every box,
// and exits with 0 when the update was reported done.
//
// Usage: update_helper <folder of the packages>

#include "update/UpdateRun.h"

#include "RecordingOperatorWindow.h"

#include <QCoreApplication>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

class PrintingWindow : public RecordingOperatorWindow
{
public:
    void setProgressPosition(int position) override
    {
        RecordingOperatorWindow::setProgressPosition(position);
        std::printf("bar %d\n", position);
        std::fflush(stdout);
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: update_helper <folder of the packages>\n");
        return 2;
    }
    PrintingWindow window;
    window.choose({.installType = OperatorWindow::InstallLocal});
    window.exeDirectory = arguments.at(1);
    bool done = false;
    window.onMessage = [&done](const QString &text) {
        std::printf("box: %s\n", qPrintable(text));
        std::fflush(stdout);
        done = text == u"Atualizacao LUMEDA efetuada com sucesso!!!";
    };
    UpdateRun(window).runUpdate();
    return done ? 0 : 1;
}
