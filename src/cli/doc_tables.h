// The tables of the batch tool's manual page and of the README, made from
// the same rows as the help (option_table.h, imaging/methods.h), so that a
// new option or method needs no hand edit of either document.
//
// A document asks for a table with a marker:
//   roff      a line `.\" table: NAME`, replaced by the table (the manual
//             page is filled so at build time);
//   Markdown  a line `<!-- table: NAME ... -->` and, later, a line
//             `<!-- end of table: NAME -->`; the lines between them are the
//             table (the README keeps them, checked by a test and rewritten
//             by scripts/update-docs.sh).
// The tables: commands, options, global-methods, local-methods,
// local-parameters (the options of the local methods' numbers alone).
#pragma once

#include <string>
#include <string_view>

namespace cli {

enum class DocStyle { Roff, Markdown };

// The table `name` in `style`, each line ending with a newline. Throws
// std::invalid_argument for a name that is no table.
std::string docTable(std::string_view name, DocStyle style);

// `text` with the table of every marker in it made anew. Throws
// std::invalid_argument for an unknown table or a Markdown table without
// its end marker.
std::string fillTables(std::string_view text);

}  // namespace cli
