// The window as assistive technology reads it, through Qt's accessibility
// interfaces: every control that takes the keyboard focus has a name and
// is in the window's tree, the panes say what they show, the histogram
// gives its counts as text, and no two commands of a menu or of the
// threshold panel share an access key. (Status changes reach assistive
// technology only through a platform's bridge: tests/app/atspi_test.py.)
#include <QAccessible>
#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "form/Unit1.h"
#include "tools/HistogramWindow.h"
#include "window/FormFixture.h"
#include "window/PictureFiles.h"
#include "window/ThresholdToolDriver.h"
#include "window/WindowTestMain.h"

namespace {

// Every interface under `root`, depth first.
void collect(QAccessibleInterface* root, QList<QAccessibleInterface*>& found) {
    found << root;
    for (int i = 0; i < root->childCount(); ++i)
        if (QAccessibleInterface* child = root->child(i)) collect(child, found);
}

// The access key of a text ("&Apply" gives 'a'), or none.
QChar accessKey(const QString& text) {
    for (qsizetype at = text.indexOf(QLatin1Char('&')); at >= 0 && at + 1 < text.size();
         at = text.indexOf(QLatin1Char('&'), at + 2))
        if (text[at + 1] != QLatin1Char('&')) return text[at + 1].toLower();
    return {};
}

}  // namespace

class AccessibleTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    FormFixture fixture_;
    std::unique_ptr<TFormMain>& form_ = fixture_.form;

    void select(const QString& name) {
        fixture_.select(name);
        QVERIFY(form_->windowTitle().endsWith(name));
    }

    static QString nameOf(QObject* object) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(object);
        return face ? face->text(QAccessible::Name) : QStringLiteral("(no interface)");
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY(savePicture(makeBitmap(64, 48,
                                       [](int x, int y) {
                                           const auto level = std::uint8_t(x < 16 ? 20 : std::min(255, 4 * x + y));
                                           return Pixel{level, level, level};
                                       }),
                            dir_.filePath("page.bmp")));
    }

    void init() {
        QVERIFY(QDir::setCurrent(dir_.path()));
        QVERIFY(fixture_.start());
    }

    void cleanup() { fixture_.stop(); }

    // Every control that takes the focus from the keyboard, in the main
    // window and the threshold panel, is in the window's accessible tree
    // with a name.
    void everyFocusableControlIsNamed() {
        select("page.bmp");
        HistogramWindow* panel = openThresholdTool(*form_);
        QVERIFY(panel);
        setCheckedByKey(panel->findChild<QGroupBox*>(QStringLiteral("localThreshold")), true);
        QCoreApplication::processEvents();

        QList<QAccessibleInterface*> tree;
        collect(QAccessible::queryAccessibleInterface(form_.get()), tree);
        QSet<QObject*> inTree;
        for (QAccessibleInterface* face : tree) inTree.insert(face->object());

        QStringList unnamed;
        int focusable = 0;
        for (QWidget* control : form_->findChildren<QWidget*>()) {
            if (!(control->focusPolicy() & Qt::TabFocus) || !control->isVisible() || !control->isEnabled()) continue;
            // A number box's own line edit is read as the box.
            if (qobject_cast<QAbstractSpinBox*>(control->parentWidget())) continue;
            ++focusable;
            const QString what = QStringLiteral("%1 (%2)").arg(control->objectName(), control->metaObject()->className());
            if (!inTree.contains(control))
                unnamed << what + QStringLiteral(" not in the tree");
            else if (nameOf(control).trimmed().isEmpty())
                unnamed << what;
        }
        QVERIFY2(focusable >= 15, qPrintable(QString::number(focusable)));
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral(", "))));
    }

    // The panes say what they show, as it changes; the histogram is a chart
    // whose description gives its counts.
    void panesAndHistogramSayWhatTheyShow() {
        QCOMPARE(nameOf(form_->ScrollBox1), QStringLiteral("Source picture: none"));
        QCOMPARE(nameOf(form_->ScrollBox2), QStringLiteral("Result picture: none"));
        select("page.bmp");
        QCOMPARE(nameOf(form_->ScrollBox1), QStringLiteral("Source picture, 64 × 48"));
        QCOMPARE(nameOf(form_->ScrollBox2), QStringLiteral("Result picture: gray"));
        QTest::mouseClick(form_->Button2, Qt::LeftButton);
        QCOMPARE(nameOf(form_->ScrollBox2), QStringLiteral("Result picture: binary at 128"));
        form_->ScrollBar1->setValue(100);
        QCOMPARE(nameOf(form_->ScrollBox2), QStringLiteral("Result picture: binary at 100"));
        form_->Sobel1->trigger();
        QCOMPARE(nameOf(form_->ScrollBox2), QStringLiteral("Result picture: Sobel edges at 100"));

        HistogramWindow* panel = openThresholdTool(*form_);
        QVERIFY(panel);
        QTest::mouseClick(form_->Button2, Qt::LeftButton);
        setCheckedByKey(panel->findChild<QCheckBox*>(QStringLiteral("invert")), true);
        QCOMPARE(nameOf(form_->ScrollBox2), QStringLiteral("Result picture: binary at 100, inverted"));
        setCheckedByKey(panel->findChild<QGroupBox*>(QStringLiteral("localThreshold")), true);
        QCOMPARE(nameOf(form_->ScrollBox2), QStringLiteral("Result picture: binary, local threshold (Auto), light flattened (reach 64 pixels), "
                                                          "despeckled below 4 pixels, inverted"));
        setCheckedByKey(panel->findChild<QGroupBox*>(QStringLiteral("localThreshold")), false);

        QAccessibleInterface* plot = QAccessible::queryAccessibleInterface(panel->findChild<HistogramPlot*>());
        QVERIFY(plot);
        QCOMPARE(plot->role(), QAccessible::Chart);
        QVERIFY(!plot->text(QAccessible::Name).isEmpty());
        // 16 columns of 48 pixels at level 20 make the peak; the counts are
        // those the panel shows.
        const QString description = plot->text(QAccessible::Description);
        QVERIFY2(description.startsWith(QStringLiteral("Most pixels at gray level 20: 768 pixels.")), qPrintable(description));
        QVERIFY2(description.contains(panel->findChild<QLabel*>(QStringLiteral("blackCount"))->text().replace('\n', ' ')),
                 qPrintable(description));
        form_->ScrollBar1->setValue(30);
        QVERIFY2(plot->text(QAccessible::Description).contains(QStringLiteral("At or below 30 (black after binary): 768 pixels, 25.0 %")),
                 qPrintable(plot->text(QAccessible::Description)));
    }

    // No two commands of a menu, nor two controls of the threshold panel or
    // one of them and a menu of the menu bar, share an access key.
    void accessKeysAreUnique_data() {
        QTest::addColumn<QString>("where");
        QTest::newRow("menu bar") << "menu bar";
        QTest::newRow("File") << "File1";
        QTest::newRow("View") << "View1";
        QTest::newRow("picture's context menu") << "context";
        QTest::newRow("threshold panel") << "panel";
    }
    void accessKeysAreUnique() {
        QFETCH(QString, where);
        QStringList texts;
        if (where == QLatin1String("panel")) {
            HistogramWindow* panel = openThresholdTool(*form_);
            QVERIFY(panel);
            for (const QAbstractButton* button : panel->findChildren<QAbstractButton*>()) texts << button->text();
            for (const QGroupBox* box : panel->findChildren<QGroupBox*>()) texts << box->title();
            for (const QLabel* label : panel->findChildren<QLabel*>())
                if (label->buddy()) texts << label->text();
            // The docked panel is part of the main window, whose menu bar
            // takes Alt keys too.
            for (const QAction* action : form_->MainMenu1->actions()) texts << action->text();
        } else {
            QList<QAction*> actions;
            if (where == QLatin1String("menu bar"))
                actions = form_->MainMenu1->actions();
            else if (where == QLatin1String("context"))
                actions = form_->ScrollBox1->actions();
            else {
                auto* menu = form_->findChild<QMenu*>(where);
                QVERIFY2(menu, qPrintable(where));
                actions = menu->actions();
            }
            for (const QAction* action : actions)
                if (!action->isSeparator()) texts << action->text();
        }
        QVERIFY(texts.size() >= 2);
        QHash<QChar, QString> taken;
        for (const QString& text : texts) {
            const QChar key = accessKey(text);
            if (key.isNull()) continue;
            QVERIFY2(!taken.contains(key), qPrintable(QStringLiteral("Alt+%1: \"%2\" and \"%3\"")
                                                           .arg(key.toUpper(), taken.value(key), text)));
            taken.insert(key, text);
        }
    }
};

int main(int argc, char* argv[]) {
    std::vector<std::unique_ptr<QObject>> tests;
    tests.push_back(std::make_unique<AccessibleTest>());
    return runWindowTests(argc, argv, tests);
}

#include "test_accessible.moc"
