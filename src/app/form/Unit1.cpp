#include "form/Unit1.h"

#include <QAccessible>
#include <QDir>
#include <QFile>

#include <QKeyEvent>

#include "bitmap/TBitmap.h"
#include "bitmap/picture_files.h"
#include "controls/TextScale.h"
#include "imaging/recipe.h"
#include "imaging/reduce.h"
#include "tools/ThresholdTools.h"
#include "view/TImage.h"
#include "view/PixelReadout.h"
#include "view/ViewSync.h"

TFormMain* FormMain = nullptr;

namespace {

std::string localPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QString fromView(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// "640 × 480", or nothing for an image control that shows no picture.
QString sizeShown(const TImage* image) {
    const TBitmap* picture = image->Picture.Graphic();
    if (!picture || picture->Empty()) return {};
    return QStringLiteral("%1 × %2").arg(picture->Width()).arg(picture->Height());
}

}  // namespace

TFormMain::TFormMain(Dialogs& dialogs, QWidget* Owner) : QMainWindow(Owner), dialogs_(dialogs) {
    setupUi(this);
    settingsRerun_.setSingleShot(true);
    settingsRerun_.setInterval(0);
    connect(&settingsRerun_, &QTimer::timeout, this, [this] {
        rerunShownOperation();
        updateActions();
    });
    // uic places a status bar's child but does not add it to the bar.
    StatusBar1->addWidget(StatusBar1Text, 1);
    StatusBar1->addPermanentWidget(StatusBar1Readout);
    ZoomIn1->setShortcuts({ZoomIn1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    toolBarDesign_ = ToolBarSizes::of(*this);
    View = new ViewSync(ScrollBox1, Image1, ScrollBox2, Image2, this);
    Readout = new PixelReadout(Image1, Image2, StatusBar1Readout, this);
    Tools = new ThresholdTools(Image1, Image2, ScrollBar1, this, {MainMenu1, Panel3}, {Image1, Image2});

    // The browser: a volume chosen in the drive box opens in the directory
    // list, whose directory the file list reads and the drive box shows.
    connect(DriveComboBox1, &TDriveComboBox::directoryChosen, DirectoryListBox1, &TDirectoryListBox::setDirectory);
    connect(DirectoryListBox1, &TDirectoryListBox::directoryChanged, FileListBox1, &TFileListBox::setDirectory);
    connect(DirectoryListBox1, &TDirectoryListBox::directoryChanged, DriveComboBox1, &TDriveComboBox::showDirectory);

    // The form's handlers.
    connect(FileListBox1, &TFileListBox::changed, this, &TFormMain::FileListBox1Change);
    connect(Splitter4, &TSplitter::resized, this, &TFormMain::Panel2Resize);
    connect(Button1, &QPushButton::clicked, this, &TFormMain::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TFormMain::Button2Click);
    connect(ScrollBar1, &QScrollBar::valueChanged, this, &TFormMain::ScrollBar1Change);
    connect(Sobel1, &QAction::triggered, this, &TFormMain::Sobel1Click);
    connect(Save1, &QAction::triggered, this, &TFormMain::Save1Click);
    connect(Close1, &QAction::triggered, this, &TFormMain::Close1Click);

    // The view's zoom commands, and the readout following the zoom.
    connect(ZoomIn1, &QAction::triggered, View, &ViewSync::zoomIn);
    connect(ZoomOut1, &QAction::triggered, View, &ViewSync::zoomOut);
    connect(Fit1, &QAction::triggered, View, &ViewSync::fit);
    connect(ActualSize1, &QAction::triggered, View, &ViewSync::actualSize);
    connect(View, &ViewSync::zoomChanged, Readout, &PixelReadout::update);

    // The threshold tools.
    connect(Histogram1, &QAction::toggled, Tools, &ThresholdTools::setHistogramShown);
    connect(Tools, &ThresholdTools::histogramShownChanged, Histogram1, &QAction::setChecked);
    connect(OtsuThreshold1, &QAction::triggered, Tools, &ThresholdTools::applyOtsuThreshold);
    connect(Tools, &ThresholdTools::localThresholdChanged, this, &TFormMain::setLocalThreshold);
    connect(Tools, &ThresholdTools::invertChanged, this, &TFormMain::setInvert);
    connect(Tools, &ThresholdTools::despeckleChanged, this, &TFormMain::setDespeckle);
    connect(Tools, &ThresholdTools::flattenChanged, this, &TFormMain::setFlatten);
    connect(Tools, &ThresholdTools::methodChosen, this, &TFormMain::setChosenMethod);
    connect(Image1, &TImage::pictureChanged, this, &TFormMain::updateActions);

    // Commands of the View menu that work from any control.
    connect(FitNewPictures1, &QAction::toggled, View, &ViewSync::setFitNewPictures);
    connect(NextFile1, &QAction::triggered, this, [this] { stepFile(1); });
    connect(PreviousFile1, &QAction::triggered, this, [this] { stepFile(-1); });
    connect(FullScreen1, &QAction::toggled, this, &TFormMain::setFullScreen);

    sliderToolTip_ = ScrollBar1->toolTip();
    updateActions();
    FormMain = this;
}

TFormMain::~TFormMain() {
    if (FormMain == this) FormMain = nullptr;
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
    rerunShownOperation();
}

void TFormMain::Sobel1Click() {
    ApplySobel();
    UpdateStatus();
}

void TFormMain::Save1Click() {
    const TBitmap* processed = Image2->Picture.Bitmap();
    if (processed->Empty()) {
        dialogs_.ShowMessage(QStringLiteral("No image to save!"));
        return;
    }
    const QString chosen = dialogs_.ExecuteSave(this, SavePictureDialog1);
    if (chosen.isEmpty()) return;
    // The bitmap library replaces the file only once every byte is written.
    Image2->Picture.SaveToFile(localPath(SavePictureDialog1.withDefaultExt(chosen)));
}

void TFormMain::Close1Click() {
    close();
}

TFormMain::ToolBarSizes TFormMain::ToolBarSizes::of(const TFormMain& form) {
    ToolBarSizes sizes;
    for (QWidget* control : form.toolBarControls())
        sizes.controls.push_back({control->minimumSize(), control->maximumSize()});
    for (QBoxLayout* layout : {form.Panel3Layout, form.ThresholdLayout})
        sizes.layouts.push_back({layout->contentsMargins(), layout->spacing()});
    return sizes;
}

std::vector<QWidget*> TFormMain::toolBarControls() const {
    return {Button1, Button2, ScrollBar1, Edit1};
}

void TFormMain::showEvent(QShowEvent* event) {
    // The tool bar's stored sizes, margins and spacing follow the text
    // height, as the panes and the lists do; the text height is the one the
    // window shows with.
    const std::vector<QWidget*> controls = toolBarControls();
    for (std::size_t i = 0; i < controls.size(); ++i)
        scaleStoredSize(controls[i], toolBarDesign_.controls[i].minimum, toolBarDesign_.controls[i].maximum);
    QBoxLayout* const layouts[] = {Panel3Layout, ThresholdLayout};
    for (std::size_t i = 0; i < 2; ++i)
        scaleStoredSpacing(layouts[i], Panel3, toolBarDesign_.layouts[i].margins, toolBarDesign_.layouts[i].spacing);
    QMainWindow::showEvent(event);
}

void TFormMain::stepFile(int step) {
    const int row = FileListBox1->currentRow() + step;
    if (FileListBox1->currentRow() < 0 || row < 0 || row >= FileListBox1->count()) return;
    // Selecting the entry raises the list's change event: the file loads
    // through FileListBox1Change, as an arrow key in the list loads it.
    FileListBox1->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
    FileListBox1->scrollToItem(FileListBox1->currentItem());
}

void TFormMain::setFullScreen(bool on) {
    if (on == isFullScreen()) return;
    if (on) {
        wasMaximized_ = isMaximized();
        showFullScreen();
    } else if (wasMaximized_) {
        showMaximized();
    } else {
        showNormal();
    }
}

void TFormMain::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) FullScreen1->setChecked(isFullScreen());
}

void TFormMain::keyPressEvent(QKeyEvent* event) {
    // Esc that no control took leaves full screen.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && isFullScreen()) {
        FullScreen1->setChecked(false);
        return;
    }
    QMainWindow::keyPressEvent(event);
}

