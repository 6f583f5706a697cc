#include "file_list.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "usage_error.h"

namespace cli {

namespace {

// The longest path the system takes, in bytes (PATH_MAX counts the final NUL).
constexpr std::size_t kLongestPath = PATH_MAX - 1;

}  // namespace

void readFileList(const std::string& source, bool nullSeparated, const std::function<void(std::string&&)>& add) {
    const char separator = nullSeparated ? '\0' : '\n';
    const char* const entry = nullSeparated ? "name " : "line ";
    const int fd = source == "-" ? STDIN_FILENO : ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw UsageError("cannot read the file list '" + source + "': " + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { if (fd != STDIN_FILENO) ::close(fd); }
    } closer{fd};
    const auto fail = [&](std::size_t number, const std::string& what) {
        throw UsageError(entry + std::to_string(number) + " of the file list '" + source + "' " + what);
    };
    std::string line;
    std::size_t number = 1;
    const auto endEntry = [&] {
        if (!nullSeparated && !line.empty() && line.back() == '\r')
            fail(number, "ends in a carriage return, as in a list with Windows line ends: '" + line + "'");
        if (!line.empty()) add(std::move(line));
        line.clear();
    };
    char block[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw UsageError("cannot read the file list '" + source + "': " + std::strerror(errno));
        }
        for (ssize_t i = 0; i < got; ++i) {
            const char c = block[i];
            if (c == separator) {
                endEntry();
                ++number;
                continue;
            }
            if (c == '\0') fail(number, "holds a NUL byte, which no path holds");
            if (line.size() == kLongestPath)
                fail(number, "is longer than " + std::to_string(kLongestPath) + " bytes, the longest path");
            line += c;
        }
        if (got == 0) break;
    }
    endEntry();
}

}  // namespace cli
