// Drives the real window offscreen with a 6000 x 4000 picture and prints,
// for the binary and the Sobel result, the median time from a change of the
// slider's position to Image2 repainted (the operation re-run, its result
// handed to Image2 and the visible part of it drawn).
//
//   bench_app_slider [width height [moves]]
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "frame/TApplication.h"
#include "form/Unit1.h"
#include "frame/WindowPlacement.h"
#include "bitmap/TBitmap.h"
#include "window_bench.h"

namespace {

// Moves the slider `moves` times and returns the milliseconds each move took
// until Image2 had been repainted.
std::vector<double> timeMoves(TFormMain& form, PaintCounter& counter, int moves) {
    std::vector<double> times;
    for (int i = 0; i < moves; ++i) {
        const int position = i % 2 ? 100 + i : 160 - i;
        const int before = counter.paints;
        QElapsedTimer timer;
        timer.start();
        form.ScrollBar1->setValue(position);
        while (counter.paints == before) QCoreApplication::processEvents();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    return times;
}

void report(const char* name, const std::vector<double>& times) {
    std::printf("%-8s median %7.1f ms   min %7.1f ms   max %7.1f ms   (%zu moves)\n", name,
                median(times), *std::min_element(times.begin(), times.end()),
                *std::max_element(times.begin(), times.end()), times.size());
}

}  // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const int width = argc > 2 ? std::atoi(argv[1]) : 6000;
    const int height = argc > 2 ? std::atoi(argv[2]) : 4000;
    const int moves = argc > 3 ? std::atoi(argv[3]) : 21;

    TApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Quarnel"));
    QTemporaryDir dir;
    makePicture(width, height).SaveToFile(dir.filePath("big.bmp").toStdString());
    QDir::setCurrent(dir.path());

    TFormMain form(app.dialogs());
    showMainForm(form);
    if (!QTest::qWaitForWindowExposed(&form)) return 1;

    QElapsedTimer load;
    load.start();
    form.FileListBox1->setCurrentRow(0);  // selects big.bmp: load and gray
    QCoreApplication::processEvents();
    std::printf("picture %d x %d, window %d x %d, Image2 visible %d x %d\n", width, height,
                form.width(), form.height(), form.ScrollBox2->viewport()->width(),
                form.ScrollBox2->viewport()->height());
    std::printf("load and gray: %.1f ms\n", load.nsecsElapsed() / 1e6);

    PaintCounter counter;
    form.Image2->installEventFilter(&counter);

    form.Button2->click();
    QCoreApplication::processEvents();
    report("binary", timeMoves(form, counter, moves));

    form.Sobel1->trigger();
    QCoreApplication::processEvents();
    report("Sobel", timeMoves(form, counter, moves));
    std::printf("goal: median at most 50 ms\n");
    return 0;
}
