// Drives the real window offscreen with a 6000 x 4000 picture in binary
// mode with the threshold tool's local threshold on, and prints for each
// local method the median time from a change of each number it takes (its
// other number first, then the radius r) to Image2 repainted (the local
// threshold re-run on the whole picture, its result handed to Image2 and the
// visible part of it drawn).
//
//   bench_app_local [width height [changes]]
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bitmap/TBitmap.h"
#include "window_bench.h"
#include "form/Unit1.h"
#include "frame/TApplication.h"
#include "frame/WindowPlacement.h"
#include "imaging/methods.h"
#include "tools/HistogramWindow.h"

namespace {

// Makes `moves` changes with change(i) and returns the milliseconds each
// took until Image2 had been repainted.
template <class Change>
std::vector<double> timeChanges(PaintCounter& counter, int moves, const Change& change) {
    std::vector<double> times;
    for (int i = 0; i < moves; ++i) {
        const int before = counter.paints;
        QElapsedTimer timer;
        timer.start();
        change(i);
        while (counter.paints == before) QCoreApplication::processEvents();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    return times;
}

void report(const char* name, const std::vector<double>& times) {
    std::printf("%-24s median %7.1f ms   min %7.1f ms   max %7.1f ms   (%zu moves)\n", name,
                median(times), *std::min_element(times.begin(), times.end()),
                *std::max_element(times.begin(), times.end()), times.size());
}

}  // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const int width = argc > 2 ? std::atoi(argv[1]) : 6000;
    const int height = argc > 2 ? std::atoi(argv[2]) : 4000;
    const int changes = argc > 3 ? std::atoi(argv[3]) : 11;

    TApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Quarnel"));
    QTemporaryDir dir;
    makePicture(width, height).SaveToFile(dir.filePath("big.bmp").toStdString());
    QDir::setCurrent(dir.path());

    TFormMain form(app.dialogs());
    showMainForm(form);
    if (!QTest::qWaitForWindowExposed(&form)) return 1;
    form.FileListBox1->setCurrentRow(0);  // selects big.bmp: load and gray
    QCoreApplication::processEvents();
    std::printf("picture %d x %d, %u hardware threads, Image2 visible %d x %d\n", width, height,
                std::thread::hardware_concurrency(), form.ScrollBox2->viewport()->width(),
                form.ScrollBox2->viewport()->height());

    PaintCounter counter;
    form.Image2->installEventFilter(&counter);
    form.Button2->click();
    QCoreApplication::processEvents();
    report("binary, slider", timeChanges(counter, changes, [&](int i) {
               form.ScrollBar1->setValue(i % 2 ? 100 + i : 160 - i);
           }));

    form.Histogram1->trigger();
    auto* window = form.findChild<HistogramWindow*>();
    auto* local = window->findChild<QGroupBox*>(QStringLiteral("localThreshold"));
    auto* chooser = window->findChild<QComboBox*>(QStringLiteral("localMethod"));
    QCoreApplication::processEvents();
    for (const imaging::LocalMethodRow& method : imaging::kLocalMethodRows) {
        chooser->setCurrentIndex(imaging::indexOf(method.method));
        auto box = [&](const imaging::ParameterRow& row) {
            return window->findChild<QDoubleSpinBox*>(QString::fromUtf8(row.option.data(), qsizetype(row.option.size())));
        };
        box(imaging::kRadiusRow)->setValue(15);
        if (!local->isChecked()) local->setChecked(true);
        QCoreApplication::processEvents();
        // The radius last, as it leaves the window's size changed.
        std::vector<imaging::ParameterRow> rows(method.parameters.begin(), method.parameters.end());
        std::stable_partition(rows.begin(), rows.end(),
                              [](const auto& row) { return row.parameter != imaging::LocalParameter::Radius; });
        for (const imaging::ParameterRow& row : rows) {
            const bool radius = row.parameter == imaging::LocalParameter::Radius;
            char name[64];
            std::snprintf(name, sizeof name, "%.*s, %s", int(method.title.size()), method.title.data(),
                          radius ? "r" : std::string(row.option).c_str());
            QDoubleSpinBox* number = box(row);
            report(name, timeChanges(counter, changes, [&](int i) {
                       if (radius)
                           number->setValue(i % 2 ? 7 + i : 100 - i);
                       else
                           number->setValue(number->value() + (i % 2 ? row.step : -2 * row.step));
                   }));
        }
    }
    std::printf("goal: median at most 100 ms for a change of k or r\n");
    return 0;
}
