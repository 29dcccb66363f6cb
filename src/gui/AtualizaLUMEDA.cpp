#include "AtualizaLUMEDA.h"

#include "Application.h"
#include "MessageBox.h"
#include "PasswordDialog.h"
#include "ui_AtualizaLUMEDA.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDir>
#include <QProgressBar>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <QStyledItemDelegate>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace {

constexpr QPoint DesignedPosition{192, 114};
constexpr int StateListRowHeight = 13;

// The state list's rows are as high as the form says, whatever the style would make them.
class FixedRowHeight : public QStyledItemDelegate
{
public:
    FixedRowHeight(int height, QObject *parent) : QStyledItemDelegate(parent), m_height(height) {}

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), m_height};
    }

private:
    int m_height;
};

// The bar stays disabled while it is shown, and looks it: greyed. Windows' own progress bars
// do not grey out, and neither the Vista style, which draws the themed control, nor the
// system's palette, whose disabled highlight is the highlight, makes them. Its chunk takes the
// grey of disabled text, drawn by a style that paints from the palette.
void greyWhileDisabled(QProgressBar *bar)
{
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Disabled, QPalette::Highlight,
                     palette.color(QPalette::Disabled, QPalette::WindowText));
    bar->setPalette(palette);
    if (bar->style()->name() == u"windowsvista") {
        QStyle *classic = QStyleFactory::create(u"Windows"_s);
        classic->setParent(bar);
        bar->setStyle(classic);
    }
}

} // namespace

TAtualizacaoLUMEDA::TAtualizacaoLUMEDA(QWidget *parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::TAtualizacaoLUMEDA>()),
      m_installTypes(new QButtonGroup(this))
{
    m_ui->setupUi(this);

    m_installTypes->addButton(m_ui->radioLocal, InstallLocal);
    m_installTypes->addButton(m_ui->radioEstadual, InstallEstadual);
    // Follows the selection however it changes: mouse, keyboard or assistive technology.
    connect(m_installTypes, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked)
            RadioGroup1Click();
    });
    connect(m_ui->Button1, &QPushButton::clicked, this, &TAtualizacaoLUMEDA::Button1Click);
    connect(m_ui->Button2, &QPushButton::clicked, this, &TAtualizacaoLUMEDA::Button2Click);
    greyWhileDisabled(m_ui->bar);
    m_ui->ComboUF->setItemDelegate(new FixedRowHeight(StateListRowHeight, m_ui->ComboUF));
    // The box is narrower than its entries; its list opens wide enough to read them.
    QAbstractItemView *stateList = m_ui->ComboUF->view();
    stateList->setMinimumWidth(stateList->sizeHintForColumn(0) +
                               stateList->verticalScrollBar()->sizeHint().width() +
                               2 * stateList->frameWidth());

    // The form's size is the outer one, frame included; the window is placed where designed.
    create();
    resize(size().shrunkBy(windowHandle()->frameMargins()));
    move(DesignedPosition);
    // The window itself holds the focus, so no control is chosen in advance.
    setFocus();
}

TAtualizacaoLUMEDA::~TAtualizacaoLUMEDA() = default;

int TAtualizacaoLUMEDA::installType() const
{
    return m_installTypes->checkedId();
}

int TAtualizacaoLUMEDA::stateIndex() const
{
    return m_ui->ComboUF->currentIndex();
}

QString TAtualizacaoLUMEDA::stateText() const
{
    return m_ui->ComboUF->currentText();
}

QString TAtualizacaoLUMEDA::serverAddress() const
{
    return m_ui->EdtServidor->text();
}

void TAtualizacaoLUMEDA::showMessage(const QString &text)
{
    MessageBox::plain(this, text);
}

void TAtualizacaoLUMEDA::setProgressVisible(bool visible)
{
    m_ui->bar->setVisible(visible);
}

int TAtualizacaoLUMEDA::progressPosition() const
{
    return m_ui->bar->value();
}

void TAtualizacaoLUMEDA::setProgressPosition(int position)
{
    m_ui->bar->setValue(position);
}

void TAtualizacaoLUMEDA::closeWindow()
{
    const QScopedValueRollback allowed(m_closeFromRun, true);
    close();
}

void TAtualizacaoLUMEDA::setDefaultCursor()
{
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
}

void TAtualizacaoLUMEDA::showBusyCursor()
{
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

void TAtualizacaoLUMEDA::restoreCursor()
{
    QGuiApplication::restoreOverrideCursor();
}

QString TAtualizacaoLUMEDA::executableDirectory() const
{
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath()) + QDir::separator();
}

std::optional<PasswordAnswer> TAtualizacaoLUMEDA::askPassword(const PasswordRequest &request)
{
    PasswordDialog dialog(request, this);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.answer();
}

void TAtualizacaoLUMEDA::processPendingInput()
{
    QCoreApplication::processEvents();
}

void TAtualizacaoLUMEDA::closeEvent(QCloseEvent *event)
{
    // While a run is at work only the run itself may close the window.
    if (m_running && !m_closeFromRun)
        event->ignore();
    else
        event->accept();
}

void TAtualizacaoLUMEDA::performUpdate()
{
    m_updateRun.runUpdate();
}

void TAtualizacaoLUMEDA::RadioGroup1Click()
{
    // Each of the inner controls has its own visibility flag, so all five are switched.
    const bool estadual = installType() != InstallLocal;
    const std::initializer_list<QWidget *> stateControls{
        m_ui->GBEstadual, m_ui->LBLUF, m_ui->ComboUF, m_ui->LBLIP, m_ui->EdtServidor};
    for (QWidget *control : stateControls)
        control->setVisible(estadual);
}

void TAtualizacaoLUMEDA::Button1Click()
{
    close();
}

void TAtualizacaoLUMEDA::Button2Click()
{
    // No second run and no close may act on components still at work.
    setRunning(true);
    const auto unlock = qScopeGuard([this] { setRunning(false); });
    Application::runShowingErrors([this] { performUpdate(); });
}

void TAtualizacaoLUMEDA::setRunning(bool running)
{
    m_running = running;
    m_ui->Button1->setEnabled(!running);
    m_ui->Button2->setEnabled(!running);
}
