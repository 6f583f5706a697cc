// quarnel-doc-tables: fills the table markers of a document (doc_tables.h)
// from the program's rows.
//   quarnel-doc-tables FILE [OUTPUT]   FILE filled, to OUTPUT or stdout
//   quarnel-doc-tables --check FILE    exit status 1 when FILE's tables are
//                                      not those of the rows
// Built with the project, not installed.

#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "doc_tables.h"

namespace {

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read '" + path + "'");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first line where `a` and `b` differ, 1-based.
std::size_t firstDifferentLine(const std::string& a, const std::string& b) {
    std::size_t line = 1;
    for (std::size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i)
        if (a[i] == '\n') ++line;
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string first = argc > 1 ? argv[1] : "";
        if (first == "--check" && argc == 3) {
            const std::string text = readWhole(argv[2]);
            const std::string filled = cli::fillTables(text);
            if (filled == text) return 0;
            std::cerr << argv[2] << ":" << firstDifferentLine(text, filled)
                      << ": the generated tables differ from the program's rows; run scripts/update-docs.sh\n";
            return 1;
        }
        if (argc == 2 || argc == 3) {
            const std::string filled = cli::fillTables(readWhole(first));
            if (argc == 2) {
                std::cout << filled;
                return 0;
            }
            std::ofstream out(argv[2], std::ios::binary);
            out << filled;
            out.close();
            if (!out) throw std::runtime_error(std::string("cannot write '") + argv[2] + "'");
            return 0;
        }
        std::cerr << "usage: quarnel-doc-tables FILE [OUTPUT] | --check FILE\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "quarnel-doc-tables: " << e.what() << "\n";
        return 1;
    }
}