// ---- operations -----------------------------------------------------------

void TFormMain::LoadAndGray() {
    const QString path = FileListBox1->FileName();
    if (!pictures::hasPictureExtension(localPath(path))) return;

    TBitmap working;
    working.LoadFromFile(localPath(path));
    Readout->setFileFormat(working.PixelFormat());
    working.SetPixelFormat(pf24bit);
    Image1->Picture.Assign(working);
    // The gray version goes into a bitmap of its own, read straight from the
    // loaded pixels: the source picture keeps its colours without a copy.
    TBitmap gray;
    imaging::runRecipe(recipeFor(imaging::Operation::Gray), working, gray);
    Image2->setDarkestReduction(false);
    Image2->Picture.Assign(gray);

    setWindowTitle(QStringLiteral("Thanks to Halvorik ") + QDir::toNativeSeparators(path));
    loaded_ = true;
    Mode = mdGray;
    updateActions();
}

void TFormMain::ApplyBinary() {
    applyThresholdOperation(imaging::Operation::Binary, mdBinary);
}

void TFormMain::ApplySobel() {
    applyThresholdOperation(imaging::Operation::Sobel, mdSobel);
}

void TFormMain::applyThresholdOperation(imaging::Operation operation, int mode) {
    settingsRerun_.stop();  // this run takes in every tool setting
    TBitmap working;
    const int Threshold = ScrollBar1->value();
    Edit1->setText(QString::number(Threshold));
    // The result is computed from the source picture into the working
    // bitmap in one pass (the same bytes as copying the source, converting
    // it to 24 bits and working in place, without the copy).
    const imaging::Recipe recipe = recipeFor(operation);
    const imaging::RecipeOutcome outcome = imaging::runRecipe(recipe, *Image1->Picture.Bitmap(), working);
    // Black-and-white results keep their thin black lines when drawn reduced.
    Image2->setDarkestReduction(true);
    Image2->Picture.Assign(working);
    // Results the source's blocks can draw reduced are drawn from them, made
    // once a picture, so a move of the slider reads no whole picture twice.
    if (imaging::drawsFromSourceBlocks(recipe)) {
        if (const std::shared_ptr<imaging::SourceBlocks> blocks = Image1->sourceBlocks()) {
            Image2->setReducedMaker([blocks, recipe, level = outcome.threshold](int factor, std::uint8_t* target,
                                                                                 std::ptrdiff_t stride) {
                imaging::drawReduced(*blocks, recipe, level, factor, target, stride);
            });
        }
    }
    Mode = mode;
    updateActions();
}

