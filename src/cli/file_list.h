// The lists of input paths the batch tool reads (--files-from), as a stream.
#pragma once

#include <functional>
#include <string>

namespace cli {

// Hands each path listed in `source` ("-": standard input), one a line, or
// each ended by a NUL byte with `nullSeparated` (-0), to `add` in list order;
// empty entries are skipped, every other one is a path exactly as written.
// Read as a stream in blocks, never more than one path ahead, so what the
// list costs in memory is what `add` keeps of it. Throws UsageError, at
// once whatever follows, naming the entry: for an entry longer than the
// longest path, a NUL byte in a line (which no path holds) or a carriage
// return before the line end (a list with Windows line ends); and for a
// list that cannot be read.
void readFileList(const std::string& source, bool nullSeparated, const std::function<void(std::string&&)>& add);

}  // namespace cli
