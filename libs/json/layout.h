// For writers that lay their text out as they go, in Indent's layout (each
// member and element on its own line, the prefix and one indent per level):
// the line break that starts a member or element.
#pragma once

#include <string>
#include <string_view>

namespace zyx::json {

// A line break, the prefix and `level` indents. `lines` holds "\n", the
// prefix and as many indents as the caller keeps (or nothing): a break that
// fits in it is one append.
inline void AppendLineBreak(std::string& out, std::string_view prefix, std::string_view indent, std::string_view lines,
                            int level) {
  const size_t n = 1 + prefix.size() + static_cast<size_t>(level) * indent.size();
  if (n <= lines.size()) {
    out.append(lines.data(), n);
    return;
  }
  out += '\n';
  out += prefix;
  for (int i = 0; i < level; ++i) out += indent;
}

}  // namespace zyx::json
