/*
 * Keeps two scroll boxes and their images at one zoom and one scroll position. The constructor
 * filters both viewports' events, for Ctrl+wheel zoom and for refitting on resize, and links each
 * pair of matching scroll bars so that moving one moves the other through follow. The following_
 * flag stops a copied value from echoing back. Every zoom command ends in zoomTo, which keeps an
 * anchored picture point in place; while fit_ is set, refit recomputes the zoom on resizes and on
 * new pictures of the first image.
 */
#include "view/ViewSync.h"

#include <QEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "view/TImage.h"
#include "controls/TScrollBox.h"

namespace {

// Zoom steps are powers of the square root of 2: step k is 2^(k/2).
constexpr int kFirstStep = -8;  // 1/16
constexpr int kLastStep = 10;   // 32

// Step 0 is 1, step 1 about 1.414, step 3 about 2.83; the end steps give exactly kMinZoom and
// kMaxZoom.
double stepZoom(int step) { return std::exp2(step / 2.0); }

}  // namespace

ViewSync::ViewSync(TScrollBox* box1, TImage* image1, TScrollBox* box2, TImage* image2, QObject* parent)
    : QObject(parent), box1_(box1), image1_(image1), box2_(box2), image2_(image2) {
    for (TScrollBox* box : {box1_, box2_}) box->viewport()->installEventFilter(this);
    const auto link = [this](QScrollBar* a, QScrollBar* b) {
        connect(a, &QScrollBar::valueChanged, this, [this, a, b] { follow(a, b); });
        connect(b, &QScrollBar::valueChanged, this, [this, a, b] { follow(b, a); });
    };
    link(box1_->horizontalScrollBar(), box2_->horizontalScrollBar());
    link(box1_->verticalScrollBar(), box2_->verticalScrollBar());
    // Only the first image's picture changes reach newPicture.
    connect(image1_, &TImage::pictureChanged, this, &ViewSync::newPicture);
}

void ViewSync::zoomIn() {
    fit_ = false;
    zoomSteps(1, box1_, QPointF(box1_->viewport()->rect().center()));
}

void ViewSync::zoomOut() {
    fit_ = false;
    zoomSteps(-1, box1_, QPointF(box1_->viewport()->rect().center()));
}

void ViewSync::fit() {
    fit_ = true;
    refit();
}

void ViewSync::actualSize() {
    fit_ = false;
    zoomTo(1.0, box1_, QPointF(box1_->viewport()->rect().center()));
}

void ViewSync::zoomSteps(int steps, TScrollBox* box, QPointF anchor) {
    // From a zoom between steps (at fit), the first step goes to the
    // neighbouring step in that direction.
    int step = kFirstStep;
    // Going up, the scan looks for the first step above the zoom, with a relative 1e-9 margin so
    // that a zoom lying on a step counts as that step. From 1 the scan stops at step 1 (1.414),
    // and from a fitted 1.2 it also stops at step 1; a turn of 2 steps then adds one more,
    // reaching step 2 (zoom 2).
    if (steps > 0) {
        while (step < kLastStep && stepZoom(step) <= zoom_ * (1 + 1e-9)) ++step;
        step += steps - 1;
    } else {
        // Going down mirrors this: from 1 the scan stops at step -1 (0.707), and steps + 1 adds
        // any further steps.
        step = kLastStep;
        while (step > kFirstStep && stepZoom(step) >= zoom_ * (1 - 1e-9)) --step;
        step += steps + 1;
    }
    zoomTo(stepZoom(std::clamp(step, kFirstStep, kLastStep)), box, anchor);
}

