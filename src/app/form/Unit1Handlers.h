// The handlers that the stored layout (Unit1.ui) connects its controls'
// signals to. uic writes those connections as checked member-function
// pointers, which need the class complete before the generated code; this
// class is, and TFormMain implements the handlers.
#pragma once

#include <QMainWindow>

class TFormMainHandlers : public QMainWindow {
    Q_OBJECT

public:
    using QMainWindow::QMainWindow;

public slots:
    virtual void FileListBox1Change() = 0;
    virtual void Panel2Resize() = 0;
    virtual void Button1Click() = 0;
    virtual void Button2Click() = 0;
    virtual void ScrollBar1Change() = 0;
    virtual void Sobel1Click() = 0;
    virtual void Save1Click() = 0;
    virtual void Close1Click() = 0;

    // The view: zoom commands of both pictures.
    virtual void ZoomIn1Click() = 0;
    virtual void ZoomOut1Click() = 0;
    virtual void Fit1Click() = 0;
    virtual void ActualSize1Click() = 0;

    // The threshold tools: the histogram window and Otsu's threshold.
    virtual void showHistogram() = 0;
    virtual void applyOtsuThreshold() = 0;
};
