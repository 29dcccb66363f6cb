/*
 * Both public functions end in execBox, which builds a box on the stack and blocks in its event
 * loop until it closes, consulting the stored answerer each time.
 */
#include "MessageBox.h"

#include "Application.h"

#include <QScreen>
#include <QShowEvent>
#include <QTimer>

namespace {

MessageBox::Answerer &answerer()
{
    static MessageBox::Answerer instance;
    return instance;
}

// Centred on the screen rather than over its parent, which it still stays in front of.
class CentredBox : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent *event) override
    {
        QMessageBox::showEvent(event); // gives the box its final size
        // The window system sends spontaneous show events, as on restoring a minimised window;
        // centring again would undo a move by the operator.
        if (event->spontaneous())
            return;
        QRect frame = frameGeometry();
        frame.moveCenter(screen()->availableGeometry().center());
        move(frame.topLeft());
    }
};

void execBox(QWidget *parent, QMessageBox::Icon icon, const QString &text)
{
    CentredBox box(icon, Application::title(), text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    if (answerer()) {
        // Queued before exec(), the call runs only once that loop turns, with the box already
        // shown.
        QTimer::singleShot(0, &box, [&box] {
            answerer()(box);
            // An answerer that closed the box itself keeps its own result.
            if (box.isVisible())
                box.done(QMessageBox::Ok);
        });
    }
    box.exec();
}

} // namespace

void MessageBox::plain(QWidget *parent, const QString &text)
{
    execBox(parent, QMessageBox::NoIcon, text);
}

void MessageBox::critical(QWidget *parent, const QString &text)
{
    execBox(parent, QMessageBox::Critical, text);
}

void MessageBox::setAnswerer(Answerer answerer)
{
    ::answerer() = std::move(answerer);
}
