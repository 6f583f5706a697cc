// Browsing: the file list, the directory list and the drive box, and
// loading the selected picture with its gray version.
// The main window driven through its controls, as a user would drive it, on
// Qt's offscreen platform (a 1280 x 1024 screen, see CMakeLists.txt).
#include <QFile>

#include "WindowTest.h"
#include "controls/TDirectoryListBox.h"
#include "controls/Volumes.h"

// Each slot drives the window fixture from WindowTest through its controls, and the `_data` slots
// feed rows to the slot of the same name, which runs once per row.
class BrowsingTest : public WindowTest {
    Q_OBJECT

private slots:
    // Each row gives a file name and the width the loaded picture must have. Both readable names
    // hold the 6-pixel-wide colour picture, while the zero-byte file loads as an empty bitmap
    // rather than failing.
    void loadFromFileList_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("width");
        QTest::newRow("colour") << "colour.bmp" << 6;
        // This row expects an upper-case `.BMP` name to load just like a lower-case one.
        QTest::newRow("upper-case name") << "UPPER.BMP" << 6;
        QTest::newRow("zero-byte file") << "empty.bmp" << 0;
    }
    void loadFromFileList() {
        QFETCH(QString, name);
        QFETCH(int, width);
        clickFile(name);
        // Two changes: one counted at start-up and one from this selection, following the
        // breakdown given in selectionThatLoadsNothing.
        QCOMPARE(changes_->count(), 2);
        QVERIFY(dialogs_->errors.isEmpty());
        QCOMPARE(form_->windowTitle(), "Thanks to Halvorik " + path(name));
        QCOMPARE(statusText(), QStringLiteral("gray"));
        QCOMPARE(form_->Mode, int(mdGray));
        QVERIFY(form_->Button1->isEnabled());
        QVERIFY(form_->Button2->isEnabled());
        const TBitmap* source = shown(form_->Image1);
        const TBitmap* gray = shown(form_->Image2);
        QVERIFY(source && gray);
        QCOMPARE(source->Width(), width);
        // An empty picture has no pixels to compare, so the check stops once both images are known
        // to be empty.
        if (width == 0) {
            QVERIFY(source->Empty() && gray->Empty());
            return;
        }
        QCOMPARE(differences(*source, colourPicture()), QString());
        QCOMPARE(differences(*gray, grayOf(colourPicture())), QString());
        // Shown at 1:1 straight from the bitmap's own rows.
        QCOMPARE(form_->Image1->size(), QSize(6, 5));
        // Comparing the pointers shows that the displayed image reads the gray bitmap's own memory
        // rather than a converted copy.
        QCOMPARE(form_->Image2->displayedImage().constBits(), gray->Bits());
    }

    // Both names fail the extension test: one has no `.bmp` at all, and the other has `.bmp` only
    // as an inner part.
    void selectionThatLoadsNothing_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("no extension .bmp") << "notes.txt";
        QTest::newRow("two extensions") << "photo.bmp.txt";
    }
    void selectionThatLoadsNothing() {
        QFETCH(QString, name);
        // The default mask would hide these names, so `*` lists every file and lets them be
        // clicked. This mask change counts as a change of its own.
        form_->FileListBox1->setMask("*");
        clickFile(name);
        QCOMPARE(changes_->count(), 3);  // start-up, new mask, selection
        QCOMPARE(form_->windowTitle(), QStringLiteral("Quarnel"));
        QCOMPARE(form_->Mode, int(mdNone));
        QCOMPARE(statusText(), QStringLiteral("Thanks to Halvorik"));
        QVERIFY(!form_->Image1->Picture.HasGraphic());
        QVERIFY(!form_->Button1->isEnabled());
        QVERIFY(dialogs_->errors.isEmpty());
    }

    void failedLoadChangesNothing_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        QTest::newRow("not a bitmap") << "notbitmap.bmp" << "Bitmap image is not valid.";
        QTest::newRow("cut short") << "short.bmp" << "Stream read error.";
        // `%1` stands for the full path of the file, which is filled in when the expected message
        // is compared.
        QTest::newRow("gone since listed") << "gone.bmp" << "Cannot open file %1.";
    }
    void failedLoadChangesNothing() {
        QFETCH(QString, name);
        QFETCH(QString, error);
        // The gone row needs an entry that is listed but missing on disk. The file is written, the
        // list is re-read so it shows the file, and then the file is deleted before it is clicked.
        if (name == "gone.bmp") {
            QVERIFY(savePicture(colourPicture(), path(name)));
            form_->FileListBox1->Update();
            QVERIFY(QFile::remove(path(name)));
        }
        // This sets up a known earlier state: the colour picture is loaded and then switched to
        // binary, the mode the failed load must leave untouched.
        clickFile("colour.bmp");
        clickButton(form_->Button2);
        // Keeping the pointers lets the test check that the very same bitmap objects are still
        // shown after the failure, not just equal pictures.
        const TBitmap* source = shown(form_->Image1);
        const TBitmap* result = shown(form_->Image2);
        const QString caption = form_->windowTitle();

        clickFile(name);
        // Exactly one error dialog is expected. Only a message with `%1` gets the file's path put
        // in.
        QCOMPARE(dialogs_->errors, QStringList{error.contains("%1") ? error.arg(path(name)) : error});
        QCOMPARE(form_->windowTitle(), caption);
        QCOMPARE(form_->Mode, int(mdBinary));
        QCOMPARE(statusText(), QStringLiteral("binary"));
        QCOMPARE(shown(form_->Image1), source);
        QCOMPARE(shown(form_->Image2), result);
        QCOMPARE(differences(*source, colourPicture()), QString());
        QVERIFY(form_->Button2->isEnabled());
        // The window goes on working: the slider still re-runs binary.
        moveSlider(10);
        QCOMPARE(differences(*shown(form_->Image2), binaryOf(colourPicture(), 10)), QString());
    }

    void fileListChangeEvents() {
        clickFile("colour.bmp");
        QCOMPARE(changes_->count(), 2);
        clickFile("colour.bmp");  // the same entry again: silent
        QCOMPARE(changes_->count(), 2);
        // Neither a click below the entries nor Ctrl+click leaves the list
        // without its selection.
        QTest::mouseClick(form_->FileListBox1->viewport(), Qt::LeftButton, {},
                          QPoint(5, form_->FileListBox1->viewport()->height() - 3));
        auto colour = form_->FileListBox1->findItems("colour.bmp", Qt::MatchExactly);
        QTest::mouseClick(form_->FileListBox1->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          form_->FileListBox1->visualItemRect(colour.first()).center());
        QCOMPARE(changes_->count(), 2);
        QCOMPARE(form_->FileListBox1->FileName(), path("colour.bmp"));
        // The keyboard moves the selection like the mouse.
        QTest::keyClick(form_->FileListBox1, Qt::Key_Down);
        QCOMPARE(changes_->count(), 3);
        QCOMPARE(form_->FileListBox1->FileName(), path("dot.bmp"));
        clickFile("primaries.bmp");
        QCOMPARE(changes_->count(), 4);
        const QString caption = form_->windowTitle();

        // Opening a sub-directory reads the list again with nothing selected.
        auto lines = form_->DirectoryListBox1->findItems("sub", Qt::MatchEndsWith);
        QCOMPARE(lines.size(), 1);
        const QPoint at = form_->DirectoryListBox1->visualItemRect(lines.first()).center();
        // A double click as the system delivers it: press and release, then
        // the double-click event.
        QTest::mouseClick(form_->DirectoryListBox1->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(form_->DirectoryListBox1->viewport(), Qt::LeftButton, {}, at);
        // Entering the folder counts as one more change even though nothing gets selected.
        QCOMPARE(changes_->count(), 5);
        QCOMPARE(form_->FileListBox1->Directory(), path("sub"));
        QCOMPARE(listed(), QStringList{"inner.bmp"});
        QVERIFY(form_->FileListBox1->FileName().isEmpty());
        // Opening a folder also moves the process's current directory there.
        QCOMPARE(QDir::currentPath(), path("sub"));
        QCOMPARE(form_->windowTitle(), caption);
        QCOMPARE(statusText(), QStringLiteral("gray"));
        // "gray" with nothing selected does nothing either.
        clickButton(form_->Button1);
        QCOMPARE(form_->windowTitle(), caption);

        // Enter on the parent's line goes back up.
        auto parent = form_->DirectoryListBox1->findItems(QFileInfo(dir_.path()).fileName(), Qt::MatchEndsWith);
        QCOMPARE(parent.size(), 1);
        form_->DirectoryListBox1->setCurrentItem(parent.first());
        QTest::keyClick(form_->DirectoryListBox1, Qt::Key_Return);
        QCOMPARE(changes_->count(), 6);
        QCOMPARE(QDir::currentPath(), dir_.path());
    }

    // Choosing a volume moves the directory list and the file list there,
    // each change announced once; coming back returns to the last folder.
    void driveChoice() {
        const QString home = form_->DriveComboBox1->Drive();
        int other = -1;
        // This takes the last readable volume other than the starting one. The test is skipped
        // when there is none.
        for (int i = 0; i < form_->DriveComboBox1->count(); ++i)
            if (form_->DriveComboBox1->itemText(i) != home && QFileInfo(form_->DriveComboBox1->itemText(i)).isReadable())
                other = i;
        if (other < 0) QSKIP("only one mounted volume");
        const QString root = form_->DriveComboBox1->itemText(other);
        QSignalSpy directories(form_->DirectoryListBox1, &TDirectoryListBox::directoryChanged);
        // `setCurrentIndex` alone does not emit `activated`, so the test emits it itself, as a
        // user's choice would.
        form_->DriveComboBox1->setCurrentIndex(other);
        emit form_->DriveComboBox1->activated(other);
        // There is one directory change and one file-list change on top of the start-up count.
        QCOMPARE(directories.count(), 1);
        QCOMPARE(changes_->count(), 2);
        QCOMPARE(form_->DirectoryListBox1->Directory(), root);
        QCOMPARE(form_->FileListBox1->Directory(), root);
        const int back = form_->DriveComboBox1->findText(home);
        form_->DriveComboBox1->setCurrentIndex(back);
        emit form_->DriveComboBox1->activated(back);
        QCOMPARE(changes_->count(), 3);
        // Coming back restores the test folder, not the volume's root.
        QCOMPARE(form_->FileListBox1->Directory(), dir_.path());
        QCOMPARE(form_->DriveComboBox1->Drive(), home);
    }

    void volumeOfAPath_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("root");
        // The known roots are `/`, `/media/disk` and `/work`. A path belongs to the longest root
        // that matches it at a separator. So `/workshop/pictures` maps to `/` and not to `/work`,
        // and `/media/disk/photos` prefers `/media/disk` over `/`.
        QTest::newRow("on the root volume") << "/home/user" << "/";
        QTest::newRow("a volume's root itself") << "/work" << "/work";
        QTest::newRow("inside a volume") << "/work/main/src" << "/work";
        QTest::newRow("same prefix, other name") << "/workshop/pictures" << "/";
        QTest::newRow("deeper mount") << "/media/disk/photos" << "/media/disk";
    }
    void volumeOfAPath() {
        QFETCH(QString, path);
        QFETCH(QString, root);
        QCOMPARE(volumeRootOf(path, {"/", "/media/disk", "/work"}), root);
        // Joining onto `/` must not produce a double slash, while any other root gets one `/`
        // between it and the name.
        QCOMPARE(joinPath(root, "a.bmp"), root == "/" ? QString("/a.bmp") : root + "/a.bmp");
    }

    // With nothing selected, the first Down selects and loads the first
    // entry, also in a folder of one file.
    void firstDownSelectsTheFirstFile_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("first");
        QTest::newRow("several files") << "" << "colour.bmp";
        QTest::newRow("one file") << "sub" << "inner.bmp";
    }
    void firstDownSelectsTheFirstFile() {
        QFETCH(QString, folder);
        QFETCH(QString, first);
        // For the sub row only the directory list is moved, and the file list is expected to
        // follow it into `sub`.
        if (!folder.isEmpty()) form_->DirectoryListBox1->setDirectory(path(folder));
        form_->FileListBox1->setFocus();
        QVERIFY(form_->FileListBox1->FileName().isEmpty());
        QTest::keyClick(form_->FileListBox1, Qt::Key_Down);
        // The expected name is built from the test folder, plus the sub-folder when the row has
        // one.
        QCOMPARE(form_->FileListBox1->FileName(), QDir(dir_.path()).filePath(folder.isEmpty() ? first : folder + "/" + first));
        QCOMPARE(form_->windowTitle(), "Thanks to Halvorik " + form_->FileListBox1->FileName());
        QCOMPARE(form_->Mode, int(mdGray));
        // From there Down moves on as usual.
        if (folder.isEmpty()) {
            QTest::keyClick(form_->FileListBox1, Qt::Key_Down);
            QCOMPARE(form_->FileListBox1->FileName(), path("dot.bmp"));
        }
    }
};

// The test is returned as a plain `QObject`, so the caller can run it without knowing the class.
std::unique_ptr<QObject> browsingTests() {
    return std::make_unique<BrowsingTest>();
}

#include "test_window_browse.moc"
