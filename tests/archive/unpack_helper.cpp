// Unpacks an archive into a folder through the archive component, for tests that need the
// unpacking in a process of its own: to kill it, to change the folder under it, to run two at
// once. Prints "progress <bytes done> <bytes total>" as it writes and exits with 0 when the
// archive was unpacked completely.
//
// Usage: unpack_helper [options] <archive> <folder>
//   --attended            not Unattended: every box is printed as "box: <text>"
//   --password <text>     the answer to a password prompt
//   --pause-at-prompt <f> at a password prompt, create the file f and wait until it is gone
//   --workers <n>         unpack on n threads
//   --folders             keep the stored folders

#include "archive/ZipExtractor.h"

#include "RecordingOperatorWindow.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption attended(u"attended"_s);
    const QCommandLineOption password(u"password"_s, {}, u"text"_s);
    const QCommandLineOption pause(u"pause-at-prompt"_s, {}, u"file"_s);
    const QCommandLineOption workers(u"workers"_s, {}, u"n"_s);
    const QCommandLineOption folders(u"folders"_s);
    parser.addOptions({attended, password, pause, workers, folders});
    parser.process(application);
    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: unpack_helper [options] <archive> <folder>\n");
        return 2;
    }

    RecordingOperatorWindow window;
    window.onMessage = [](const QString &text) {
        std::printf("box: %s\n", qPrintable(text));
        std::fflush(stdout);
    };
    if (parser.isSet(password))
        window.passwordAnswers = {PasswordAnswer{parser.value(password)}};
    if (parser.isSet(pause)) {
        const QString marker = parser.value(pause);
        window.onPasswordPrompt = [marker](const PasswordRequest &) {
            QFile(marker).open(QIODevice::WriteOnly);
            while (QFile::exists(marker))
                QThread::msleep(5);
        };
    }
    ZipExtractor zip(window);
    zip.setUnattended(!parser.isSet(attended));
    zip.setWorkerCount(parser.value(workers).toInt());
    zip.setExtrOptions(ExtrOption::ExtrOverWrite | ExtrOption::ExtrUpdate |
                       (parser.isSet(folders) ? ExtrOption::ExtrDirNames : ExtrOptionSet()));
    zip.setProgressHandler([](qint64 done, qint64 total) {
        std::printf("progress %lld %lld\n", static_cast<long long>(done),
                    static_cast<long long>(total));
        std::fflush(stdout);
    });
    zip.setZipFileName(arguments.at(0));
    zip.setExtrBaseDir(arguments.at(1));
    return zip.Extract().complete ? 0 : 1;
}
