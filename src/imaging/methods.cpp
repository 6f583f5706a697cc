/*
 * Looks up global and local threshold methods by name in their row tables, and joins each table's
 * names into one comma-separated list built on first call.
 */
#include "imaging/methods.h"

#include <string>

namespace imaging {
namespace {

// Scans rows in order and returns the first row whose name matches exactly; no match gives
// nullopt.
template <class Rows>
auto methodNamed(const Rows& rows, std::string_view name) -> std::optional<decltype(rows[0].method)> {
    for (const auto& row : rows)
        if (row.name == name) return row.method;
    return std::nullopt;
}

template <class Rows>
std::string namesOf(const Rows& rows) {
    std::string names;
    for (const auto& row : rows) {
        // The separator goes only before the second and later names, so rows "a", "b" give "a, b".
        if (!names.empty()) names += ", ";
        names += row.name;
    }
    return names;
}

}  // namespace

std::optional<GlobalMethod> globalMethodNamed(std::string_view name) { return methodNamed(kGlobalMethodRows, name); }
std::optional<LocalMethod> localMethodNamed(std::string_view name) { return methodNamed(kLocalMethodRows, name); }

std::string_view globalMethodNames() {
    // Static, so the returned view stays valid after the call.
    static const std::string names = namesOf(kGlobalMethodRows);
    return names;
}

std::string_view localMethodNames() {
    static const std::string names = namesOf(kLocalMethodRows);
    return names;
}

}  // namespace imaging
