// A panel: a container with a raised one-pixel bevel that places its aligned
// children (see TAlign.h) inside the bevel, and again whenever it or one of
// them changes size or is shown or hidden. OnResize is raised after each
// change of the panel's own size, once its children are in place.
#pragma once

#include <QWidget>

class TPanel : public QWidget {
    Q_OBJECT
    // False for a plain container without bevel (the form's client area).
    Q_PROPERTY(bool BevelRaised READ BevelRaised WRITE setBevelRaised)

public:
    explicit TPanel(QWidget* parent = nullptr);

    bool BevelRaised() const { return bevelRaised_; }
    void setBevelRaised(bool raised);

    // The area the aligned children share: inside the bevel.
    QRect clientRect() const;
    // Places the aligned children again.
    void Realign();

signals:
    void OnResize(QObject* Sender);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void childEvent(QChildEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool bevelRaised_ = true;
    bool aligning_ = false;
};
