/*
 * Drives the updater's main window with real mouse, key and accessibility input and checks what
 * the operator sees and can do, before, during and after an update run. ScriptedWindow replaces
 * the update with a script that a test assigns, so the window's own behaviour around a run can be
 * watched. For each test init() shows and activates a fresh window, and cleanup() then removes the
 * message box answerer before destroying it. Tests reach the controls by object name through
 * control(), and those with rows take them from the slot of the same name ending in _data.
 */
#include "AtualizaLUMEDA.h"
#include "GuiTest.h"
#include "MessageBox.h"
#include "archive/ArchiveMessages.h"
#include "core/Errors.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The window with its update run replaced by a script, to watch what the window does around it.
class ScriptedWindow : public TAtualizacaoLUMEDA
{
public:
    // May stay empty: a run then does nothing but count, so a test that sets no script can still
    // press the update button.
    std::function<void()> run;
    int runs = 0;

protected:
    void performUpdate() override
    {
        // Counted before the script is called, so a run that ends in an exception counts too;
        // unlocksAfterAnError() relies on this.
        ++runs;
        if (run)
            run();
    }
};

// The order matters, because tests address entries by index: 0 is AC - 68, 25 is SP - 11, and 27
// is the empty last one, which makes 28 entries.
const QStringList StateList{u"AC - 68"_s, u"AL - 82"_s, u"AM - 92"_s, u"AP - 96"_s, u"BA - 71"_s,
                            u"CE - 85"_s, u"DF - 61"_s, u"ES - 27"_s, u"GO - 62"_s, u"MA - 98"_s,
                            u"MG - 31"_s, u"MS - 67"_s, u"MT - 65"_s, u"PA - 91"_s, u"PB - 83"_s,
                            u"PE - 81"_s, u"PI - 86"_s, u"PR - 41"_s, u"RJ - 21"_s, u"RN - 84"_s,
                            u"RO - 69"_s, u"RR - 95"_s, u"RS - 51"_s, u"SC - 48"_s, u"SE - 79"_s,
                            u"SP - 11"_s, u"TO - 63"_s, QString()};

// The group box and the controls in it. Their hidden flags are checked one by one, because
// isHidden() reports a widget's own flag: hiding the group box alone would leave the flags of its
// children unset.
const QStringList StateControls{u"GBEstadual"_s, u"LBLUF"_s, u"ComboUF"_s, u"LBLIP"_s,
                                u"EdtServidor"_s};

// What the operator reads on a control.
QString caption(const QWidget *widget)
{
    if (auto *box = qobject_cast<const QGroupBox *>(widget))
        return box->title();
    // A label that shows a picture has no text, so Image1 gives an empty string here.
    if (auto *label = qobject_cast<const QLabel *>(widget))
        return label->text();
    if (auto *button = qobject_cast<const QAbstractButton *>(widget))
        return button->text();
    if (auto *edit = qobject_cast<const QLineEdit *>(widget))
        return edit->text();
    // The box is editable, so this is what stands in its field, whether picked from the list or
    // typed.
    if (auto *combo = qobject_cast<const QComboBox *>(widget))
        return combo->currentText();
    // The progress bar ends up here, as none of the casts fits it; its row in
    // controlsAsDesigned_data() expects an empty text.
    return QString();
}

// Selects an install type the way the operator or an assistive technology would.
enum class Selection
{
    Mouse,
    SpaceKey,
    ArrowKeys,
    Programmatic,
    Accessibility,
};