imaging::Recipe TFormMain::recipeFor(imaging::Operation operation) const {
    imaging::Recipe recipe;
    recipe.operation = operation;
    recipe.threshold = ScrollBar1->value();
    if (operation == imaging::Operation::Binary) {
        recipe.local = toolSettings_.local;
        recipe.despeckle = toolSettings_.despeckle;
        recipe.flatten = toolSettings_.flatten;
    }
    recipe.invert = toolSettings_.invert &&
                    (operation == imaging::Operation::Binary || operation == imaging::Operation::Sobel);
    return imaging::withMethodSteps(recipe);
}

void TFormMain::rerunShownOperation() {
    if (Mode == mdBinary)
        ApplyBinary();
    else if (Mode == mdSobel)
        ApplySobel();
}

void TFormMain::setLocalThreshold(const std::optional<imaging::LocalThreshold>& local) {
    toolSettings_.local = local;
    toolSettingChanged();
}

void TFormMain::setInvert(bool invert) {
    toolSettings_.invert = invert;
    toolSettingChanged();
}

void TFormMain::setDespeckle(int below) {
    toolSettings_.despeckle = below;
    toolSettingChanged();
}

void TFormMain::setFlatten(int reach) {
    toolSettings_.flatten = reach;
    toolSettingChanged();
}

void TFormMain::toolSettingChanged() {
    // The result is made again once the changes waiting in the event queue
    // (a held arrow key, a number typed fast) are all taken in, so that a
    // burst of them costs one run, of the last setting.
    settingsRerun_.start();
}

