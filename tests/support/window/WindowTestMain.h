// The main of a window test executable: runs its test objects in turn under
// the application frame (TApplication, named "Quarnel", staying up when its
// last window closes), as the program runs the window.
#pragma once

#include <QObject>
#include <memory>
#include <vector>

// Runs each of `tests` with QTest::qExec. Test function names on the command
// line go to the objects that have them; an object with none of the named
// functions is skipped. The exit code is the number of objects that failed.
int runWindowTests(int argc, char* argv[], const std::vector<std::unique_ptr<QObject>>& tests);