// Makes button the checked one of the pair. The second radio button, other, is used for ArrowKeys
// alone, which need a neighbour to start from.
void select(QRadioButton *button, QRadioButton *other, Selection how)
{
    switch (how) {
    case Selection::Mouse: {
        // The centre of a wide radio button can lie outside its hit area.
        QStyleOptionButton option;
        // Copies the button's rectangle and state into the option, from which the style works out
        // the click area. The click then goes to the centre of that area instead of the centre of
        // the widget.
        option.initFrom(button);
        const QRect hit =
            button->style()->subElementRect(QStyle::SE_RadioButtonClickRect, &option, button);
        QTest::mouseClick(button, Qt::LeftButton, {}, hit.center());
        break;
    }
    case Selection::SpaceKey:
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Space);
        break;
    case Selection::ArrowKeys: // they move the selection on from the selected item
        other->setFocus();
        // Arrow keys need a checked item to move on from. In a fresh window nothing is checked, so
        // Space checks other first; when the selection is switched back later, other is checked
        // already and the key press is left out.
        if (!other->isChecked())
            QTest::keyClick(other, Qt::Key_Space);
        // y grows downwards, so a button below other is reached with Down and one above it with
        // Up.
        QTest::keyClick(other, button->y() > other->y() ? Qt::Key_Down : Qt::Key_Up);
        break;
    case Selection::Programmatic:
        button->setChecked(true);
        break;
    case Selection::Accessibility: {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(button);
        // What a screen reader invokes: the button's default action.
        QAccessibleActionInterface *actions = accessible->actionInterface();
        // The name is taken from the button's own list, so nothing here depends on what the
        // toolkit calls the action.
        actions->doAction(actions->actionNames().constFirst());
        break;
    }
    }
}

} // namespace

// Makes the type usable as a column of test data, which is carried in QVariant. The macro has to
// stand outside the unnamed namespace that holds the enum.
Q_DECLARE_METATYPE(Selection)
Q_DECLARE_METATYPE(PasswordRequest)

class TestWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScriptedWindow> window;

    // Searches the whole tree below the window and gives null when no child has both this name and
    // the type T. Most callers use the result unchecked; controlsAsDesigned() is the test that
    // reports a missing control by name.
    template <typename T = QWidget> T *control(const QString &name) const
    {
        return window->findChild<T *>(name);
    }

