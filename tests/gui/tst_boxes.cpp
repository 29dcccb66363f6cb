/*
 * Checks the boxes a user gets to see: the plain one from the window's showMessage, the error box
 * that follows an exception thrown in an event handler, and the title derived from an executable's
 * path. A box holds up the code that raised it, so a test arranges beforehand how it is met,
 * either with a zero timer that clicks its button or with an answerer handed to MessageBox. That
 * callback copies what the test needs while the box is up, and the checks run on the copy
 * afterwards.
 */
#include "AtualizaLUMEDA.h"
#include "GuiTest.h"
#include "MessageBox.h"
#include "archive/ArchiveMessages.h"
#include "archive/ZipDirectory.h"
#include "core/Errors.h"

#include <QAbstractButton>
#include <QScreen>
#include <QTimer>

#include <functional>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

struct ShownBox
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    // Zero buttons and a false modal flag are what remains if no box was ever described, so the
    // checks for one button and a modal box then fail.
    int buttonCount = 0;
    bool modal = false;
    bool plainText = false;
    QPoint centreOffset; // from the screen's centre
};

// Call it while the box is up, since the modal flag compares it with the active modal widget. The
// values are listed in the order of ShownBox's fields.
ShownBox describe(const QMessageBox &box)
{
    return {box.windowTitle(),
            box.text(),
            box.icon(),
            box.standardButtons(),
            int(box.buttons().size()),
            QApplication::activeModalWidget() == &box,
            box.textFormat() == Qt::PlainText,
            box.frameGeometry().center() - box.screen()->availableGeometry().center()};
}

// Raises an error from inside an event handler, as a handler of the window would.
class FailingHandler : public QObject
{
public:
    std::function<void()> fail;

    bool event(QEvent *event) override
    {
        // Other events go to the base class, so fail runs just for the event the test posts. When
        // it throws, the exception leaves event() and has to be caught by whatever delivers
        // events.
        if (event->type() != QEvent::User)
            return QObject::event(event);
        fail();
        return true;
    }
};

} // namespace

Q_DECLARE_METATYPE(std::function<void()>)

