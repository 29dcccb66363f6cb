#include "Application.h"

#include "MessageBox.h"
#include "core/Errors.h"

#include <QFont>
#include <QIcon>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// A full stop is added when the last character's code is above that of '.': "Falhou" gets
// one, "Falhou!" and "Falhou." do not.
QString withFullStop(const QString &text)
{
    if (!text.isEmpty() && text.back().unicode() > u'.')
        return text + u'.';
    return text;
}

void showStandardError(const QString &text)
{
    MessageBox::critical(QApplication::activeWindow(), withFullStop(text));
}

} // namespace

void runShowingErrors(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const SilentAbort &) {
    } catch (const LumedaError &error) {
        showStandardError(error.text());
    } catch (const std::exception &error) {
        showStandardError(QString::fromLocal8Bit(error.what()));
    }
}

LumedaApplication::LumedaApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    // The form asks for "MS Sans Serif"; where it is missing a similar sans serif stands in.
    QFont::insertSubstitutions(u"MS Sans Serif"_s,
                               {u"Microsoft Sans Serif"_s, u"Liberation Sans"_s, u"Arial"_s});
    setWindowIcon(QIcon(u":/icons/AtualizadorLUMEDA.png"_s));
}

bool LumedaApplication::notify(QObject *receiver, QEvent *event)
{
    bool handled = false;
    runShowingErrors([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

QString applicationTitleFrom(const QString &executablePath)
{
    const qsizetype separator =
        std::max(executablePath.lastIndexOf(u'/'), executablePath.lastIndexOf(u'\\'));
    QString name = executablePath.mid(separator + 1);
    if (const qsizetype dot = name.indexOf(u'.'); dot >= 0)
        name.truncate(dot);
    return name.left(1) + name.mid(1).toLower();
}

QString applicationTitle()
{
    return applicationTitleFrom(QCoreApplication::applicationFilePath());
}
