/*
 * Stands in for the operator's window: it answers from fields that a test fills in and appends
 * what the code under test does to one event list. Callbacks let a test act in the middle of a
 * message, a password prompt or a pass over pending input. The two toString() overloads print
 * events when a comparison fails.
 */
#include "RecordingOperatorWindow.h"

using namespace Qt::StringLiterals;

QString OperatorEvent::toString() const
{
    switch (kind) {
    case Message:
        return u"message: "_s + text;
    case Progress:
        return u"progress: "_s + QString::number(position);
    case BarShown:
        return u"bar: shown"_s;
    case BarHidden:
        return u"bar: hidden"_s;
    case Closed:
        return u"close"_s;
    case DefaultCursor:
        return u"cursor: default"_s;
    case BusyCursor:
        return u"cursor: busy"_s;
    case CursorRestored:
        return u"cursor: restored"_s;
    case PasswordPrompt:
        return u"password prompt"_s;
    }
    // Reached when kind holds none of the enumerators; without a default case the compiler can
    // warn about a new one left out above.
    return QString();
}

// QCOMPARE releases the text with delete[], hence the copy made by qstrdup().
char *toString(const OperatorEvent &event)
{
    return qstrdup(event.toString().toUtf8().constData());
}

char *toString(const OperatorEvents &events)
{
    QStringList texts;
    for (const OperatorEvent &event : events)
        texts.append(event.toString());
    return qstrdup((u"("_s + texts.join(u", "_s) + u")"_s).toUtf8().constData());
}

QStringList RecordingOperatorWindow::messages() const
{
    QStringList result;
    for (const OperatorEvent &event : events) {
        if (event.kind == OperatorEvent::Message)
            result.append(event.text);
    }
    return result;
}

QList<int> RecordingOperatorWindow::progressPositions() const
{
    QList<int> result;
    for (const OperatorEvent &event : events) {
        if (event.kind == OperatorEvent::Progress)
            result.append(event.position);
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

// The counter is mutable so that this const getter can count. installType() is not counted.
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
    // The callback runs first, so while it runs the event list does not yet hold this message.
    if (onMessage)
        onMessage(text);
    events.append(OperatorEvent::message(text));
}

void RecordingOperatorWindow::setProgressVisible(bool visible)
{
    progressVisible = visible;
    events.append(OperatorEvent{visible ? OperatorEvent::BarShown : OperatorEvent::BarHidden});
}

int RecordingOperatorWindow::progressPosition() const
{
    return m_position;
}

void RecordingOperatorWindow::setProgressPosition(int position)
{
    // Setting the same position twice records two events.
    m_position = position;
    events.append(OperatorEvent::progress(position));
}

void RecordingOperatorWindow::closeWindow()
{
    closed = true;
    events.append(OperatorEvent{OperatorEvent::Closed});
}

void RecordingOperatorWindow::setDefaultCursor()
{
    // Drops all busy cursors at once, whatever the depth: after two showBusyCursor() calls it goes
    // from 2 to 0.
    cursorDepth = 0;
    events.append(OperatorEvent{OperatorEvent::DefaultCursor});
}

void RecordingOperatorWindow::showBusyCursor()
{
    cursorDepth++;
    events.append(OperatorEvent{OperatorEvent::BusyCursor});
}

void RecordingOperatorWindow::restoreCursor()
{
    // There is no floor, so a restore without a busy cursor gives -1 and shows the imbalance to
    // the test.
    cursorDepth--;
    events.append(OperatorEvent{OperatorEvent::CursorRestored});
}

QString RecordingOperatorWindow::executableDirectory() const
{
    return exeDirectory;
}

std::optional<PasswordAnswer> RecordingOperatorWindow::askPassword(const PasswordRequest &request)
{
    // Unlike in showMessage(), request and event are recorded before the callback, which can
    // therefore find both.
    passwordRequests.append(request);
    events.append(OperatorEvent{OperatorEvent::PasswordPrompt});
    if (onPasswordPrompt)
        onPasswordPrompt(request);
    if (passwordAnswers.isEmpty())
        return std::nullopt;
    return passwordAnswers.takeFirst();
}

void RecordingOperatorWindow::processPendingInput()
{
    // Counted before the callback, which sees 1 on the first call. No event is appended.
    pendingInputCalls++;
    if (onPendingInput)
        onPendingInput();
}
