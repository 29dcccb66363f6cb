#include "PasswordDialog.h"

#include "Application.h"
#include "ui_PasswordDialog.h"

#include <QPushButton>

PasswordDialog::PasswordDialog(const PasswordRequest &request, QWidget *parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::PasswordDialog>())
{
    m_ui->setupUi(this);
    setWindowTitle(Application::title());
    m_ui->promptLabel->setText(request.prompt);
    m_ui->rememberCheck->setVisible(request.offerRemember);
    // Qt's own translations are not shipped; the button speaks the prompt's language.
    m_ui->buttons->button(QDialogButtonBox::Cancel)->setText(request.cancelText);
}

PasswordDialog::~PasswordDialog() = default;

PasswordAnswer PasswordDialog::answer() const
{
    return {m_ui->passwordEdit->text(), m_ui->rememberCheck->isChecked()};
}
