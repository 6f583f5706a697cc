// The main form: its controls (built by the stored layout in Unit1.ui), the
// connections from their signals to the handlers (all made in the
// constructor), the view state Mode and the operations the handlers run.
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <optional>
#include <vector>

#include "form/ui_Unit1.h"
#include "frame/Dialogs.h"
#include "imaging/local_threshold.h"
#include "imaging/methods.h"
#include "imaging/operations.h"
#include "imaging/recipe.h"

class PixelReadout;
class ThresholdTools;
class ViewSync;

// Which operation produced the processed picture in Image2.
enum : int { mdNone = 0, mdGray = 1, mdBinary = 2, mdSobel = 3 };

class TFormMain : public QMainWindow, public Ui::TFormMain {
    Q_OBJECT

public:
    // The form shows its notices and asks for file names through `dialogs`
    // (the application frame's), which must outlive it. The newest form is
    // FormMain until it is destroyed.
    explicit TFormMain(Dialogs& dialogs, QWidget* Owner = nullptr);
    ~TFormMain() override;

    int Mode = mdNone;
    // Zoom and both picture panes in step.
    ViewSync* View = nullptr;
    // The pixel readout in the status bar.
    PixelReadout* Readout = nullptr;
    // The histogram and threshold panel and Otsu's threshold of the source
    // picture.
    ThresholdTools* Tools = nullptr;
    // The picture save dialog's settings.
    SavePictureDialog SavePictureDialog1;

    // Loads the file selected in FileListBox1 into Image1 and its gray
    // version into Image2; does nothing unless the selection is a picture
    // file (bitmap/picture_files.h).
    void LoadAndGray();
    // Image2 becomes Image1's picture thresholded at ScrollBar1's position.
    void ApplyBinary();
    // Image2 becomes Image1's Sobel edge picture at ScrollBar1's position.
    void ApplySobel();
    // Writes the status-line text for Mode.
    void UpdateStatus();

    // Opens the absolute `path` (pathFromArgument, or a drop) from outside
    // the window. A folder becomes the directory of the drive box, the
    // directory list and the file list, nothing selected. A file the file
    // list shows becomes its folder's selected entry, so it loads through
    // FileListBox1Change as a click would. Anything else throws EFOpenError
    // ("Cannot open file %s") and changes nothing. (OpenPath.cpp)
    void OpenPath(const QString& path);

public slots:
    void FileListBox1Change();
    void Panel2Resize();
    void Button1Click();
    void Button2Click();
    void ScrollBar1Change();
    void Sobel1Click();
    void Save1Click();
    void Close1Click();

protected:
    // Esc leaves full screen; the Full screen command follows the window's
    // state however it changed.
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Scales the tool bar's stored sizes to the text height it shows with.
    void showEvent(QShowEvent* event) override;
    // A picture file or a folder dropped on the window opens as OpenPath does.
    // A drag of any other one local file is refused, and the status line
    // says why in the words OpenPath's error uses.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // What the threshold panel has set, as it was sent (ThresholdTools'
    // signals); all off until the panel is first opened.
    struct ToolSettings {
        // The local threshold binary uses instead of the slider's one.
        std::optional<imaging::LocalThreshold> local;
        // Binary and Sobel results with black and white swapped.
        bool invert = false;
        // Binary results despeckled below this many pixels (0: off).
        int despeckle = 0;
        // Binary's levels flattened with this reach first (0: off).
        int flatten = 0;
        // The global method the panel's Apply picks a level with.
        std::optional<imaging::GlobalMethod> chosenMethod;
    };

    // The recipe of `operation` at ScrollBar1's position with the tool
    // settings: the local threshold, flattening and despeckling for binary
    // only, inverting for binary and Sobel only.
    imaging::Recipe recipeFor(imaging::Operation operation) const;
    // Image2 becomes what recipeFor(operation) makes of Image1's picture,
    // ScrollBar1's position shown in Edit1; Mode becomes `mode`.
    void applyThresholdOperation(imaging::Operation operation, int mode);
    // The binary or Sobel result shown made again (ScrollBar1Change's rule);
    // nothing while Image2 shows no such result.
    void rerunShownOperation();
    // A tool setting changed: kept, and the result shown made again with it.
    void setLocalThreshold(const std::optional<imaging::LocalThreshold>& local);
    void setInvert(bool invert);
    void setDespeckle(int below);
    void setFlatten(int reach);
    // A tool setting was kept: the result shown is made again, and the
    // enabled states derived, once the event queue is empty (settingsRerun_).
    void toolSettingChanged();
    void setChosenMethod(std::optional<imaging::GlobalMethod> method);
    // Every control's and command's enabled state (with the slider's tool
    // tip and status tip), what the threshold panel counts, and the panes'
    // accessible names, derived from Mode, the loads done, the pictures and
    // the tool settings; run after each change of any of them.
    void updateActions();
    // What Image2 shows, in words: "gray", "binary at 128", "Sobel edges at
    // 40, inverted", "none".
    QString resultShown() const;
    // Moves FileListBox1's selection `step` entries down (up when negative);
    // nothing at either end of the list or with nothing selected.
    void stepFile(int step);
    // Full screen on or off, back to maximised or normal as before.
    void setFullScreen(bool on);

    bool wasMaximized_ = false;
    // Whether a load has completed since start-up: "gray" and "binary" have
    // a file and a picture to work on from then on.
    bool loaded_ = false;
    ToolSettings toolSettings_;
    // Makes the result shown again after tool settings changed (toolSettingChanged).
    QTimer settingsRerun_;
    // ScrollBar1's tool tip as stored, shown while the slider is on.
    QString sliderToolTip_;

    // The tool bar's sizes as stored (design pixels), which showEvent scales.
    struct ToolBarSizes {
        struct Sizes {
            QSize minimum, maximum;
        };
        struct Spacing {
            QMargins margins;
            int spacing;
        };
        std::vector<Sizes> controls;   // in the order of toolBarControls()
        std::vector<Spacing> layouts;  // Panel3Layout, ThresholdLayout
        static ToolBarSizes of(const TFormMain& form);
    };
    std::vector<QWidget*> toolBarControls() const;
    ToolBarSizes toolBarDesign_;

    Dialogs& dialogs_;
};

extern TFormMain* FormMain;
