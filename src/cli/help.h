// The batch tool's usage lines and help, made from the command and option
// rows (option_table.h) and the method tables (imaging/methods.h): every
// name, range and default they show is read from a row.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cli {

// The short usage lines, shown after a usage error.
std::string usageText();

// The whole help of --help.
std::string helpText();

// `text` laid out in lines of at most `width` characters after `lead` (a
// name in the left column): the first line starts at `column`, or two
// spaces after a longer lead; the lines after it are indented to `column`.
// Each line ends with a newline; a word longer than a line stands alone.
std::string wrapped(std::string_view lead, std::string_view text, std::size_t column, std::size_t width = 79);

}  // namespace cli
