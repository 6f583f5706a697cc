// Opening a file or folder from outside the window: the path named on the
// command line and a path dropped on the window, on Qt's offscreen platform;
// and the program's own options, run as a process without a display.
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>
#include <memory>
#include <sys/stat.h>

#include "quarnel/version.h"
#include "form/OpenPath.h"
#include "form/Unit1.h"
#include "controls/Volumes.h"
#include "bitmap/TBitmap.h"
#include "window/FormFixture.h"
#include "window/PictureFiles.h"
#include "window/WindowTestMain.h"

namespace {

// A 24-bit picture of width x 2 in one colour.
void writePicture(const QString& path, int width) {
    const TBitmap bitmap = makeBitmap(width, 2, [](int x, int) {
        return Pixel{std::uint8_t(40 + 3 * x), std::uint8_t(41 + 3 * x), std::uint8_t(42 + 3 * x)};
    });
    QVERIFY(savePicture(bitmap, path));
}

}  // namespace

class OpenTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    FormFixture fixture_;
    std::unique_ptr<TFormMain>& form_ = fixture_.form;
    RecordingDialogs*& dialogs_ = fixture_.dialogs;
    std::unique_ptr<QSignalSpy> changes_;  // FileListBox1's changed()

    QString path(const QString& name) const { return QDir::cleanPath(dir_.filePath(name)); }

    QString selected() const {
        const auto items = form_->FileListBox1->selectedItems();
        return items.isEmpty() ? QString() : items.first()->text();
    }

    // The window as it starts: the browser at the test folder, nothing
    // loaded, the file list read once.
    void verifyStartState() {
        QCOMPARE(form_->windowTitle(), QStringLiteral("Quarnel"));
        QCOMPARE(form_->StatusBar1Text->text(), QStringLiteral("Thanks to Halvorik"));
        QCOMPARE(form_->Mode, int(mdNone));
        QCOMPARE(form_->DirectoryListBox1->Directory(), dir_.path());
        QCOMPARE(form_->FileListBox1->Directory(), dir_.path());
        QCOMPARE(selected(), QString());
        QVERIFY(!form_->Image1->Picture.HasGraphic());
        QCOMPARE(changes_->count(), 1);
    }

    // The browser in `folder` with `name` selected and loaded (caption,
    // status, Mode, picture of `width`), or with nothing selected and the
    // start's caption, status and Mode when `name` is empty.
    void verifyOpened(const QString& folder, const QString& name, int width) {
        QVERIFY2(dialogs_->errors.isEmpty(), qPrintable(dialogs_->errors.join('|')));
        QCOMPARE(form_->DirectoryListBox1->Directory(), folder);
        QCOMPARE(form_->FileListBox1->Directory(), folder);
        QCOMPARE(form_->DriveComboBox1->Drive(), volumeRootOf(folder, mountedVolumeRoots()));
        QCOMPARE(selected(), name);
        if (name.isEmpty()) {
            QCOMPARE(form_->windowTitle(), QStringLiteral("Quarnel"));
            QCOMPARE(form_->StatusBar1Text->text(), QStringLiteral("Thanks to Halvorik"));
            QCOMPARE(form_->Mode, int(mdNone));
            QVERIFY(!form_->Image1->Picture.HasGraphic());
            return;
        }
        QCOMPARE(form_->windowTitle(), "Thanks to Halvorik " + folder + "/" + name);
        QCOMPARE(form_->StatusBar1Text->text(), QStringLiteral("gray"));
        QCOMPARE(form_->Mode, int(mdGray));
        QVERIFY(form_->Button2->isEnabled());
        QCOMPARE(form_->Image1->Picture.Graphic()->Width(), width);
        QCOMPARE(form_->Image2->Picture.Graphic()->Width(), width);
        // Selected as a click selects: the keyboard goes on from there.
        QVERIFY(form_->FileListBox1->hasFocus());
        QCOMPARE(form_->FileListBox1->currentItem()->text(), name);
    }

    // Sends a drag carrying `urls` over the window and drops it there; true
    // when the window took the drag on entering.
    bool dropOnWindow(const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        const QPointF at = form_->rect().center();
        const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(at.toPoint(), offered, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form_.get(), &enter);
        if (!enter.isAccepted()) return false;
        // Copy, never move: the file stays where it came from.
        [&] { QCOMPARE(enter.dropAction(), Qt::CopyAction); }();
        QDropEvent drop(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form_.get(), &drop);
        QCoreApplication::processEvents();
        return true;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        writePicture(path("colour.bmp"), 6);
        writePicture(path("UPPER.BMP"), 5);
        writePicture(path(".hidden.bmp"), 4);
        QVERIFY(QDir(dir_.path()).mkpath("sub/deeper"));
        QVERIFY(QDir(dir_.path()).mkpath("with space"));
        writePicture(path("sub/inner.bmp"), 3);
        writePicture(path("sub/.secret.bmp"), 3);
        writePicture(path("with space/é.bmp"), 2);
        QFile notes(path("notes.txt"));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        QFile pictureWithOtherName(path("photo.bmp.txt"));
        QVERIFY(pictureWithOtherName.open(QIODevice::WriteOnly));
        QVERIFY(QFile::link(path("sub/inner.bmp"), path("link.bmp")));
        QVERIFY(QFile::link(path("sub"), path("linkdir")));
        QVERIFY(QFile::link(path("nowhere.bmp"), path("dangling.bmp")));
        QCOMPARE(::mkfifo(QFile::encodeName(path("pipe.bmp")).constData(), 0600), 0);
    }

    // The window starts as without a path (the start the tests below begin
    // from); the path is opened afterwards, as the program does.
    void init() {
        QVERIFY(QDir::setCurrent(dir_.path()));
        fixture_.create();
        changes_ = std::make_unique<QSignalSpy>(form_->FileListBox1, &TFileListBox::changed);
        QVERIFY(fixture_.show());
    }

    void cleanup() {
        changes_.reset();
        fixture_.stop();
    }

    void openArgument_data() {
        QTest::addColumn<QString>("argument");  // relative to the test folder, the current directory
        QTest::addColumn<QString>("folder");    // where the browser ends up, relative to the test folder
        QTest::addColumn<QString>("name");      // the entry selected, empty for none
        QTest::addColumn<int>("width");         // of the picture loaded
        QTest::addColumn<int>("changes");       // the file list's change events after the start's one
        QTest::newRow("file in another folder") << "sub/inner.bmp" << "sub" << "inner.bmp" << 3 << 2;
        QTest::newRow("file in the current folder") << "colour.bmp" << "" << "colour.bmp" << 6 << 1;
        QTest::newRow("upper-case extension") << "UPPER.BMP" << "" << "UPPER.BMP" << 5 << 1;
        QTest::newRow("non-ASCII name, blank in folder") << "with space/é.bmp" << "with space" << "é.bmp" << 2 << 2;
        QTest::newRow("dot-dot parts") << "sub/deeper/../../colour.bmp" << "" << "colour.bmp" << 6 << 1;
        QTest::newRow("link to a file, kept as named") << "link.bmp" << "" << "link.bmp" << 3 << 1;
        QTest::newRow("folder") << "sub" << "sub" << "" << 0 << 1;
        QTest::newRow("folder with a final slash") << "sub/" << "sub" << "" << 0 << 1;
        QTest::newRow("link to a folder, kept as named") << "linkdir" << "linkdir" << "" << 0 << 1;
        QTest::newRow("the current folder") << "." << "" << "" << 0 << 0;
    }
    void openArgument() {
        QFETCH(QString, argument);
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(int, width);
        QFETCH(int, changes);
        verifyStartState();
        // Relative arguments resolve against the current directory at the
        // time they are read, before the window reads any other.
        openPathWhenIdle(*form_, pathFromArgument(argument));
        QCoreApplication::processEvents();
        verifyOpened(path(folder), name, width);
        QCOMPARE(changes_->count(), 1 + changes);
    }

    // A file in the folder already shown that came after the list was read.
    void fileNewerThanTheList() {
        writePicture(path("late.bmp"), 7);
        openPathWhenIdle(*form_, path("late.bmp"));
        QCoreApplication::processEvents();
        verifyOpened(dir_.path(), "late.bmp", 7);
        QVERIFY(QFile::remove(path("late.bmp")));
    }

    void refusedPath_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing") << "missing.bmp";
        QTest::newRow("missing folder") << "missing/colour.bmp";
        QTest::newRow("not .bmp") << "notes.txt";
        QTest::newRow(".bmp then another extension") << "photo.bmp.txt";
        QTest::newRow("hidden") << ".hidden.bmp";
        QTest::newRow("hidden, in another folder") << "sub/.secret.bmp";
        QTest::newRow("link to nothing") << "dangling.bmp";
        QTest::newRow("not a regular file") << "pipe.bmp";
    }
    void refusedPath() {
        QFETCH(QString, name);
        openPathWhenIdle(*form_, pathFromArgument(name));
        QCoreApplication::processEvents();
        // The error box, through the application frame, in the words of a
        // file that cannot be opened; the start is left as it was.
        QCOMPARE(dialogs_->errors, QStringList{"Cannot open file " + path(name) + "."});
        verifyStartState();
    }

    // A refused path after a load leaves what was loaded.
    void refusedPathKeepsTheLoadedFile() {
        openPathWhenIdle(*form_, path("sub/inner.bmp"));
        QCoreApplication::processEvents();
        openPathWhenIdle(*form_, path("notes.txt"));
        QCoreApplication::processEvents();
        QCOMPARE(dialogs_->errors, QStringList{"Cannot open file " + path("notes.txt") + "."});
        dialogs_->errors.clear();
        verifyOpened(path("sub"), "inner.bmp", 3);
    }

    void drop_data() {
        QTest::addColumn<QStringList>("dropped");  // relative to the test folder; "http:" a remote URL
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        QTest::newRow("file") << QStringList{"sub/inner.bmp"} << true << "sub" << "inner.bmp" << "";
        QTest::newRow("folder") << QStringList{"sub"} << true << "sub" << "" << "";
        QTest::newRow("hidden file: taken, then refused") << QStringList{".hidden.bmp"} << true << "" << ""
                                                          << "Cannot open file %1.";
        QTest::newRow("not .bmp: taken, then refused") << QStringList{"notes.txt"} << true << "" << ""
                                                       << "Cannot open file %1.";
        QTest::newRow("missing: taken, then refused") << QStringList{"missing.bmp"} << true << "" << ""
                                                      << "Cannot open file %1.";
        QTest::newRow("two files") << QStringList{"colour.bmp", "UPPER.BMP"} << false << "" << "" << "";
        QTest::newRow("remote") << QStringList{"http:"} << false << "" << "" << "";
    }
    void drop() {
        QFETCH(QStringList, dropped);
        QFETCH(bool, taken);
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(QString, error);
        QList<QUrl> urls;
        for (const QString& item : dropped)
            urls << (item == "http:" ? QUrl("http://example.invalid/a.bmp") : QUrl::fromLocalFile(path(item)));
        QCOMPARE(dropOnWindow(urls), taken);
        if (!error.isEmpty()) {
            QCOMPARE(dialogs_->errors, QStringList{error.arg(path(dropped.first()))});
            verifyStartState();
        } else if (taken) {
            verifyOpened(path(folder), name, 3);
        } else {
            verifyStartState();
        }
    }

    // A drop anywhere on the window reaches the form: no control takes
    // drops of its own (a line edit would take the dropped path as text).
    void noControlTakesDrops() {
        QVERIFY(form_->acceptDrops());
        for (const QWidget* child : form_->findChildren<QWidget*>())
            QVERIFY2(!child->acceptDrops(), qPrintable(child->objectName() + " " + child->metaObject()->className()));
    }

    // --help and --version answer without a display; a wrong command line
    // is told on standard error with status 2. Qt's own options are Qt's.
    void commandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("display");  // run on the offscreen platform
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");   // the start of standard output
        QTest::addColumn<QString>("err");   // the start of standard error
        QTest::newRow("--help") << QStringList{"--help"} << false << 0 << "Usage: quarnel [OPTIONS] [FILE | FOLDER]\n" << "";
        QTest::newRow("-h after a Qt option") << QStringList{"-style", "fusion", "-h"} << false << 0 << "Usage: quarnel" << "";
        QTest::newRow("--version") << QStringList{"--version"} << false << 0 << "quarnel " QUARNEL_VERSION "\n" << "";
        QTest::newRow("-V") << QStringList{"-V"} << false << 0 << "quarnel " QUARNEL_VERSION "\n" << "";
        QTest::newRow("unknown option") << QStringList{"--bogus"} << true << 2 << "" << "quarnel: Unknown option 'bogus'.";
        QTest::newRow("two paths beside Qt's options")
            << QStringList{"-platform", "offscreen", "-style", "fusion", "a.bmp", "b.bmp"} << true << 2 << ""
            << "quarnel: one FILE or FOLDER at most, not 2";
    }
    void commandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, display);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        if (display) environment.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(QUARNEL_PROGRAM), arguments);
        QVERIFY(program.waitForFinished(20000));
        const QString said = QString::fromLocal8Bit(program.readAllStandardOutput());
        const QString complained = QString::fromLocal8Bit(program.readAllStandardError());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QVERIFY2(program.exitCode() == status, qPrintable(complained));
        QVERIFY2(out.isEmpty() ? said.isEmpty() : said.startsWith(out), qPrintable(said));
        if (err.isEmpty())
            QVERIFY2(complained.isEmpty(), qPrintable(complained));
        else
            QVERIFY2(complained.contains(err), qPrintable(complained));
    }
};

int main(int argc, char* argv[]) {
    std::vector<std::unique_ptr<QObject>> tests;
    tests.push_back(std::make_unique<OpenTest>());
    return runWindowTests(argc, argv, tests);
}

#include "test_open.moc"
