// Runs the main window's tests (test_window_*.cpp) in one program, so that
// "test_app_window NAME..." runs the named test functions wherever they are.
#include "WindowTest.h"
#include "window/WindowTestMain.h"

int main(int argc, char* argv[]) {
    std::vector<std::unique_ptr<QObject>> tests;
    tests.push_back(layoutTests());
    tests.push_back(browsingTests());
    tests.push_back(operationTests());
    tests.push_back(splitterTests());
    tests.push_back(saveTests());
    return runWindowTests(argc, argv, tests);
}