private slots:
    void init()
    {
        // Qt Test calls init() before each data row too, so no selection, typed text or script
        // carries over from one row to the next.
        window = std::make_unique<ScriptedWindow>();
        window->show();
        // Focus and keyboard input depend on the window being active; without the wait, a test
        // could start while no widget has the focus.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

    void cleanup()
    {
        // The answerer is set on the class, not on one window, and may refer to local variables of
        // the test that has just ended, so it must not outlive that test.
        MessageBox::setAnswerer({});
        window.reset();
    }

    void controlsAsDesigned_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("geometry"); // a null one where the design leaves it open
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("enabled");

        // "clientArea" is the window's client area, inside the scroll area.
        const auto row = [](const char *name, const char *kind, const char *parent, QRect rect,
                            const QString &text, bool bold, bool shown, bool enabled = true) {
            // The object name doubles as the row name, so a failure names the control. Values must
            // follow the order of the columns: bold, shown and enabled are all bool, so a swap
            // among them would raise no type error.
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(kind)
                                << QString::fromLatin1(parent) << rect << text << bold << shown
                                << enabled;
        };
        // The label is larger than its picture of 300 by 292; pictureAtNaturalSize() checks that
        // the rest shows the window's background.
        row("Image1", "QLabel", "clientArea", {224, 8, 337, 313}, {}, false, true);
        row("GroupBox1", "QGroupBox", "clientArea", {8, 8, 201, 313},
            u"Atualização LUMEDA 3.2.5.0"_s, true, true);
        row("RadioGroup1", "QGroupBox", "GroupBox1", {8, 24, 185, 113}, u"Tipo de Instalação"_s,
            true, true);
        row("radioLocal", "QRadioButton", "RadioGroup1", {}, u"Local"_s, true, true);
        row("radioEstadual", "QRadioButton", "RadioGroup1", {}, u"Estadual"_s, true, true);
        row("GBEstadual", "QGroupBox", "GroupBox1", {8, 152, 185, 153}, u"Configuração Estadual"_s,
            true, false);
        row("LBLUF", "QLabel", "GBEstadual", {16, 34, 17, 13}, u"UF"_s, true, false);
        row("ComboUF", "QComboBox", "GBEstadual", {16, 51, 41, 21}, {}, true, false);
        row("LBLIP", "QLabel", "GBEstadual", {17, 80, 82, 13}, u"IP do Servidor"_s, true, false);
        row("EdtServidor", "QLineEdit", "GBEstadual", {16, 96, 121, 21}, {}, true, false);
        // The one control that starts out disabled; progressBar() checks that it stays so while
        // shown.
        row("bar", "QProgressBar", "clientArea", {24, 344, 337, 25}, {}, false, false, false);
        row("Button1", "QPushButton", "clientArea", {392, 344, 75, 25}, u"Sair"_s, true, true);
        row("Button2", "QPushButton", "clientArea", {480, 344, 75, 25}, u"Atualizar"_s, true, true);
    }

    void controlsAsDesigned()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, parent);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QFETCH(bool, bold);
        QFETCH(bool, shown);
        QFETCH(bool, enabled);

        QWidget *widget = control(name);
        QVERIFY(widget);
        // Compares the exact class name, so a subclass with its own meta-object would fail here,
        // although the casts in caption() would accept it.
        QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), kind);
        QCOMPARE(widget->parentWidget()->objectName(), parent);
        // The radio buttons' rows pass {}, a rectangle of width and height 0, which isNull()
        // recognises; their place is then not compared.
        if (!geometry.isNull())
            QCOMPARE(widget->geometry(), geometry);
        QCOMPARE(caption(widget), text);
        QCOMPARE(widget->font().bold(), bold);
        // This is the family that was asked for, which QFont reports even where the system has no
        // such font. windowAsDesigned() looks at the font really used.
        QCOMPARE(widget->font().family(), u"MS Sans Serif"_s);
        QCOMPARE(widget->font().pointSize(), 8);
        QCOMPARE(!widget->isHidden(), shown); // each control's own flag
        QCOMPARE(widget->isEnabled(), enabled);
    }

    void screenReaderNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("spoken");

        const auto row = [](const char *name, const QString &spoken) {
            QTest::newRow(name) << QString::fromLatin1(name) << spoken;
        };
        // The picture has no text of its own, so its spoken name has to come from somewhere other
        // than the caption.
        row("Image1", u"LUMEDA"_s);
        row("GroupBox1", u"Atualização LUMEDA 3.2.5.0"_s);
        row("RadioGroup1", u"Tipo de Instalação"_s);
        row("radioLocal", u"Local"_s);
        row("radioEstadual", u"Estadual"_s);
        row("GBEstadual", u"Configuração Estadual"_s);
        row("LBLUF", u"UF"_s);
        // ComboUF and EdtServidor show no caption themselves, so they are expected to be announced
        // with the words of LBLUF and LBLIP next to them.
        row("ComboUF", u"UF"_s);
        row("LBLIP", u"IP do Servidor"_s);
        row("EdtServidor", u"IP do Servidor"_s);
        row("Button1", u"Sair"_s);
        row("Button2", u"Atualizar"_s);
    }

    void screenReaderNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, spoken);
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control(name));
        QCOMPARE(accessible->text(QAccessible::Name), spoken);
    }

    void windowAsDesigned()
    {
        QCOMPARE(window->windowTitle(), u"Atualização LUMEDA 3.2.5.0"_s);
        // For a window, pos() includes the frame, just as frameGeometry() does, so 192, 114 and
        // 580 by 420 describe the outer edge with title bar and borders.
        QCOMPARE(window->pos(), QPoint(192, 114));
        QCOMPARE(window->frameGeometry().size(), QSize(580, 420));
        QCOMPARE(window->windowState(), Qt::WindowNoState);
        // A minimum below the design size and an unlimited maximum leave the window free to be
        // resized both ways, which scrollsWhenSmaller() depends on.
        QVERIFY(window->minimumSize().width() < 580 && window->minimumSize().height() < 420);
        QCOMPARE(window->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        QVERIFY(!window->windowIcon().isNull());

        // Where the requested font is missing, one of its substitutes is used.
        const QStringList acceptable{u"MS Sans Serif"_s, u"Microsoft Sans Serif"_s,
                                     u"Liberation Sans"_s, u"Arial"_s};
        QVERIFY2(acceptable.contains(QFontInfo(window->font()).family()),
                 qPrintable(QFontInfo(window->font()).family()));

        // Nothing selected, nothing holding the focus, no default button.
        QCOMPARE(window->installType(), -1);
        // The window itself is the focus widget, not one of its controls; this is where the first
        // Tab in keyboardAlone() starts from.
        QCOMPARE(QApplication::focusWidget(), window.get());
        for (const QString &name : {u"Button1"_s, u"Button2"_s}) {
            QVERIFY(!control<QPushButton>(name)->isDefault());
            QVERIFY(!control<QPushButton>(name)->autoDefault());
        }
    }

    void pictureAtNaturalSize()
    {
        auto *image = control<QLabel>(u"Image1"_s);
        // Images of different formats compare as unequal, so the picture and the grabbed label are
        // both brought to RGB32 before they are compared.
        const QImage picture = image->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(picture.size(), QSize(300, 292));

        const QImage drawn = image->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The picture must be drawn unscaled from the top left corner. The two points below lie
        // outside its 300 by 292: one at x 320, to the right, the other at y 305, underneath.
        QCOMPARE(drawn.copy(0, 0, 300, 292), picture);
        const QColor ground = window->palette().color(QPalette::Window);
        QCOMPARE(drawn.pixelColor(320, 10), ground);
        QCOMPARE(drawn.pixelColor(10, 305), ground);
    }

    void stateList()
    {
        auto *combo = control<QComboBox>(u"ComboUF"_s);
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items.append(combo->itemText(i));
        QCOMPARE(items, StateList);
        // Filling the list must not select its first entry: -1 means that nothing has been chosen
        // yet.
        QCOMPARE(window->stateIndex(), -1);
        QCOMPARE(window->stateText(), QString());
        QCOMPARE(combo->view()->sizeHintForRow(0), 13);

        // The list opens wider than the narrow box, so its entries can be read.
        control<QRadioButton>(u"radioEstadual"_s)->setChecked(true);
        // ComboUF stays hidden until Estadual is chosen, so the selection just made has to come
        // before the list is opened.
        combo->showPopup();
        QTRY_VERIFY(combo->view()->isVisible());
        // sizeHintForColumn(0) is the width the entries ask for, while the box itself is only 41
        // pixels wide.
        QVERIFY(combo->view()->viewport()->width() >= combo->view()->sizeHintForColumn(0));
        combo->hidePopup();

        // The empty last entry can be chosen like the others.
        combo->setCurrentIndex(27);
        // The empty entry and no choice at all both give an empty stateText(); the index tells
        // them apart, 27 against -1.
        QCOMPARE(window->stateIndex(), 27);
        QCOMPARE(window->stateText(), QString());

        // Typed text is the box's text but never becomes an entry.
        combo->setFocus();
        // With the whole text selected, the first typed key replaces whatever the field holds.
        combo->lineEdit()->selectAll();
        QTest::keyClicks(combo, u"XX - 99"_s);
        QTest::keyClick(combo, Qt::Key_Return);
        // By default an editable QComboBox adds typed text to its list on Return. A count still at
        // 28 shows that this is turned off.
        QCOMPARE(combo->count(), 28);
        QCOMPARE(window->stateText(), u"XX - 99"_s);
    }

    void scrollsWhenSmaller_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("horizontal");
        QTest::addColumn<bool>("vertical");

        // The controls reach to x 561 and y 369. So 500 by 500 is too narrow but high enough, and
        // 700 by 300 wide enough but too low.
        QTest::newRow("larger") << QSize(800, 600) << false << false;
        QTest::newRow("narrower") << QSize(500, 500) << true << false;
        QTest::newRow("lower") << QSize(700, 300) << false << true;
        QTest::newRow("smaller") << QSize(300, 200) << true << true;
    }

    void scrollsWhenSmaller()
    {
        QFETCH(QSize, size);
        QFETCH(bool, horizontal);
        QFETCH(bool, vertical);

        window->resize(size);
        // The window system may apply a new size with a delay, so the size is polled until it
        // fits; the events handled next let the scroll area lay out its bars.
        QTRY_COMPARE(window->size(), size);
        QApplication::processEvents();
        auto *area = control<QScrollArea>(u"scrollArea"_s);
        QCOMPARE(area->horizontalScrollBar()->isVisible(), horizontal);
        QCOMPARE(area->verticalScrollBar()->isVisible(), vertical);
        // The position is relative to the client area inside the scroll area, so neither scrolling
        // nor resizing may change it.
        QCOMPARE(control(u"Button2"_s)->pos(), QPoint(480, 344)); // controls stay in place
    }

    void showsStateControlsForEstadual_data()
    {
        QTest::addColumn<Selection>("how");

        // One row for each way of selecting: a window that reacted to mouse clicks alone would
        // miss the keyboard, setChecked() and a screen reader.
        QTest::newRow("mouse") << Selection::Mouse;
        QTest::newRow("space key") << Selection::SpaceKey;
        QTest::newRow("arrow keys") << Selection::ArrowKeys;
        QTest::newRow("programmatic") << Selection::Programmatic;
        QTest::newRow("accessibility") << Selection::Accessibility;
    }

    // Goes from no selection to Estadual, on to Local and back again. installType() follows with
    // 1, 0 and 1, and what was entered for Estadual must survive the time its controls are hidden.
    void showsStateControlsForEstadual()
    {
        QFETCH(Selection, how);
        auto *local = control<QRadioButton>(u"radioLocal"_s);
        auto *estadual = control<QRadioButton>(u"radioEstadual"_s);
        const auto stateControlsShown = [this] {
            // Keeps the order of StateControls, so the index in a failed comparison leads to the
            // control.
            QList<bool> shown;
            for (const QString &name : StateControls)
                shown.append(!control(name)->isHidden());
            return shown;
        };
        // The parentheses matter: they give five equal entries, while braces would be read as a
        // list of two elements.
        const QList<bool> allShown(StateControls.size(), true);
        const QList<bool> allHidden(StateControls.size(), false);

        select(estadual, local, how);
        QCOMPARE(window->installType(), 1);
        QCOMPARE(stateControlsShown(), allShown);

        control<QComboBox>(u"ComboUF"_s)->setCurrentIndex(25);
        control(u"EdtServidor"_s)->setFocus();
        QTest::keyClicks(control(u"EdtServidor"_s), u"10.0.0.7"_s);

        select(local, estadual, how);
        QCOMPARE(window->installType(), 0);
        QCOMPARE(stateControlsShown(), allHidden);
        // Hiding the controls must not clear them: index 25 and the typed address can still be
        // read under Local.
        QCOMPARE(window->stateIndex(), 25);
        QCOMPARE(window->stateText(), u"SP - 11"_s);
        QCOMPARE(window->serverAddress(), u"10.0.0.7"_s);

        select(estadual, local, how);
        QCOMPARE(window->installType(), 1);
        QCOMPARE(stateControlsShown(), allShown);
        QCOMPARE(window->stateText(), u"SP - 11"_s);
        QCOMPARE(window->serverAddress(), u"10.0.0.7"_s);
    }

    void keyboardAlone()
    {
        // From a fresh window the tab order walks the controls; the install types are one stop.
        const auto press = [](Qt::Key key) {
            // The key goes to whatever has the focus now, and the name returned is that of the
            // widget focused afterwards, so repeated calls walk through the window.
            QTest::keyClick(QApplication::focusWidget(), key);
            return QApplication::focusWidget()->objectName();
        };
        QCOMPARE(press(Qt::Key_Tab), u"radioLocal"_s);
        press(Qt::Key_Space);
        QCOMPARE(window->installType(), 0);
        QStringList visited;
        for (int i = 0; i < 3; ++i)
            visited.append(press(Qt::Key_Tab));
        // Under Local the state controls are hidden and skipped. Tab goes from radioLocal over the
        // two push buttons and wraps round to radioLocal, without stopping at radioEstadual.
        QCOMPARE(visited, QStringList({u"Button1"_s, u"Button2"_s, u"radioLocal"_s}));

        QCOMPARE(press(Qt::Key_Down), u"radioEstadual"_s);
        QCOMPARE(window->installType(), 1);
        visited.clear();
        for (int i = 0; i < 5; ++i)
            visited.append(press(Qt::Key_Tab));
        // Down moved both focus and selection, which brought up ComboUF and EdtServidor. The round
        // now takes five stops and ends at radioEstadual, the checked one, instead of radioLocal.
        QCOMPARE(visited, QStringList({u"ComboUF"_s, u"EdtServidor"_s, u"Button1"_s, u"Button2"_s,
                                       u"radioEstadual"_s}));

        // No default button: Return in a field runs nothing; Space on "Atualizar" runs it.
        control(u"EdtServidor"_s)->setFocus();
        press(Qt::Key_Return);
        QCOMPARE(window->runs, 0);
        control(u"Button2"_s)->setFocus();
        press(Qt::Key_Space);
        QCOMPARE(window->runs, 1);
    }

    void closesWhenIdle_data()
    {
        QTest::addColumn<bool>("byButton");

        QTest::newRow("Sair") << true;
        QTest::newRow("close box") << false;
    }

    void closesWhenIdle()
    {
        QFETCH(bool, byButton);
        // Closing through the window handle takes the path of the title bar's close box: the
        // window gets a close event it may refuse, and the result tells whether it closed.
        if (byButton)
            QTest::mouseClick(control(u"Button1"_s), Qt::LeftButton);
        else
            QVERIFY(window->windowHandle()->close());
        QVERIFY(!window->isVisible());
        QCOMPARE(window->runs, 0);
    }

    // The click on Button2 starts a run whose script shows a message, and the answerer acts while
    // that run is still going on. It tries the close box and clicks both buttons; the checks after
    // the run show that none of this closed the window or started a second run.
    void locksButtonsAndCloseDuringRun()
    {
        QList<bool> enabledDuring;
        // Starts as true, and enabledDuring starts empty, so the test fails if the answerer is
        // never called.
        bool closeBoxClosed = true;
        MessageBox::setAnswerer([&](QMessageBox &) {
            enabledDuring = {control(u"Button1"_s)->isEnabled(),
                             control(u"Button2"_s)->isEnabled()};
            closeBoxClosed = window->windowHandle()->close();
            QTest::mouseClick(control(u"Button2"_s), Qt::LeftButton);
            QTest::mouseClick(control(u"Button1"_s), Qt::LeftButton);
        });
        window->run = [this] {
            window->showMessage(u"LUMEDA encontra-se atualizado!"_s);
        };

        QTest::mouseClick(control(u"Button2"_s), Qt::LeftButton);
        QCOMPARE(enabledDuring, QList<bool>({false, false}));
        QVERIFY(!closeBoxClosed);
        QCOMPARE(window->runs, 1);
        QVERIFY(window->isVisible());
        // The lock must end with the run, without any further action by the operator.
        QVERIFY(control(u"Button1"_s)->isEnabled());
        QVERIFY(control(u"Button2"_s)->isEnabled());
    }

    void unlocksAfterAnError()
    {
        QStringList boxes;
        MessageBox::setAnswerer([&](QMessageBox &box) { boxes.append(box.text()); });
        window->run = [] {
            throw DatabaseError(u"SQL Error: Table unknown"_s);
        };

        QTest::mouseClick(control(u"Button2"_s), Qt::LeftButton);
        // The exception has to come out as exactly one message box. The error text has no full
        // stop, the box adds one: "Table unknown" becomes "Table unknown."
        QCOMPARE(boxes, QStringList{u"SQL Error: Table unknown."_s});
        QVERIFY(window->isVisible());
        QVERIFY(control(u"Button1"_s)->isEnabled());
        QVERIFY(control(u"Button2"_s)->isEnabled());

        // Beyond the enabled flag, this shows that a new run really starts after a failed one; the
        // script throws again and runs reaches 2.
        QTest::mouseClick(control(u"Button2"_s), Qt::LeftButton);
        QCOMPARE(window->runs, 2);
    }

    void runMayCloseTheWindow()
    {
        // The script closes the window from inside the run, at a time when
        // locksButtonsAndCloseDuringRun() expects the close box to be refused; closeWindow() must
        // get past that lock.
        window->run = [this] {
            window->closeWindow();
        };
        QTest::mouseClick(control(u"Button2"_s), Qt::LeftButton);
        QVERIFY(!window->isVisible());
    }

    void progressBar()
    {
        auto *bar = control<QProgressBar>(u"bar"_s);
        QCOMPARE(window->progressPosition(), 0);
        window->setProgressVisible(true);
        window->setProgressPosition(42);
        QVERIFY(bar->isVisible());
        QVERIFY(!bar->isEnabled()); // greyed also while shown
        QCOMPARE(bar->value(), 42);
        QCOMPARE(window->progressPosition(), 42);
        // Greyed as drawn, whatever the style: no colour in the part that shows the progress.
        const QImage drawn = bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int coloured = 0;
        // With the value at 42 the filled part covers a little over four tenths of the width. The
        // loop stays inside it and off the left edge: on a bar 337 pixels wide, x runs from 4 to
        // 133 along the middle line.
        for (int x = 4; x < drawn.width() * 4 / 10; ++x) {
            const QColor pixel = drawn.pixelColor(x, drawn.height() / 2);
            // Saturation goes from 0 for pure grey to 255. Values up to 40 pass, so a slightly
            // tinted grey is not taken for colour; the comparison adds 0 or 1.
            coloured += pixel.hsvSaturation() > 40;
        }
        QCOMPARE(coloured, 0);
        window->setProgressVisible(false);
        QVERIFY(bar->isHidden());
    }

    void cursorStack()
    {
        // Two busy cursors and one restore leave one in force, so the calls must nest.
        // setDefaultCursor() then has to drop what is left, which also matters to later tests, as
        // the override cursor belongs to the whole application.
        window->showBusyCursor();
        window->showBusyCursor();
        window->restoreCursor();
        QVERIFY(QGuiApplication::overrideCursor());
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        window->setDefaultCursor();
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    void executableDirectory()
    {
        const QString directory = window->executableDirectory();
        // The separator at the end lets a file name be appended directly, as the last check here
        // does.
        QVERIFY(directory.endsWith(QDir::separator()));
        // Canonical paths have links and redundant parts resolved, so two spellings of one folder
        // compare as equal.
        QCOMPARE(QDir(directory).canonicalPath(),
                 QDir(QCoreApplication::applicationDirPath()).canonicalPath());
        QVERIFY(QFileInfo::exists(directory +
                                  QFileInfo(QCoreApplication::applicationFilePath()).fileName()));
    }

    void processesPendingInput()
    {
        bool delivered = false;
        // A queued call waits in the event queue instead of running at once, so delivered turns
        // true only if processPendingInput() handles events.
        QMetaObject::invokeMethod(
            window.get(), [&delivered] { delivered = true; }, Qt::QueuedConnection);
        window->processPendingInput();
        QVERIFY(delivered);
    }

    // The database's prompt is Portuguese, the archive component's English: each dialog
    // speaks one language, its buttons included.
    void asksPassword_data()
    {
        QTest::addColumn<PasswordRequest>("request");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QStringList>("buttons"); // OK's caption, then Cancel's

        // The values are the prompt, the cancel caption and whether remembering is offered. The
        // first row below reuses the first two with the offer turned off, so OK is tried both with
        // and without it.
        const PasswordRequest database{u"Senha do banco de dados"_s, u"Cancelar"_s, true};
        const QStringList portuguese{u"OK"_s, u"Cancelar"_s};
        const PasswordRequest archive = ArchiveMessages::passwordRequest(u"C:\\x\\LUMEDA.zip"_s);
        const QStringList english{u"OK"_s, u"Cancel"_s};
        QTest::newRow("database, OK")
            << PasswordRequest{database.prompt, database.cancelText, false} << true << portuguese;
        QTest::newRow("database, OK, remembered") << database << true << portuguese;
        QTest::newRow("database, Cancelar") << database << false << portuguese;
        QTest::newRow("archive, OK") << archive << true << english;
        QTest::newRow("archive, Cancel") << archive << false << english;
    }

    void asksPassword()
    {
        QFETCH(PasswordRequest, request);
        QFETCH(bool, confirm);
        QFETCH(QStringList, buttons);
        const QString typed = u"s3;cr?et"_s;

        QString title, prompt, copied;
        QStringList captions;
        QLineEdit::EchoMode echo = QLineEdit::Normal;
        // Starts as the opposite of what is expected, as echo does, so the comparisons fail if the
        // dialog is never read.
        bool rememberShown = !request.offerRemember;
        // askPassword() returns only once the dialog is answered, so the code that answers it is
        // queued beforehand and runs from the dialog's own event loop.
        QTimer::singleShot(0, this, [&] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            title = dialog->windowTitle();
            prompt = dialog->findChild<QLabel *>(u"promptLabel"_s)->text();
            auto *edit = dialog->findChild<QLineEdit *>(u"passwordEdit"_s);
            echo = edit->echoMode();
            auto *remember = dialog->findChild<QCheckBox *>(u"rememberCheck"_s);
            rememberShown = remember->isVisible();
            QTest::keyClicks(edit, typed);
            // The shortcut is sent to the password field, yet what must reach the clipboard is the
            // text of the whole dialog.
            QTest::keySequence(edit, QKeySequence::Copy);
            copied = QGuiApplication::clipboard()->text();
            if (request.offerRemember)
                remember->setChecked(true);
            auto *box = dialog->findChild<QDialogButtonBox *>();
            for (const auto which : {QDialogButtonBox::Ok, QDialogButtonBox::Cancel})
                captions.append(box->button(which)->text());
            // Comes last because it ends the dialog; captions, echo mode and clipboard have to be
            // read before it.
            QTest::mouseClick(
                box->button(confirm ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel),
                Qt::LeftButton);
        });

        const auto answer = window->askPassword(request);
        QCOMPARE(title, Application::title());
        QCOMPARE(prompt, request.prompt);
        QCOMPARE(captions, buttons);
        // What a message box on Windows copies: title, text and buttons; not the password.
        const QString line = u"---------------------------\n"_s;
        // Three spaces follow each button, the last one included: OK and Cancelar give "OK
        // Cancelar   ". Lines of dashes enclose the title, the prompt and the buttons.
        QCOMPARE(copied, line + Application::title() + u'\n' + line + prompt + u'\n' + line +
                             buttons.join(u"   "_s) + u"   \n"_s + line);
        QCOMPARE(echo, QLineEdit::Password);
        QCOMPARE(rememberShown, request.offerRemember);
        // Cancelling gives no answer at all, which differs from an answer with an empty password.
        QCOMPARE(answer.has_value(), confirm);
        if (confirm) {
            QCOMPARE(answer->password, typed);
            // The box was ticked only where it was offered; without the offer, remember must come
            // back as false.
            QCOMPARE(answer->remember, request.offerRemember);
        }
    }
};

LUMEDA_GUI_TEST_MAIN(TestWindow)
#include "tst_window.moc"
