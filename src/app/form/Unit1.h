// The main form: its controls (built and connected by the stored layout in
// Unit1.ui), the handlers the layout connects, the view state Mode and the
// operations the handlers run.
#pragma once

#include <optional>

#include "frame/Dialogs.h"
#include "form/Unit1Handlers.h"
#include "view/ViewSync.h"
#include "imaging/operations.h"
#include "form/ui_Unit1.h"

class HistogramWindow;

// Which operation produced the processed picture in Image2.
enum : int { mdNone = 0, mdGray = 1, mdBinary = 2, mdSobel = 3 };

class TFormMain : public TFormMainHandlers, public Ui::TFormMain {
    Q_OBJECT

public:
    explicit TFormMain(QWidget* Owner = nullptr);

    int Mode = mdNone;
    // Zoom, both picture panes in step, and the pixel readout.
    ViewSync* View = nullptr;
    // The picture save dialog's settings.
    SavePictureDialog SavePictureDialog1{QStringLiteral("bmp"), QStringLiteral("*.bmp")};

    // Loads the file selected in FileListBox1 into Image1 and its gray
    // version into Image2; does nothing unless the selection is a .bmp file.
    void LoadAndGray();
    // Image2 becomes Image1's picture thresholded at ScrollBar1's position.
    void ApplyBinary();
    // Image2 becomes Image1's Sobel edge picture at ScrollBar1's position.
    void ApplySobel();
    // Writes the status-line text for Mode.
    void UpdateStatus();

    // Opens `path` from outside the window (the command line, a drop; made
    // absolute against the current directory, links kept as named). A
    // folder becomes the directory of the drive box, the directory list and
    // the file list, nothing selected. A file the file list shows becomes
    // its folder's selected entry, so it loads through FileListBox1Change
    // as a click would. Anything else throws EFOpenError ("Cannot open file
    // %s") and changes nothing. (OpenPath.cpp)
    void OpenPath(const QString& path);

public slots:
    void FileListBox1Change() override;
    void Panel2Resize() override;
    void Button1Click() override;
    void Button2Click() override;
    void ScrollBar1Change() override;
    void Sobel1Click() override;
    void Save1Click() override;
    void Close1Click() override;
    void ZoomIn1Click() override;
    void ZoomOut1Click() override;
    void Fit1Click() override;
    void ActualSize1Click() override;

    // The threshold tools: the histogram window (Ctrl+H, and the pictures'
    // context menu) and Otsu's threshold of the source picture (Ctrl+T).
    void showHistogram() override;
    void applyOtsuThreshold() override;

public:
    // The histogram window once it has been opened, else null.
    HistogramWindow* histogramWindow() const { return histogramWindow_; }

private:
    // The gray-level histogram of Image1's picture, computed once per loaded
    // picture when first needed; none while no picture is loaded.
    const std::optional<imaging::GrayHistogram>& sourceHistogram();
    // A new source picture: the histogram is recomputed, for an open window
    // at once.
    void sourcePictureChanged();
    HistogramWindow* createHistogramWindow();

    std::optional<imaging::GrayHistogram> histogram_;
    bool histogramCurrent_ = false;
    HistogramWindow* histogramWindow_ = nullptr;

protected:
    // A .bmp file or a folder dropped on the window opens as OpenPath does.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

extern TFormMain* FormMain;
