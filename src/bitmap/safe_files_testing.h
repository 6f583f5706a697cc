// Switches for tests of the safe files (safe_files.h), defined in the
// library beside them: a test stops a TemporaryFile at a chosen step of its
// life, or makes it behave as on a file system without unnamed files, to
// show what a kill or a rival cleaner at that moment leaves behind. Left
// untouched, they change nothing; production code does not include this.
#pragma once

// The steps of a TemporaryFile's life at which the observer is called.
enum class TemporaryFileStep {
    madeUnlocked,  // fallback only: the hidden name just made, not yet locked
    created,       // open and locked; unnamed, or with its hidden name in the fallback
    named,         // with its hidden name, about to be renamed over the target
    renamed,       // renamed over the target, not yet closed
};

// Calls `observer` (when not null) at each TemporaryFileStep of every
// TemporaryFile in the process, in the thread that reaches the step; null,
// the default, calls nothing.
void setTemporaryFileObserver(void (*observer)(TemporaryFileStep));

// With `allowed` false, TemporaryFile makes no unnamed files and takes the
// hidden-name fallback, as on a file system without them; true, the default,
// restores the usual choice.
void allowUnnamedTemporaryFiles(bool allowed);
