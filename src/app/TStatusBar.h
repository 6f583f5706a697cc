// The status bar: in simple-panel mode one text (SimpleText) across the whole
// bar, with a size grip at its right end. It uses the system's font, not the
// font of the window around it.
#pragma once

#include <QWidget>

class QSizeGrip;

class TStatusBar : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool SimplePanel READ SimplePanel WRITE setSimplePanel)
    Q_PROPERTY(QString SimpleText READ SimpleText WRITE setSimpleText)
    Q_PROPERTY(bool SizeGrip READ SizeGrip WRITE setSizeGrip)

public:
    explicit TStatusBar(QWidget* parent = nullptr);

    bool SimplePanel() const { return simplePanel_; }
    void setSimplePanel(bool on);
    QString SimpleText() const { return simpleText_; }
    void setSimpleText(const QString& text);
    bool SizeGrip() const;
    void setSizeGrip(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool simplePanel_ = false;
    QString simpleText_;
    QSizeGrip* grip_;
};