void ViewSync::zoomTo(double zoom, TScrollBox* box, QPointF anchor) {
    zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    const qreal scale = box->devicePixelRatioF();
    QScrollBar* h = box->horizontalScrollBar();
    QScrollBar* v = box->verticalScrollBar();
    // The picture point (in picture pixels) under the anchor stays there.
    const QPointF picture = (QPointF(h->value(), v->value()) + anchor) * scale / zoom_;
    zoom_ = zoom;
    image1_->setZoom(zoom);
    image2_->setZoom(zoom);
    const QPointF origin = picture * zoom / scale - anchor;
    // While following_ is set, the linked valueChanged handlers do nothing as each pane is set in
    // turn.
    following_ = true;
    for (TScrollBox* each : {box1_, box2_}) {
        each->horizontalScrollBar()->setValue(qRound(origin.x()));
        each->verticalScrollBar()->setValue(qRound(origin.y()));
    }
    following_ = false;
    // Where one pane could not go as far as the other, both take the place
    // the anchored pane reached.
    follow(h, h == box1_->horizontalScrollBar() ? box2_->horizontalScrollBar() : box1_->horizontalScrollBar());
    follow(v, v == box1_->verticalScrollBar() ? box2_->verticalScrollBar() : box1_->verticalScrollBar());
    emit zoomChanged();
}

// Takes the first image's displayed picture, or else the second's. For each open pane it finds the
// largest zoom at which the picture fits the viewport's room in device pixels, and the smallest
// over the panes wins. With room 800 x 600, ratio 2 and a 4000 x 1000 picture, that is min(0.4,
// 1.2) = 0.4.
double ViewSync::fitZoom() const {
    QImage picture = image1_->displayedImage();
    if (picture.isNull()) picture = image2_->displayedImage();
    if (picture.isNull()) return zoom_;
    double zoom = 0;
    for (TScrollBox* box : {box1_, box2_}) {
        const QSize room = box->maximumViewportSize();
        if (room.width() <= 0 || room.height() <= 0) continue;  // a collapsed pane
        const qreal scale = box->devicePixelRatioF();
        const double fits = std::min(room.width() * scale / picture.width(), room.height() * scale / picture.height());
        zoom = zoom == 0 ? fits : std::min(zoom, fits);
    }
    if (zoom == 0) return zoom_;
    // Enlarged only by whole factors, so that every pixel is the same square.
    if (zoom >= 1) zoom = std::floor(zoom);
    return std::clamp(zoom, kMinZoom, kMaxZoom);
}

void ViewSync::refit() {
    if (refitting_) return;  // the fitted pictures can change the panes' scroll bars
    refitting_ = true;
    zoomTo(fitZoom(), box1_, QPointF(0, 0));
    scrollHome();
    refitting_ = false;
}

void ViewSync::follow(QScrollBar* leader, QScrollBar* follower) {
    // Does nothing while another value is being set, so the follower's own valueChanged does not
    // copy back to the leader.
    if (following_) return;
    following_ = true;
    follower->setValue(leader->value());
    following_ = false;
}

void ViewSync::scrollHome() {
    following_ = true;
    for (TScrollBox* box : {box1_, box2_}) {
        box->horizontalScrollBar()->setValue(0);
        box->verticalScrollBar()->setValue(0);
    }
    following_ = false;
}

void ViewSync::newPicture() {
    // fitNewPictures_ turns fit on only when the first image shows something; otherwise fit_ keeps
    // its earlier state.
    if (fitNewPictures_ && !image1_->displayedImage().isNull()) fit_ = true;
    if (fit_) refit();
    // Runs even after refit has scrolled home, so every new picture starts at the top-left.
    scrollHome();
}

bool ViewSync::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Wheel: {
            auto* wheel = static_cast<QWheelEvent*>(event);
            if (!(wheel->modifiers() & Qt::ControlModifier)) break;
            TScrollBox* box = watched == box1_->viewport() ? box1_ : watched == box2_->viewport() ? box2_ : nullptr;
            if (!box) break;
            // Partial turns add up until they reach 120 units, one step. Three events of 40 make
            // one step. A total of -200 makes -1 step, because integer division truncates, and
            // keeps -80 for later.
            wheelRest_ += wheel->angleDelta().y();
            const int steps = wheelRest_ / 120;
            wheelRest_ -= steps * 120;
            if (steps) {
                fit_ = false;
                zoomSteps(steps, box, wheel->position());
            }
            // The event is consumed even when no whole step is reached, so the pane does not
            // scroll instead.
            return true;
        }
        case QEvent::Resize:
            // The filter returns false, so the box still gets the resize.
            if (fit_ && (watched == box1_->viewport() || watched == box2_->viewport())) refit();
            break;
        default: break;
    }
    return false;
}
