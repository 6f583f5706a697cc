// One recipe, one result: every result the window can show (gray; binary at
// a level, at a global method's level and with each local method; Sobel;
// inverted binary and Sobel), made by driving the real controls, has in
// Image2 the very bytes imaging::runRecipe makes of the file and the bytes
// the batch tool writes for it. The cases of the methods are made from the
// method tables, so a method added there is covered here.
#include <QCheckBox>
#include <QComboBox>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <string>

#include "bitmap/TBitmap.h"
#include "form/Unit1.h"
#include "imaging/methods.h"
#include "imaging/recipe.h"
#include "tools/HistogramWindow.h"
#include "window/FormFixture.h"
#include "window/PictureFiles.h"
#include "window/ThresholdToolDriver.h"

Q_DECLARE_METATYPE(imaging::Recipe)

namespace {

QString fromView(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// A page under uneven light with colour in it: gray levels from 0 to 255,
// strokes, a flat patch and an odd width (rows with a fill byte).
TBitmap page() {
    return makeBitmap(37, 23, [](int x, int y) {
        if (x == 0 && y == 0) return Pixel{0, 0, 0};
        if (x == 36 && y == 22) return Pixel{255, 255, 255};
        if (x >= 28 && y >= 15) return Pixel{200, 200, 200};
        int level = 90 + 4 * x - (x < 6 ? 40 : 0) + (y % 5);
        if ((x % 7 == 3 || y % 9 == 4) && x > 2) level -= 60;
        const auto l = std::uint8_t(std::clamp(level, 0, 255));
        return Pixel{l, std::uint8_t(std::min(255, l + 7 * (x % 3))), std::uint8_t(std::max(0, l - 5 * (y % 4)))};
    });
}

imaging::Recipe recipe(imaging::Operation operation, int threshold = imaging::kDefaultThreshold) {
    imaging::Recipe made;
    made.operation = operation;
    made.threshold = threshold;
    return made;
}

imaging::Recipe local(const imaging::LocalThreshold& parameters) {
    imaging::Recipe made = recipe(imaging::Operation::Binary);
    made.local = parameters;
    return made;
}

imaging::Recipe inverted(imaging::Recipe made) {
    made.invert = true;
    return made;
}

// A number of a parameter row as the window and the batch tool both take it:
// written with the row's decimals.
QString numberText(const imaging::ParameterRow& row, double value) {
    return QString::number(value, 'f', row.decimals);
}

// The batch tool's command line for `made`, its options named as the table
// names them: the method's numbers that differ from their defaults only, so
// that the tool's defaults are checked too.
QStringList toolArguments(const imaging::Recipe& made) {
    QStringList arguments;
    switch (made.operation) {
        case imaging::Operation::Gray: arguments << "gray"; break;
        case imaging::Operation::Binary: arguments << "binary"; break;
        case imaging::Operation::Sobel: arguments << "sobel"; break;
        default: break;
    }
    if (made.method)
        arguments << "--threshold" << fromView(imaging::rowOf(*made.method).name);
    else if (made.local) {
        arguments << "--local" << fromView(imaging::rowOf(made.local->method).name);
        for (const imaging::ParameterRow& row : imaging::rowOf(made.local->method).parameters) {
            const double value = made.local->value(row.parameter);
            if (value == row.defaultValue) continue;
            arguments << (row.option.size() == 1 ? "-" : "--") + fromView(row.option) << numberText(row, value);
        }
    } else if (made.operation != imaging::Operation::Gray)
        arguments << "--threshold" << QString::number(made.threshold);
    if (made.flatten == int(imaging::kFlattenRow.defaultValue))
        arguments << "--flatten";  // the reach left out
    else if (made.flatten != 0)
        arguments << "--flatten" << QString::number(made.flatten);
    if (made.despeckle != 0) arguments << "--despeckle" << QString::number(made.despeckle);
    if (made.invert) arguments << "--invert";
    return arguments;
}

}  // namespace

class RecipeTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    FormFixture fixture_;
    std::unique_ptr<TFormMain>& form_ = fixture_.form;

    QString input() const { return dir_.filePath("page.bmp"); }

