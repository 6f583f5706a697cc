// The values the batch tool's options take, each read one way with one
// error style: a UsageError whose message names the option and says what it
// takes ("--radius takes an integer from 1 to 1000, not '0'"). Nothing here
// looks at the file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "usage_error.h"

namespace cli {

// The numbers an option takes: from `minimum` to `maximum`, whole numbers
// only when `decimals` is 0.
struct NumberRange {
    double minimum = 0;
    double maximum = 0;
    int decimals = 0;
};

// `text` read as a number in `range` for the option `option` ("--radius",
// "-k"). A whole number is decimal digits with an optional leading '-'; any
// other number is also written as a fraction or with an exponent ("0.5",
// "-.2", "2e-1"). Throws UsageError "OPTION takes an integer from MIN to
// MAX, not 'TEXT'" ("a number" where fractions are allowed) for anything
// else, a value out of range included.
double parseNumber(std::string_view text, std::string_view option, const NumberRange& range);

// A number as the help and the messages write it: "15", "-0.2".
std::string numberText(double value);

// "1 to 1000", "-5 to 5".
std::string rangeText(const NumberRange& range);

// ---- named values: the row of a table whose `name` is the text ------------

// The names of `rows`, in table order, separated by ", ".
template <class Rows>
std::string namesOf(const Rows& rows) {
    std::string names;
    for (const auto& row : rows) names.append(names.empty() ? "" : ", ").append(row.name);
    return names;
}

// The row of `rows` whose name is exactly `name`, or null.
template <class Rows>
auto findNamed(const Rows& rows, std::string_view name) -> decltype(&*std::begin(rows)) {
    for (const auto& row : rows)
        if (row.name == name) return &row;
    return nullptr;
}

// The row of `rows` whose name is exactly `name`. Throws UsageError
// "unknown WHAT 'NAME'; OPTION takes one of NAMES", listing every name of
// the table.
template <class Rows>
const auto& chooseNamed(const Rows& rows, std::string_view name, std::string_view what, std::string_view option) {
    if (const auto* row = findNamed(rows, name)) return *row;
    throw UsageError("unknown " + std::string(what) + " '" + std::string(name) + "'; " + std::string(option) +
                     " takes one of " + namesOf(rows));
}

// ---- values of their own form ---------------------------------------------

// Which part of the input list a run processes: the inputs whose position in
// the whole list (0-based), taken modulo `count`, is `index`.
struct Shard {
    std::size_t index = 0;
    std::size_t count = 1;
    bool contains(std::size_t position) const { return position % count == index; }
};

// The value of --shard: "K/N", both decimal, 0 <= K < N.
Shard parseShard(const std::string& text);

// The value of --memory: a number of bytes, or of K, M, G or T (powers of
// 1024, either case), more than 0.
std::uint64_t parseMemory(const std::string& text);

}  // namespace cli
