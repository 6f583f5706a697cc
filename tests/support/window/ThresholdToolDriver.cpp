/*
 * Drives the threshold tool through key presses and control changes. It handles pending events
 * after each step, so the window has taken in one change before the next step or check.
 */
#include "window/ThresholdToolDriver.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QtTest>

#include "form/Unit1.h"
#include "imaging/methods.h"
#include "tools/HistogramWindow.h"

HistogramWindow* openThresholdTool(TFormMain& form) {
    QTest::keyClick(&form, Qt::Key_H, Qt::ControlModifier);
    HistogramWindow* window = thresholdTool(form);
    // A tool window that is found but hidden counts as not opened.
    return window && window->isVisible() ? window : nullptr;
}

HistogramWindow* thresholdTool(TFormMain& form) {
    return form.findChild<HistogramWindow*>();
}

void settle() {
    QCoreApplication::processEvents();
}

void setCheckedByKey(QWidget* box, bool on) {
    // Space toggles, so it is pressed only when the state differs; pressing it on a box that
    // already matches would undo it.
    if (box->property("checked").toBool() != on) QTest::keyClick(box, Qt::Key_Space);
    settle();
}

void typeNumber(QDoubleSpinBox* box, double value) {
    box->selectAll();
    QTest::keyClicks(box, box->textFromValue(value));
    QTest::keyClick(box, Qt::Key_Enter);
    settle();
}

bool chooseLocalThreshold(HistogramWindow& window, const imaging::LocalThreshold& local) {
    auto* box = window.findChild<QGroupBox*>(QStringLiteral("localThreshold"));
    auto* method = window.findChild<QComboBox*>(QStringLiteral("localMethod"));
    if (!box || !method) return false;
    setCheckedByKey(box, true);
    method->setCurrentIndex(imaging::indexOf(local.method));
    settle();
    // Each parameter's spin box is found by an object name equal to the row's option text.
    for (const imaging::ParameterRow& row : imaging::rowOf(local.method).parameters) {
        const QString name = QString::fromUtf8(row.option.data(), qsizetype(row.option.size()));
        auto* number = window.findChild<QDoubleSpinBox*>(name);
        if (!number) return false;
        if (number->value() != local.value(row.parameter)) typeNumber(number, local.value(row.parameter));
    }
    // The group box's actual state is returned, so this is false also when the key press did not
    // check it.
    return box->isChecked();
}