void TFormMain::setChosenMethod(std::optional<imaging::GlobalMethod> method) {
    toolSettings_.chosenMethod = method;
    updateActions();
}

QString TFormMain::resultShown() const {
    if (sizeShown(Image2).isEmpty()) return tr("none");
    QString shown;
    switch (Mode) {
        case mdGray: return tr("gray");
        case mdBinary:
            shown = toolSettings_.local
                        ? tr("binary, local threshold (%1)").arg(fromView(imaging::rowOf(toolSettings_.local->method).title))
                        : tr("binary at %1").arg(ScrollBar1->value());
        {
            const imaging::Recipe made = recipeFor(imaging::Operation::Binary);
            if (made.flatten != 0) shown = tr("%1, light flattened (reach %2 pixels)").arg(shown).arg(made.flatten);
            if (imaging::despeckles(made)) shown = tr("%1, despeckled below %2 pixels").arg(shown).arg(made.despeckle);
            break;
        }
        case mdSobel: shown = tr("Sobel edges at %1").arg(ScrollBar1->value()); break;
        default: return tr("none");
    }
    return toolSettings_.invert ? tr("%1, inverted").arg(shown) : shown;
}

void TFormMain::updateActions() {
    // "gray" and "binary" from the first load on; a later load that fails
    // leaves them on.
    Button1->setEnabled(loaded_);
    Button2->setEnabled(loaded_);
    // While the local threshold decides the binary result shown, the
    // slider's one threshold is not used. A disabled control shows no tool
    // tip: the status line says why while the pointer is over it.
    const bool localDecides = Mode == mdBinary && toolSettings_.local;
    const QString sliderOff = tr("Threshold off while the local threshold is on: binary finds a threshold for every "
                                 "pixel from its neighbourhood (Histogram and threshold panel).");
    ScrollBar1->setEnabled(!localDecides);
    ScrollBar1->setToolTip(localDecides ? sliderOff : sliderToolTip_);
    ScrollBar1->setStatusTip(localDecides ? sliderOff : QString());
    ScrollBar1->setAccessibleDescription(localDecides ? sliderOff : QString());
    // The panel counts the local or despeckled result shown rather than the
    // slider's sides.
    const bool despeckled = Mode == mdBinary && imaging::despeckles(recipeFor(imaging::Operation::Binary));
    Tools->setResultCountsShown(localDecides || despeckled, localDecides);
    // Apply finds a level in the source picture's histogram.
    const TBitmap* source = Image1->Picture.Graphic();
    Tools->setApplyEnabled(source && !source->Empty() && toolSettings_.chosenMethod);
    // File > Save, EdgeDetection > Sobel and the threshold tools' commands
    // stay on: Save says when there is no image to save, the panel when no
    // picture is loaded.

    // The panes say what they show; a name is set (and told to assistive
    // technology) only when it changes.
    const QString sourceSize = sizeShown(Image1);
    const QString sourceName = sourceSize.isEmpty() ? tr("Source picture: none") : tr("Source picture, %1").arg(sourceSize);
    const QString resultName = tr("Result picture: %1").arg(resultShown());
    const auto name = [](QWidget* pane, const QString& text) {
        if (pane->accessibleName() != text) pane->setAccessibleName(text);
    };
    for (QWidget* pane : {static_cast<QWidget*>(ScrollBox1), static_cast<QWidget*>(Image1)}) name(pane, sourceName);
    for (QWidget* pane : {static_cast<QWidget*>(ScrollBox2), static_cast<QWidget*>(Image2)}) name(pane, resultName);
}

void TFormMain::UpdateStatus() {
    const QString before = StatusBar1Text->text();
    switch (Mode) {
        case mdGray: StatusBar1Text->setText(QStringLiteral("gray")); break;
        case mdBinary: StatusBar1Text->setText(QStringLiteral("binary")); break;
        case mdSobel: StatusBar1Text->setText(QStringLiteral("Sobel edge detection")); break;
        default: StatusBar1Text->setText(QStringLiteral("Thanks to Halvorik")); break;
    }
    // The label tells assistive technology of a new text as a change of its
    // name; a status written again is told the same way.
    if (StatusBar1Text->text() == before) {
        QAccessibleEvent written(StatusBar1Text, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&written);
    }
}
