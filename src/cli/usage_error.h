// Wrong usage of the batch tool: what the command line asks for cannot be
// done. The message says what is wrong, for one line on stderr before the
// usage lines; the exit status is 2.
#pragma once

#include <stdexcept>

namespace cli {

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace cli
