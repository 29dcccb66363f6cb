#pragma once

#include "core/OperatorWindow.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// What the operator chose before clicking "Atualizar".
struct OperatorChoice
{
    int installType = OperatorWindow::NoInstallType;
    int stateIndex = -1;
    QString stateText{};
    QString serverAddress{};
};

// One operation of the window, as recorded: its kind, with the text of a message box or the
// position the bar was set to.
struct OperatorEvent
{
    enum Kind
    {
        Message,
        Progress,
        BarShown,
        BarHidden,
        Closed,
        DefaultCursor,
        BusyCursor,
        CursorRestored,
        PasswordPrompt,
    };

    Kind kind;
    QString text{};   // of a Message
    int position = 0; // of a Progress

    static OperatorEvent message(const QString &text) { return {Message, text}; }
    static OperatorEvent progress(int position) { return {Progress, {}, position}; }

    bool operator==(const OperatorEvent &) const = default;
    // "message: <text>", "progress: 40", "bar: shown", "bar: hidden", "close",
    // "cursor: default", "cursor: busy", "cursor: restored", "password prompt".
    QString toString() const;
};
using OperatorEvents = QList<OperatorEvent>;
// For QCOMPARE.
char *toString(const OperatorEvent &event);
char *toString(const OperatorEvents &events);

// An operator window that records every operation in order and answers from a script.
class RecordingOperatorWindow : public OperatorWindow
{
public:
    // The operator's choices, as the test sets them.
    int chosenInstallType = NoInstallType;
    int chosenStateIndex = -1;
    QString chosenStateText;
    QString chosenServerAddress;
    QString exeDirectory;

    void choose(const OperatorChoice &choice);

    // Answers for password prompts, used in order; std::nullopt answers "cancel".
    // When the list runs out, prompts are cancelled.
    QList<std::optional<PasswordAnswer>> passwordAnswers;
    QList<PasswordRequest> passwordRequests;
    // Called while a prompt is up, before it is answered.
    std::function<void(const PasswordRequest &)> onPasswordPrompt;

    // Called for every message box shown, before it is recorded as dismissed.
    std::function<void(const QString &)> onMessage;
    // Called every time the window is asked to handle its pending input, that is while an
    // archive is being unpacked: what an operator or the world does meanwhile.
    std::function<void()> onPendingInput;

    OperatorEvents events;
    mutable int readsOfChoices = 0; // how often the state list or server address was read
    int cursorDepth = 0;            // busy cursors not yet restored
    bool progressVisible = false;
    bool closed = false;
    int pendingInputCalls = 0;

    QStringList messages() const; // the texts of the message boxes, in order
    QList<int> progressPositions() const;

    int installType() const override;
    int stateIndex() const override;
    QString stateText() const override;
    QString serverAddress() const override;
    void showMessage(const QString &text) override;
    void setProgressVisible(bool visible) override;
    int progressPosition() const override;
    void setProgressPosition(int position) override;
    void closeWindow() override;
    void setDefaultCursor() override;
    void showBusyCursor() override;
    void restoreCursor() override;
    QString executableDirectory() const override;
    std::optional<PasswordAnswer> askPassword(const PasswordRequest &request) override;
    void processPendingInput() override;

private:
    int m_position = 0;
};

Q_DECLARE_METATYPE(OperatorChoice)
Q_DECLARE_METATYPE(OperatorEvent)
