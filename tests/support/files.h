// Files and folders for tests: whole files read and written in one call, and
// what a folder holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

// The file's bytes; empty when it cannot be read.
std::vector<std::uint8_t> readFile(const std::string& path);

// The same as text, for output files and reports.
std::string readText(const std::string& path);

// The names in a folder, "." and ".." left out, sorted.
std::vector<std::string> entries(const std::string& folder);
