#pragma once

#include "core/OperatorWindow.h"

#include <QDialog>

#include <memory>

namespace Ui {
class PasswordDialog;
}

// Asks for a password with masked input, titled like every box of the tool.
class PasswordDialog : public QDialog
{
    Q_OBJECT

public:
    PasswordDialog(const PasswordRequest &request, QWidget *parent);
    ~PasswordDialog() override;

    PasswordAnswer answer() const;

private:
    std::unique_ptr<Ui::PasswordDialog> m_ui;
};
