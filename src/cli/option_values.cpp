/*
 * Reads option values from command-line text and throws a UsageError that quotes the text and says
 * what the option takes. parseNumber checks the characters itself before from_chars or strtod
 * convert them, then checks the range. Its messages give the bounds through rangeText and
 * numberText. parseShard and parseMemory read forms of their own.
 */
#include "option_values.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace cli {

double parseNumber(std::string_view text, std::string_view option, const NumberRange& range) {
    const bool whole = range.decimals == 0;
    const auto fail = [&]() -> double {
        throw UsageError(std::string(option) + (whole ? " takes an integer from " : " takes a number from ") +
                         rangeText(range) + ", not '" + std::string(text) + "'");
    };
    double value = 0;
    if (whole) {
        // Only a leading '-' is skipped, so "-12" passes while "+12" and "12.0" fail here.
        const std::string_view digits = text.substr(!text.empty() && text[0] == '-' ? 1 : 0);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return fail();
        long long number = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        // from_chars reports a value beyond long long as an error, so a long run of digits fails
        // instead of wrapping.
        if (error != std::errc() || end != text.data() + text.size()) return fail();
        value = double(number);
    } else {
        // This check alone lets "1.2.3" through; strtod stops at the second '.', and the end check
        // below refuses it. Letters other than e and E are refused here, so "inf" and "nan" never
        // reach strtod.
        if (text.empty() || text.find_first_not_of("+-.0123456789eE") != std::string_view::npos) return fail();
        const std::string copy(text);  // strtod wants the final NUL
        char* end = nullptr;
        errno = 0;
        value = std::strtod(copy.c_str(), &end);
        // ERANGE from strtod catches overflow and underflow; isfinite catches what remains.
        if (*end != '\0' || errno != 0 || !std::isfinite(value)) return fail();
    }
    if (value < range.minimum || value > range.maximum) return fail();
    return value;
}

std::string numberText(double value) {
    char text[64];
    // Fixed format with no precision gives the shortest exact text, so 15.0 is written "15".
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    // When 64 characters are too few for a fixed value, such as 1e300, to_string writes it
    // instead.
    return error == std::errc() ? std::string(text, end) : std::to_string(value);
}

std::string rangeText(const NumberRange& range) {
    return numberText(range.minimum) + " to " + numberText(range.maximum);
}

Shard parseShard(const std::string& text) {
    const auto fail = [&]() -> Shard {
        throw UsageError("--shard takes K/N with 0 <= K < N, not '" + text + "'");
    };
    const auto slash = text.find('/');
    if (slash == std::string::npos) return fail();
    const auto number = [&](const std::string& digits) -> std::size_t {
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            fail();
        // Nine digits at most keep stoul within any unsigned long, so it cannot throw.
        return std::stoul(digits);
    };
    Shard shard;
    shard.index = number(text.substr(0, slash));
    shard.count = number(text.substr(slash + 1));
    // "3/3" and "1/0" are refused; "0/1" is accepted.
    if (shard.count == 0 || shard.index >= shard.count) return fail();
    return shard;
}

std::uint64_t parseMemory(const std::string& text) {
    const auto fail = [&](const std::string& what) -> std::uint64_t {
        throw UsageError("--memory takes a size such as 512M, 1G, 2048K or a number of bytes, not '" + text + "'" +
                         what);
    };
    const std::size_t digits = text.find_first_not_of("0123456789");
    // digits is 0 for text starting with a non-digit such as "M" or "-1". Empty text gives npos,
    // hence the separate test.
    if (digits == 0 || text.empty()) return fail("");
    int shift = 0;
    if (digits != std::string::npos) {
        const std::string unit = text.substr(digits);
        const std::string_view units = "kmgt";
        const std::size_t at = unit.size() == 1 ? units.find(char(std::tolower(static_cast<unsigned char>(unit[0]))))
                                                : std::string_view::npos;
        if (at == std::string_view::npos) return fail(": the unit is K, M, G or T");
        // "512M" finds 'm' at 1, so shift is 20 and the result is 512 << 20 = 536870912.
        shift = 10 * int(at + 1);
    }
    const std::string number = text.substr(0, digits);
    // Any 19 digits fit in 64 bits, so stoull cannot throw.
    if (number.size() > 19) return fail(": too large");
    const std::uint64_t value = std::stoull(number);
    if (value == 0) return fail(": the budget must be more than 0");
    // The maximum shifted right is the largest value that survives the left shift unchanged.
    if (value > (~std::uint64_t(0) >> shift)) return fail(": too large");
    return value << shift;
}

}  // namespace cli
