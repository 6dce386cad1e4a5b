/*
 * Joins the items into one string first, so a single write and flush puts the line out.
 */
#include "core/consensus/vestragraph/types/stdout_line.h"

#include <cstdio>
#include <string>

namespace zyx::vestragraph::types {

void PrintStdoutLine(std::initializer_list<std::string_view> items) {
  std::string line;
  for (const auto& item : items) {
    // The address test keeps the blank after an empty first item.
    if (!line.empty() || &item != items.begin()) line += ' ';
    line += item;
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace zyx::vestragraph::types