class TestBoxes : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs this after each test function and each data row. It drops an answerer whose
    // lambda refers to locals of the test that has just returned.
    void cleanup() { MessageBox::setAnswerer({}); }

    void messageBoxIsPlain()
    {
        TAtualizacaoLUMEDA window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        // Answered by a click on its button, as the operator would.
        ShownBox shown;
        // Queued before showMessage, because the timer can fire only in the event loop that runs
        // while the box is open. The box is described before the click closes it.
        QTimer::singleShot(0, this, [&shown] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            shown = describe(*box);
            QTest::mouseClick(box->buttons().constFirst(), Qt::LeftButton);
        });
        window.showMessage(u"Favor selecionar o tipo de Instalação!"_s);

        QCOMPARE(shown.title, u"test_gui_boxes"_s); // the first letter stays as it is
        QCOMPARE(shown.text, u"Favor selecionar o tipo de Instalação!"_s);
        QCOMPARE(shown.icon, QMessageBox::NoIcon);
        QCOMPARE(shown.buttons, QMessageBox::Ok);
        QCOMPARE(shown.buttonCount, 1);
        QVERIFY(shown.modal);
        QVERIFY(shown.plainText);
        // Centres are rounded to whole pixels, so a small offset is allowed: 1,1 has length 2 and
        // passes, 2,1 has length 3 and fails.
        QVERIFY2(shown.centreOffset.manhattanLength() <= 2,
                 qPrintable(u"%1,%2"_s.arg(shown.centreOffset.x()).arg(shown.centreOffset.y())));
        QVERIFY(window.isVisible());
    }

    // A box that names a long file is no wider than the screen: the name is shortened.
    void longNameFitsTheScreen()
    {
        TAtualizacaoLUMEDA window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QRect box;
        QRect screen;
        MessageBox::setAnswerer([&](QMessageBox &shown) {
            box = shown.frameGeometry();
            screen = shown.screen()->availableGeometry();
        });
        // The path has 15 + 300 + 4 = 319 characters and no blank at which a line could be broken.
        window.showMessage(ArchiveMessages::unusable(
            u"C:\\Atualizacao\\"_s + QString(300, u'a') + u".zip"_s, ZipDirectory()));
        // QRect::contains is false for null rectangles, so the check also fails if the answerer
        // was never called.
        QVERIFY2(screen.contains(box),
                 qPrintable(u"the box at %1,%2 %3 x %4 on a screen of %5 x %6"_s.arg(box.x())
                                .arg(box.y())
                                .arg(box.width())
                                .arg(box.height())
                                .arg(screen.width())
                                .arg(screen.height())));
    }

    // Expected texts follow one rule: a full stop is added when the last character's code is above
    // that of '.'. So "encontrada" ends in 'a' (0x61) and gets one, while "gravar!" ends in '!'
    // (0x21) and stays as it is.
    void standardErrorBox_data()
    {
        QTest::addColumn<std::function<void()>>("fail");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("text");

        const auto error = [](const QString &text) {
            // The text is captured by value, because the function is called in the test itself,
            // long after this lambda's argument is gone.
            return std::function<void()>([text] { throw LumedaError(text); });
        };
        QTest::newRow("ends in !") << error(u"Falha ao gravar!"_s) << true << u"Falha ao gravar!"_s;
        QTest::newRow("ends in a letter")
            << error(u"Tabela não encontrada"_s) << true << u"Tabela não encontrada."_s;
        // With no last character to compare, the text stays empty, but the box is still shown.
        QTest::newRow("empty") << error(QString()) << true << QString();
        // The rule's boundary: '-' (0x2D) is below '.' (0x2E), '/' (0x2F) above it.
        QTest::newRow("ends in a full stop") << error(u"Fim."_s) << true << u"Fim."_s;
        QTest::newRow("ends in -, below '.'") << error(u"Falha -"_s) << true << u"Falha -"_s;
        QTest::newRow("ends in /, above '.'")
            << error(u"Pasta C:/inetpub/"_s) << true << u"Pasta C:/inetpub/."_s;
        QTest::newRow("ends in ?, above '.'") << error(u"Onde?"_s) << true << u"Onde?."_s;
        QTest::newRow("ends in a blank") << error(u"Fim "_s) << true << u"Fim "_s;
        QTest::newRow("database error")
            << std::function<void()>([] { throw DatabaseError(u"SQL Error: lock conflict"_s); })
            << true << u"SQL Error: lock conflict."_s;
        QTest::newRow("standard exception")
            << std::function<void()>([] { throw std::runtime_error("disk full"); }) << true
            << u"disk full."_s;
        // No box is expected here, so the text column is not compared.
        QTest::newRow("silent abort")
            << std::function<void()>([] { throw SilentAbort(); }) << false << QString();
    }

    void standardErrorBox()
    {
        QFETCH(std::function<void()>, fail);
        QFETCH(bool, shown);
        QFETCH(QString, text);

        QList<ShownBox> boxes;
        MessageBox::setAnswerer([&boxes](QMessageBox &box) { boxes.append(describe(box)); });
        FailingHandler handler;
        handler.fail = fail;
        bool loopWentOn = false;
        // The event and the queued call below are taken up in the order they were posted. Once
        // loopWentOn is true the failing event has been delivered, so a count of zero boxes means
        // that none came, and the loop has outlived the exception. Qt owns and deletes the posted
        // event.
        QCoreApplication::postEvent(&handler, new QEvent(QEvent::User));
        QMetaObject::invokeMethod(
            this, [&loopWentOn] { loopWentOn = true; }, Qt::QueuedConnection);

        QTRY_VERIFY(loopWentOn);
        QCOMPARE(boxes.size(), shown ? 1 : 0);
        if (shown) {
            QCOMPARE(boxes[0].title, Application::title());
            QCOMPARE(boxes[0].text, text);
            QCOMPARE(boxes[0].icon, QMessageBox::Critical);
            QCOMPARE(boxes[0].buttons, QMessageBox::Ok);
            QVERIFY(boxes[0].modal);
        }
    }

    // The title is the file name up to its first dot, with all letters after the first in lower
    // case: "/x/Tool.v2.exe" gives "Tool.v2.exe", then "Tool".
    void applicationTitleRule_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("title");

        QTest::newRow("the program")
            << u"/opt/lumeda/AtualizadorLUMEDA"_s << u"Atualizadorlumeda"_s;
        // This row runs on every platform, so a backslash must count as a separator outside
        // Windows too.
        QTest::newRow("Windows path with extension")
            << u"C:\\Atualizacao\\AtualizadorLUMEDA.exe"_s << u"Atualizadorlumeda"_s;
        QTest::newRow("cut at the first dot") << u"/x/Tool.v2.exe"_s << u"Tool"_s;
        // The folder has to go before the cut at the dot; the other way round, "/a" would be left.
        QTest::newRow("dots in the folder only") << u"/a.b/c.d/TOOL"_s << u"Tool"_s;
        QTest::newRow("first letter kept as it is") << u"/x/aBC"_s << u"abc"_s;
        QTest::newRow("accented letters") << u"/x/ÁGUA-ÇÃO.exe"_s << u"Água-ção"_s;
        QTest::newRow("no directory") << u"AtualizadorLUMEDA"_s << u"Atualizadorlumeda"_s;
        QTest::newRow("name starts with a dot") << u"/x/.hidden"_s << QString();
    }

    void applicationTitleRule()
    {
        QFETCH(QString, executable);
        QFETCH(QString, title);
        QCOMPARE(Application::titleFrom(executable), title);
    }
};

LUMEDA_GUI_TEST_MAIN(TestBoxes)
#include "tst_boxes.moc"
