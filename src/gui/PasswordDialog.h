#pragma once

#include "core/OperatorWindow.h"

#include <QDialog>

#include <memory>

namespace Ui {
class PasswordDialog;
}

// Asks for a password with masked input, titled like every box of the tool. Ctrl+C copies
// its title, prompt and buttons, as it copies a message box's on Windows.
class PasswordDialog : public QDialog
{
    Q_OBJECT

public:
    PasswordDialog(const PasswordRequest &request, QWidget *parent);
    ~PasswordDialog() override;

    PasswordAnswer answer() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void copyPrompt() const;

    std::unique_ptr<Ui::PasswordDialog> m_ui;
};
