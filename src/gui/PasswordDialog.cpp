#include "PasswordDialog.h"

#include "Application.h"
#include "ui_PasswordDialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>

using namespace Qt::StringLiterals;

PasswordDialog::PasswordDialog(const PasswordRequest &request, QWidget *parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::PasswordDialog>())
{
    m_ui->setupUi(this);
    setWindowTitle(Application::title());
    m_ui->promptLabel->setText(request.prompt);
    m_ui->rememberCheck->setVisible(request.offerRemember);
    // Qt's own translations are not shipped; the button speaks the prompt's language.
    m_ui->buttons->button(QDialogButtonBox::Cancel)->setText(request.cancelText);
    // The password field would take Ctrl+C for itself, and copy nothing.
    m_ui->passwordEdit->installEventFilter(this);
}

bool PasswordDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy)) {
        copyPrompt();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void PasswordDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy))
        copyPrompt();
    else
        QDialog::keyPressEvent(event);
}

// Title, prompt and buttons, as a message box on Windows copies itself; never the password.
void PasswordDialog::copyPrompt() const
{
    const QString separator = u"---------------------------\n"_s;
    QString text = separator + windowTitle() + u'\n' + separator + m_ui->promptLabel->text() +
                   u'\n' + separator;
    for (const QAbstractButton *button : m_ui->buttons->buttons())
        text += button->text() + u"   "_s;
    QGuiApplication::clipboard()->setText(text + u'\n' + separator);
}

PasswordDialog::~PasswordDialog() = default;

PasswordAnswer PasswordDialog::answer() const
{
    return {m_ui->passwordEdit->text(), m_ui->rememberCheck->isChecked()};
}
