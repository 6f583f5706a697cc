// Saving the processed picture, and the notice and error boxes the
// application frame shows.
// The main window driven through its controls, as a user would drive it, on
// Qt's offscreen platform (a 1280 x 1024 screen, see CMakeLists.txt).
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMimeDatabase>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeView>
#include <QMessageBox>
#include <QStyle>
#include <QTimer>
#include <new>

#include "WindowTest.h"
#include "bitmap/errors.h"

namespace {

// Raises `text` (or another kind of error) when it receives any event.
class Thrower : public QObject {
public:
    std::function<void()> raise;
    bool event(QEvent*) override {
        raise();
        return true;
    }
};

}  // namespace

class SaveTest : public WindowTest {
    Q_OBJECT

private slots:
    void saveWithNothingToSave() {
        menuKeys(Qt::Key_F, Qt::Key_S);
        QCOMPARE(dialogs_->messages, QStringList{"No image to save!"});
        QCOMPARE(dialogs_->saveAsked, 0);
        // Asking for the bitmap leaves an empty one in Image2, nothing else.
        QVERIFY(shown(form_->Image2) && shown(form_->Image2)->Empty());
        QCOMPARE(statusText(), QStringLiteral("Thanks to Halvorik"));
    }

    void save_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written");
        QTest::newRow("no extension gets .bmp") << "out/result" << "out/result.bmp";
        QTest::newRow("other extension kept") << "out/result.png" << "out/result.png";
        QTest::newRow("cancelled") << "" << "";
    }
    void save() {
        QFETCH(QString, typed);
        QFETCH(QString, written);
        QDir(path("out")).removeRecursively();
        QVERIFY(QDir(dir_.path()).mkpath("out"));
        // An existing file is replaced without a question.
        if (!written.isEmpty()) writeFile(path(written), "old");

        clickFile("colour.bmp");
        if (!typed.isEmpty()) dialogs_->saveAnswer = path(typed);
        menuKeys(Qt::Key_F, Qt::Key_S);
        QCOMPARE(dialogs_->saveAsked, 1);
        QVERIFY(dialogs_->messages.isEmpty());
        QVERIFY(dialogs_->errors.isEmpty());
        QCOMPARE(statusText(), QStringLiteral("gray"));
        const QStringList files = QDir(path("out")).entryList(QDir::Files);
        if (written.isEmpty()) {
            QVERIFY(files.isEmpty());
            return;
        }
        QCOMPARE(files, QStringList{QFileInfo(written).fileName()});
        TBitmap reread;
        reread.LoadFromFile(path(written).toStdString());
        QCOMPARE(differences(reread, grayOf(colourPicture())), QString());
    }

    void saveToUncreatableFile() {
        clickFile("colour.bmp");
        dialogs_->saveAnswer = path("missing-folder/result");
        menuKeys(Qt::Key_F, Qt::Key_S);
        QCOMPARE(dialogs_->errors, QStringList{"Cannot create file " + path("missing-folder/result.bmp") + "."});
        QCOMPARE(statusText(), QStringLiteral("gray"));
    }

    // The notice box is wide enough for its caption, "Quarnel", beside a
    // title bar's icon and three buttons (each a title bar's height wide)
    // and a title bar's height of margins.
    void noticeBoxShowsItsCaption() {
        // A form of its own with the dialogs as Qt shows them.
        SystemDialogs system;
        TFormMain plain(system);
        int width = 0;
        QString caption;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            width = box->width();
            caption = box->windowTitle();
            box->accept();
        });
        plain.Save1->trigger();
        QCOMPARE(caption, QStringLiteral("Quarnel"));
        QFont bold = QApplication::font();
        bold.setBold(true);
        const int bar = form_->style()->pixelMetric(QStyle::PM_TitleBarHeight);
        QVERIFY2(width >= QFontMetrics(bold).horizontalAdvance(caption) + 5 * bar, qPrintable(QString::number(width)));
    }

    // The save dialog (Qt's own) opens wide enough to show each column of
    // its file list whole (titles, sizes, type names and dates), as far as
    // the screen allows.
    void saveDialogShowsItsColumns_data() {
        QTest::addColumn<int>("sizeColumnBefore");  // as a user left it in an earlier dialog
        QTest::newRow("first dialog") << 0;
        QTest::newRow("after the size column was widened") << 400;
    }
    void saveDialogShowsItsColumns() {
        QFETCH(int, sizeColumnBefore);
        // Qt's file dialog keeps its columns in the user's settings: here in
        // a folder of the test's own.
        QTemporaryDir settings;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
        SystemDialogs system;
        if (sizeColumnBefore) {
            QTimer::singleShot(0, [&] {
                auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                QVERIFY(dialog);
                dialog->findChild<QTreeView*>()->header()->resizeSection(1, sizeColumnBefore);
                dialog->reject();
            });
            QCOMPARE(system.ExecuteSave(form_.get(), form_->SavePictureDialog1), QString());
        }
        QStringList cut;
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            seen = true;
            auto* view = dialog->findChild<QTreeView*>();
            QVERIFY(view && view->isVisible());
            const QHeaderView* header = view->header();
            const QFontMetrics metrics = view->fontMetrics();
            const QString typeName =
                QMimeDatabase().mimeTypeForFile(QStringLiteral("a.bmp"), QMimeDatabase::MatchExtension).comment();
            const QString date =
                QLocale::system().toString(QDateTime(QDate(2000, 12, 28), QTime(22, 48, 58)), QLocale::ShortFormat);
            const QString widest[] = {{}, QLocale::system().formattedDataSize(888'880'000), typeName, date};
            for (int column = 0; column < header->count(); ++column) {
                const QString title = view->model()->headerData(column, Qt::Horizontal).toString();
                const int needed = std::max(metrics.horizontalAdvance(title),
                                            column < 4 ? metrics.horizontalAdvance(widest[column]) : 0);
                if (header->sectionSize(column) < needed)
                    cut << QStringLiteral("%1: %2 < %3").arg(title).arg(header->sectionSize(column)).arg(needed);
            }
            // The whole list shows, or the dialog is as wide as the screen.
            if (header->length() > view->viewport()->width() &&
                dialog->width() < dialog->screen()->availableGeometry().width())
                cut << QStringLiteral("columns %1 wide in a list %2 wide").arg(header->length()).arg(view->viewport()->width());
            dialog->reject();
        });
        QCOMPARE(system.ExecuteSave(form_.get(), form_->SavePictureDialog1), QString());
        QVERIFY(seen);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
    }

    void errorBoxText_data() {
        QTest::addColumn<int>("kind");  // 0 the library's error, 1 out of memory, 2 anything else
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ends in a letter") << 0 << "Bitmap image is not valid" << "Bitmap image is not valid.";
        QTest::newRow("ends in a period") << 0 << "Done." << "Done.";
        QTest::newRow("ends in !") << 0 << "No image!" << "No image!";
        QTest::newRow("ends in a blank") << 0 << "Trailing " << "Trailing ";
        QTest::newRow("ends in a digit") << 0 << "Code: 8" << "Code: 8.";
        QTest::newRow("ends in /") << 0 << "Cannot create file /tmp/" << "Cannot create file /tmp/.";
        QTest::newRow("ends in non-ASCII") << 0 << "Fehler ä" << "Fehler ä.";
        QTest::newRow("empty") << 0 << "" << "";
        QTest::newRow("out of memory") << 1 << "" << "Out of memory.";
        QTest::newRow("other kind") << 2 << "" << "An unexpected error stopped the operation.";
    }
    void errorBoxText() {
        QFETCH(int, kind);
        QFETCH(QString, message);
        QFETCH(QString, shown);
        Thrower thrower;
        thrower.raise = [&] {
            if (kind == 0) throw EInvalidGraphicOperation(message.toStdString());
            if (kind == 1) throw std::bad_alloc();
            throw 42;
        };
        QEvent event(QEvent::User);
        QCoreApplication::sendEvent(&thrower, &event);  // through the application frame
        QCOMPARE(dialogs_->errors, QStringList{shown});
    }
};

std::unique_ptr<QObject> saveTests() {
    return std::make_unique<SaveTest>();
}

#include "test_window_save.moc"
