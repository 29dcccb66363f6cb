#include "RecordingOperatorWindow.h"

namespace {
const QString MessagePrefix = QStringLiteral("message: ");
const QString ProgressPrefix = QStringLiteral("progress: ");
} // namespace

QStringList RecordingOperatorWindow::messages() const
{
    QStringList result;
    for (const QString &event : events) {
        if (event.startsWith(MessagePrefix))
            result.append(event.mid(MessagePrefix.size()));
    }
    return result;
}

QList<int> RecordingOperatorWindow::progressPositions() const
{
    QList<int> result;
    for (const QString &event : events) {
        if (event.startsWith(ProgressPrefix))
            result.append(event.mid(ProgressPrefix.size()).toInt());
    }
    return result;
}

void RecordingOperatorWindow::choose(const OperatorChoice &choice)
{
    chosenInstallType = choice.installType;
    chosenStateIndex = choice.stateIndex;
    chosenStateText = choice.stateText;
    chosenServerAddress = choice.serverAddress;
}

int RecordingOperatorWindow::installType() const
{
    return chosenInstallType;
}

int RecordingOperatorWindow::stateIndex() const
{
    readsOfChoices++;
    return chosenStateIndex;
}

QString RecordingOperatorWindow::stateText() const
{
    readsOfChoices++;
    return chosenStateText;
}

QString RecordingOperatorWindow::serverAddress() const
{
    readsOfChoices++;
    return chosenServerAddress;
}

void RecordingOperatorWindow::showMessage(const QString &text)
{
    if (onMessage)
        onMessage(text);
    events.append(MessagePrefix + text);
}

void RecordingOperatorWindow::setProgressVisible(bool visible)
{
    progressVisible = visible;
    events.append(visible ? QStringLiteral("bar: shown") : QStringLiteral("bar: hidden"));
}

int RecordingOperatorWindow::progressPosition() const
{
    return m_position;
}

void RecordingOperatorWindow::setProgressPosition(int position)
{
    m_position = position;
    events.append(ProgressPrefix + QString::number(position));
}

void RecordingOperatorWindow::closeWindow()
{
    closed = true;
    events.append(QStringLiteral("close"));
}

void RecordingOperatorWindow::setDefaultCursor()
{
    cursorDepth = 0;
    events.append(QStringLiteral("cursor: default"));
}

void RecordingOperatorWindow::showBusyCursor()
{
    cursorDepth++;
    events.append(QStringLiteral("cursor: busy"));
}

void RecordingOperatorWindow::restoreCursor()
{
    cursorDepth--;
    events.append(QStringLiteral("cursor: restored"));
}

QString RecordingOperatorWindow::executableDirectory() const
{
    return exeDirectory;
}

std::optional<PasswordAnswer> RecordingOperatorWindow::askPassword(const PasswordRequest &request)
{
    passwordRequests.append(request);
    events.append(QStringLiteral("password prompt"));
    if (onPasswordPrompt)
        onPasswordPrompt(request);
    if (passwordAnswers.isEmpty())
        return std::nullopt;
    return passwordAnswers.takeFirst();
}

void RecordingOperatorWindow::processPendingInput()
{
    pendingInputCalls++;
    if (onPendingInput)
        onPendingInput();
}
