#include "Application.h"

#include "MessageBox.h"
#include "core/Errors.h"

#include <QFont>
#include <QIcon>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {

// A full stop is added when the last character's code is above that of '.': "Falhou" gets
// one, "Falhou!" and "Falhou." do not.
QString withFullStop(const QString &text)
{
    if (!text.isEmpty() && text.back().unicode() > u'.')
        return text + u'.';
    return text;
}

void showStandardError(const QString &text)
{
    MessageBox::critical(QApplication::activeWindow(), withFullStop(text));
}

// What the window library is started with. It refers to them for as long as it runs.
int startArgumentCount = 1;
char *startArguments[] = {nullptr, nullptr};

// While the window library starts, its messages are held back. Without a desktop it warns
// about the display and its platform plugin and then gives up with a fatal message and an
// abort; the operator gets one line instead, and the process ends with status 1.
struct HeldMessage
{
    QtMsgType type;
    QByteArray category;
    QString text;
};
std::mutex heldMessagesLock;
QList<HeldMessage> heldMessages;
QtMessageHandler handlerAfterStart = nullptr;

void holdMessageDuringStart(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtFatalMsg) {
        std::fputs("AtualizadorLUMEDA needs a graphical desktop and could not open one. To see "
                   "it work without one, run ./scripts/sandbox.sh (README, \"The sandbox\").\n",
                   stderr);
        std::_Exit(1);
    }
    const std::lock_guard lock(heldMessagesLock);
    heldMessages.append({type, context.category, text});
}

int &startWindowLibrary(char *programName)
{
    startArguments[0] = programName;
    handlerAfterStart = qInstallMessageHandler(holdMessageDuringStart);
    return startArgumentCount;
}

// The window library is up: its messages go where they always go, those of its start first.
void endStart()
{
    qInstallMessageHandler(handlerAfterStart);
    const std::lock_guard lock(heldMessagesLock);
    for (const HeldMessage &message : std::as_const(heldMessages)) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
        handlerAfterStart(message.type, context, message.text);
    }
    heldMessages.clear();
}

} // namespace

void Application::runShowingErrors(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const SilentAbort &) {
    } catch (const LumedaError &error) {
        showStandardError(error.text());
    } catch (const std::exception &error) {
        showStandardError(QString::fromLocal8Bit(error.what()));
    }
}

Application::Application(char *programName)
    : QApplication(startWindowLibrary(programName), startArguments)
{
    endStart();
    // The form asks for "MS Sans Serif"; where it is missing a similar sans serif stands in.
    QFont::insertSubstitutions(u"MS Sans Serif"_s,
                               {u"Microsoft Sans Serif"_s, u"Liberation Sans"_s, u"Arial"_s});
    setWindowIcon(QIcon(u":/icons/AtualizadorLUMEDA.png"_s));
}

bool Application::notify(QObject *receiver, QEvent *event)
{
    bool handled = false;
    runShowingErrors([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

QString Application::titleFrom(const QString &executablePath)
{
    const qsizetype separator =
        std::max(executablePath.lastIndexOf(u'/'), executablePath.lastIndexOf(u'\\'));
    QString name = executablePath.mid(separator + 1);
    if (const qsizetype dot = name.indexOf(u'.'); dot >= 0)
        name.truncate(dot);
    return name.left(1) + name.mid(1).toLower();
}

QString Application::title()
{
    return titleFrom(QCoreApplication::applicationFilePath());
}