    // The window brought to show `made` as a user would: the file selected,
    // the operation's command, then the slider or the tool window's
    // controls, each change re-making the result shown.
    void show(const imaging::Recipe& made) {
        const auto items = form_->FileListBox1->findItems("page.bmp", Qt::MatchExactly);
        QCOMPARE(items.size(), 1);
        form_->FileListBox1->setCurrentItem(items.first());
        QCOMPARE(form_->Mode, int(mdGray));
        if (made.operation == imaging::Operation::Gray) return;
        if (made.operation == imaging::Operation::Binary)
            QTest::mouseClick(form_->Button2, Qt::LeftButton);
        else
            form_->Sobel1->trigger();
        if (!made.method && !made.local) form_->ScrollBar1->setValue(made.threshold);
        if (!made.method && !made.local && !made.invert && made.despeckle == 0 && made.flatten == 0) return;

        HistogramWindow* window = openThresholdTool(*form_);
        QVERIFY(window);
        // Flattening first: Apply finds a method's level in the flattened
        // levels' histogram.
        if (made.flatten != 0) {
            auto* reach = window->findChild<QSpinBox*>(QStringLiteral("flattenReach"));
            QVERIFY(reach);
            reach->setValue(made.flatten);
            setCheckedByKey(window->findChild<QCheckBox*>(QStringLiteral("flatten")), true);
            settle();
        }
        if (made.method) {
            auto* chooser = window->findChild<QComboBox*>(QStringLiteral("method"));
            QVERIFY(chooser);
            chooser->setCurrentIndex(chooser->findText(fromView(imaging::rowOf(*made.method).title)));
            QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("apply")), Qt::LeftButton);
        }
        if (made.local) QVERIFY(chooseLocalThreshold(*window, *made.local));
        if (made.despeckle != 0) {
            auto* despeckle = window->findChild<QSpinBox*>(QStringLiteral("despeckle"));
            QVERIFY(despeckle);
            despeckle->setValue(made.despeckle);
            settle();
        }
        if (made.invert) setCheckedByKey(window->findChild<QCheckBox*>(QStringLiteral("invert")), true);
    }

    static void compareBytes(const TBitmap& shown, const TBitmap& expected, const char* what) {
        const std::string difference = firstDifference(shown, expected);
        QVERIFY2(difference.empty(), (std::string(what) + ": " + difference).c_str());
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY(savePicture(page(), input()));
        QVERIFY(QDir::setCurrent(dir_.path()));
    }

    void init() { QVERIFY(fixture_.start(FormFixture::Show::Plainly)); }
    void cleanup() { fixture_.stop(); }

    void windowRunsTheRecipe_data() {
        QTest::addColumn<imaging::Recipe>("made");
        using imaging::Operation;
        QTest::newRow("gray") << recipe(Operation::Gray);
        for (int level : {0, 127, 128, 255})
            QTest::addRow("binary %d", level) << recipe(Operation::Binary, level);
        for (int level : {0, 40, 128, 255})
            QTest::addRow("sobel %d", level) << recipe(Operation::Sobel, level);
        for (const imaging::GlobalMethodRow& row : imaging::kGlobalMethodRows) {
            imaging::Recipe made = recipe(Operation::Binary);
            made.method = row.method;
            QTest::addRow("binary, %s", std::string(row.name).c_str()) << made;
        }
        for (const imaging::LocalMethodRow& row : imaging::kLocalMethodRows) {
            const imaging::LocalThreshold defaults = imaging::LocalThreshold::defaults(row.method);
            QTest::addRow("local %s, defaults", std::string(row.name).c_str()) << local(defaults);
            // A small window, and every other number three steps from its
            // default (back from the end of its range).
            imaging::LocalThreshold other = defaults;
            std::string name = "local " + std::string(row.name);
            for (const imaging::ParameterRow& parameter : row.parameters) {
                double value = parameter.parameter == imaging::LocalParameter::Radius
                                   ? 2
                                   : parameter.defaultValue + 3 * parameter.step;
                if (value > parameter.maximum) value = parameter.defaultValue - 3 * parameter.step;
                value = numberText(parameter, value).toDouble();
                other.setValue(parameter.parameter, value);
                name += ", " + std::string(parameter.option) + " " + numberText(parameter, value).toStdString();
            }
            QTest::newRow(name.c_str()) << local(other);
        }
        QTest::newRow("binary 128, inverted") << inverted(recipe(Operation::Binary, 128));
        for (const int below : {2, 9, 1000}) {
            imaging::Recipe made = recipe(Operation::Binary, 100);
            made.despeckle = below;
            QTest::addRow("binary 100, despeckled below %d", below) << made;
            made.local = imaging::LocalThreshold::defaults(imaging::LocalMethod::Sauvola);
            QTest::addRow("Sauvola, despeckled below %d, inverted", below) << inverted(made);
        }
        for (const int reach : {int(imaging::kFlattenRow.minimum), int(imaging::kFlattenRow.defaultValue)}) {
            imaging::Recipe made = recipe(Operation::Binary, 180);
            made.flatten = reach;
            QTest::addRow("binary 180, flattened with reach %d", reach) << made;
            made.method = imaging::GlobalMethod::Otsu;
            QTest::addRow("Otsu, flattened with reach %d", reach) << made;
            made.method.reset();
            made.local = imaging::LocalThreshold::defaults(imaging::LocalMethod::Sauvola);
            made.despeckle = 9;
            QTest::addRow("Sauvola, flattened with reach %d, despeckled below 9, inverted", reach) << inverted(made);
        }
        QTest::newRow("sobel 60, inverted") << inverted(recipe(Operation::Sobel, 60));
        const imaging::LocalMethod first = imaging::kLocalMethodRows[0].method;
        QTest::addRow("local %s, inverted", std::string(imaging::rowOf(first).name).c_str())
            << inverted(local(imaging::LocalThreshold::defaults(first)));
    }
    void windowRunsTheRecipe() {
        QFETCH(imaging::Recipe, made);
        show(made);
        if (QTest::currentTestFailed()) return;
        const TBitmap& shown = *form_->Image2->Picture.Bitmap();

        TBitmap source;
        source.LoadFromFile(QFile::encodeName(input()).toStdString());
        source.SetPixelFormat(pf24bit);
        // A method's own steps (auto's) are the window's and the tool's as
        // they are the library's.
        TBitmap library;
        imaging::runRecipe(imaging::withMethodSteps(made), source, library);
        compareBytes(shown, library, "runRecipe");

        const QString output = dir_.filePath("result.bmp");
        QFile::remove(output);
        const QStringList arguments = toolArguments(made) << input() << output;
        QProcess tool;
        tool.start(QStringLiteral(QUARNEL_CLI_PATH), arguments);
        QVERIFY(tool.waitForFinished(60000));
        QVERIFY2(tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0,
                 qPrintable(arguments.join(' ') + ": " + tool.readAllStandardError()));
        TBitmap written;
        written.LoadFromFile(QFile::encodeName(output).toStdString());
        compareBytes(shown, written, qPrintable("quarnel-cli " + arguments.join(' ')));
    }
};

QTEST_MAIN(RecipeTest)
#include "test_recipes.moc"
