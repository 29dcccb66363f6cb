#pragma once

#include "core/OperatorWindow.h"
#include "update/UpdateRun.h"

#include <QWidget>

#include <memory>

class QButtonGroup;

namespace Ui {
class TAtualizacaoLUMEDA;
}

// The main window: the operator's choices, the progress bar and the boxes, over the update
// run that does the work.
class TAtualizacaoLUMEDA : public QWidget, public OperatorWindow
{
    Q_OBJECT

public:
    explicit TAtualizacaoLUMEDA(QWidget *parent = nullptr);
    ~TAtualizacaoLUMEDA() override;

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

protected:
    void closeEvent(QCloseEvent *event) override;

    // The work of one click of "Atualizar", run with the buttons and the close box locked.
    virtual void performUpdate();

private slots:
    void RadioGroup1Click();
    void Button1Click();
    void Button2Click();

private:
    void setRunning(bool running);

    std::unique_ptr<Ui::TAtualizacaoLUMEDA> m_ui;
    QButtonGroup *m_installTypes;
    UpdateRun m_updateRun{*this};
    // Events are handled while a run waits (README, "Threads"): for as long as it is at work
    // both buttons are disabled and only the run itself may close the window.
    bool m_running = false;
    bool m_closeFromRun = false;
};
