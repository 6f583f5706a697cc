#include "form/Unit1.h"

#include <QDir>
#include <QFile>

#include "tools/HistogramWindow.h"
#include "frame/TApplication.h"
#include "bitmap/TBitmap.h"
#include "imaging/operations.h"

TFormMain* FormMain = nullptr;

namespace {

std::string localPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

}  // namespace

TFormMain::TFormMain(QWidget* Owner) : TFormMainHandlers(Owner) {
    setupUi(this);
    // uic places a status bar's child but does not add it to the bar.
    StatusBar1->addWidget(StatusBar1Text, 1);
    StatusBar1->addPermanentWidget(StatusBar1Readout);
    ZoomIn1->setShortcuts({ZoomIn1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    View = new ViewSync(ScrollBox1, Image1, ScrollBox2, Image2, StatusBar1Readout, this);
}

// ---- handlers -------------------------------------------------------------

void TFormMain::FileListBox1Change() {
    LoadAndGray();
    UpdateStatus();
}

void TFormMain::Panel2Resize() {
    // Panel5 takes half of Panel2's outer width, rounded down; Splitter4's
    // handle and Panel6 follow it.
    Splitter4->setFirstSize(Panel2->width() / 2);
}

void TFormMain::Button1Click() {
    LoadAndGray();
    UpdateStatus();
}

void TFormMain::Button2Click() {
    ApplyBinary();
    UpdateStatus();
}

void TFormMain::ScrollBar1Change() {
    if (Mode == mdBinary)
        ApplyBinary();
    else if (Mode == mdSobel)
        ApplySobel();
}

void TFormMain::Sobel1Click() {
    ApplySobel();
    UpdateStatus();
}

void TFormMain::Save1Click() {
    const TBitmap* processed = Image2->Picture.Bitmap();
    if (processed->Empty()) {
        TApplication::dialogs().ShowMessage(QStringLiteral("No image to save!"));
        return;
    }
    const QString chosen = TApplication::dialogs().ExecuteSave(this, SavePictureDialog1);
    if (chosen.isEmpty()) return;
    // The bitmap library replaces the file only once every byte is written.
    Image2->Picture.SaveToFile(localPath(SavePictureDialog1.withDefaultExt(chosen)));
}

void TFormMain::Close1Click() {
    close();
}

void TFormMain::ZoomIn1Click() {
    View->zoomIn();
}

void TFormMain::ZoomOut1Click() {
    View->zoomOut();
}

void TFormMain::Fit1Click() {
    View->fit();
}

void TFormMain::ActualSize1Click() {
    View->actualSize();
}

// ---- operations -----------------------------------------------------------

void TFormMain::LoadAndGray() {
    const QString path = FileListBox1->FileName();
    if (!imaging::hasBmpExtension(path.toStdString())) return;

    TBitmap working;
    working.LoadFromFile(localPath(path));
    View->setFileFormat(working.PixelFormat());
    working.SetPixelFormat(pf24bit);
    Image1->Picture.Assign(working);
    sourcePictureChanged();
    // The gray version goes into a bitmap of its own, read straight from the
    // loaded pixels: the source picture keeps its colours without a copy.
    TBitmap gray;
    imaging::applyOperation(imaging::Operation::Gray, working, gray);
    Image2->Picture.Assign(gray);

    setWindowTitle(QStringLiteral("Thanks to Halvorik ") + QDir::toNativeSeparators(path));
    Button1->setEnabled(true);
    Button2->setEnabled(true);
    ScrollBar1->setEnabled(true);
    Mode = mdGray;
}

void TFormMain::ApplyBinary() {
    TBitmap working;
    const int Threshold = ScrollBar1->value();
    Edit1->setText(QString::number(Threshold));
    // The result is computed from the source picture into the working
    // bitmap in one pass (the same bytes as copying the source, converting
    // it to 24 bits and working in place, without the copy).
    imaging::applyOperation(imaging::Operation::Binary, *Image1->Picture.Bitmap(), working, Threshold);
    Image2->Picture.Assign(working);
    Mode = mdBinary;
}

void TFormMain::ApplySobel() {
    TBitmap working;
    const int Threshold = ScrollBar1->value();
    Edit1->setText(QString::number(Threshold));
    // The result is computed from the source picture into the working
    // bitmap in one pass (the same bytes as copying the source, converting
    // it to 24 bits and working in place, without the copy).
    imaging::applyOperation(imaging::Operation::Sobel, *Image1->Picture.Bitmap(), working, Threshold);
    Image2->Picture.Assign(working);
    Mode = mdSobel;
}

void TFormMain::UpdateStatus() {
    switch (Mode) {
        case mdGray: StatusBar1Text->setText(QStringLiteral("gray")); break;
        case mdBinary: StatusBar1Text->setText(QStringLiteral("binary")); break;
        case mdSobel: StatusBar1Text->setText(QStringLiteral("Sobel edge detection")); break;
        default: StatusBar1Text->setText(QStringLiteral("Thanks to Halvorik")); break;
    }
}

// ---- threshold tools --------------------------------------------------------

const std::optional<imaging::GrayHistogram>& TFormMain::sourceHistogram() {
    if (!histogramCurrent_) {
        const TBitmap* source = Image1->Picture.Graphic();
        histogram_.reset();
        if (source && !source->Empty()) histogram_ = imaging::grayHistogram(*source);
        histogramCurrent_ = true;
    }
    return histogram_;
}

void TFormMain::sourcePictureChanged() {
    histogramCurrent_ = false;
    if (histogramWindow_ && histogramWindow_->isVisible()) histogramWindow_->setHistogram(sourceHistogram());
}

HistogramWindow* TFormMain::createHistogramWindow() {
    if (!histogramWindow_) {
        histogramWindow_ = new HistogramWindow(this);
        histogramWindow_->setThreshold(ScrollBar1->value());
        // The slider stays the one place the threshold lives: a pick in the
        // histogram moves it, and its change handler re-runs the operation.
        connect(histogramWindow_, &HistogramWindow::thresholdPicked, ScrollBar1, &QScrollBar::setValue);
        connect(ScrollBar1, &QScrollBar::valueChanged, histogramWindow_, &HistogramWindow::setThreshold);
    }
    histogramWindow_->setHistogram(sourceHistogram());
    return histogramWindow_;
}

void TFormMain::showHistogram() {
    createHistogramWindow()->showBesideMainWindow();
}

void TFormMain::applyOtsuThreshold() {
    const std::optional<imaging::GrayHistogram>& histogram = sourceHistogram();
    const std::optional<int> otsu = histogram ? imaging::otsuThreshold(*histogram) : std::nullopt;
    if (otsu && !histogramWindow_) {
        ScrollBar1->setValue(*otsu);
        return;
    }
    // The histogram window says what was chosen, or why nothing was.
    showHistogram();
    histogramWindow_->pickOtsu();
}
