// The threshold tool window driven as a user drives it: opened with Ctrl+H,
// its controls found by their object names, boxes checked with the Space key
// and numbers typed into their boxes.
#pragma once

#include <QString>

#include "imaging/local_threshold.h"

class HistogramWindow;
class QDoubleSpinBox;
class QWidget;
class TFormMain;

// The tool window of `form` after Ctrl+H; null when none is shown.
HistogramWindow* openThresholdTool(TFormMain& form);

// The tool window of `form` once it has been opened, else null.
HistogramWindow* thresholdTool(TFormMain& form);

// The events waiting handled, as the window's event loop would before the
// next input: what the tool's controls changed is taken in and the result
// shown made again. The helpers below end with it.
void settle();

// A check box or checkable group box (its "checked" property) brought to
// `on` with the Space key, as a user toggles it; nothing when it is so
// already.
void setCheckedByKey(QWidget* box, bool on);

// `value` typed into the number box in place of its text, then Enter.
void typeNumber(QDoubleSpinBox* box, double value);

// The tool window's local threshold set to `local` through its controls:
// "Local threshold" checked, the method chosen, and each number the method
// takes typed where it differs from the box's. False when a control is
// missing.
bool chooseLocalThreshold(HistogramWindow& window, const imaging::LocalThreshold& local);
