// quarnel-cli: the batch tool. Everything it does is in the quarnel_cli
// library (run_tool.h).

#include <string>
#include <vector>

#include "run_tool.h"

int main(int argc, char** argv) { return cli::runTool(std::vector<std::string>(argv + 1, argv + argc)); }
