// Drives the real window offscreen over a folder of large 24-bit pictures
// and prints the median time from a selection in the file list to both
// pictures painted, browsing down the folder (the files are already in the
// page cache: they were just written).
//
//   bench_app_browse [width height [files [passes]]]
//
// The first selection of each kind maps fresh memory; the figures to read
// are the medians.
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "frame/TApplication.h"
#include "form/Unit1.h"
#include "view/ViewSync.h"
#include "frame/WindowPlacement.h"
#include "bitmap/TBitmap.h"
#include "window_bench.h"

namespace {

void report(const char* name, const std::vector<double>& times) {
    std::printf("%-22s median %7.1f ms   min %7.1f ms   max %7.1f ms   (%zu)\n", name, median(times),
                *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()),
                times.size());
}

// Selects each file of the list in turn, `passes` times down the folder, and
// returns the milliseconds from each selection to both pictures painted.
// Between selections the window idles `pauseMs` (a user reading the picture
// or the key repeat's interval; 0: back to back).
std::vector<double> browse(TFormMain& form, PaintCounter& first, PaintCounter& second, int passes, int pauseMs) {
    std::vector<double> times;
    const int files = form.FileListBox1->count();
    for (int pass = 0; pass < passes; ++pass)
        for (int i = 0; i < files; ++i) {
            if (pauseMs) QTest::qWait(pauseMs);
            const int before1 = first.paints, before2 = second.paints;
            QElapsedTimer timer;
            timer.start();
            form.FileListBox1->setCurrentRow(i);
            while (first.paints == before1 || second.paints == before2) QCoreApplication::processEvents();
            times.push_back(timer.nsecsElapsed() / 1e6);
        }
    return times;
}

// Moves the slider `moves` times and returns the milliseconds each move took
// until Image2 had been repainted.
std::vector<double> slide(TFormMain& form, PaintCounter& counter, int moves, int pauseMs) {
    std::vector<double> times;
    for (int i = 0; i < moves; ++i) {
        if (pauseMs) QTest::qWait(pauseMs);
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

}  // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const int width = argc > 2 ? std::atoi(argv[1]) : 6000;
    const int height = argc > 2 ? std::atoi(argv[2]) : 4000;
    const int files = argc > 3 ? std::atoi(argv[3]) : 6;
    const int passes = argc > 4 ? std::atoi(argv[4]) : 3;

    TApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Quarnel"));
    QTemporaryDir dir;
    for (int i = 0; i < files; ++i)
        makePicture(width, height, i).SaveToFile(dir.filePath(QStringLiteral("photo%1.bmp").arg(i)).toStdString());
    QDir::setCurrent(dir.path());

    TFormMain form(app.dialogs());
    showMainForm(form);
    if (!QTest::qWaitForWindowExposed(&form)) return 1;
    std::printf("%d files of %d x %d (24-bit), window %d x %d, each pane %d x %d\n", files, width, height,
                form.width(), form.height(), form.ScrollBox1->viewport()->width(),
                form.ScrollBox1->viewport()->height());

    PaintCounter first, second;
    form.Image1->installEventFilter(&first);
    form.Image2->installEventFilter(&second);

    // Back to back, then with the idle time of a user between steps.
    for (const int pause : {0, 100}) {
        std::printf("-- %d ms between steps\n", pause);
        form.ActualSize1->trigger();
        report("browse at 100 %", browse(form, first, second, passes, pause));
        form.Button2->click();
        QCoreApplication::processEvents();
        report("binary slider at 100 %", slide(form, second, 21, pause));

        form.Fit1->trigger();
        QCoreApplication::processEvents();
        report("browse at fit", browse(form, first, second, passes, pause));
        form.Button2->click();
        QCoreApplication::processEvents();
        report("binary slider at fit", slide(form, second, 21, pause));
        form.Sobel1->trigger();
        QCoreApplication::processEvents();
        report("Sobel slider at fit", slide(form, second, 21, pause));
    }
    std::printf("fit: %.1f %%\n", form.View->zoom() * 100);
    std::printf("goals: browsing median at most 50 ms; slider median at most 33 ms\n");
    return 0;
}
