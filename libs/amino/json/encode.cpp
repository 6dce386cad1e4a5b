/*
 * Builds the text of a line break followed by repeated indents, and keeps the last one per thread
 * so that writes with the same layout skip the work.
 */
#include "libs/amino/json/encode.h"

#include <cstring>
#include <string>
#include <string_view>

namespace zyx::amino::json::enc {

size_t BuildLines(std::string_view prefix, std::string_view indent, char* lines) {
  size_t n = 0;
  if (1 + prefix.size() > kLinesRoom) return 0;
  lines[n++] = '\n';
  prefix.copy(lines + n, prefix.size());
  n += prefix.size();
  if (!indent.empty() && n + indent.size() <= kLinesRoom) {
    // One indent, then the indents so far doubled, then the whole
    // indents that still fit: a few copies instead of one per level.
    const size_t first = n;
    indent.copy(lines + n, indent.size());
    n += indent.size();
    while (n + (n - first) <= kLinesRoom) {
      std::memcpy(lines + n, lines + first, n - first);
      n += n - first;
    }
    // The loop ends with fewer than n - first bytes left, so this copy stays within what is
    // written. With no prefix and a two-blank indent, n is 129, rest is 126 and the result 255
    // bytes.
    const size_t rest = (kLinesRoom - n) / indent.size() * indent.size();
    std::memcpy(lines + n, lines + first, rest);
    n += rest;
  }
  return n;
}

std::string_view LayoutLines(std::string_view prefix, std::string_view indent, char (&room)[kLinesRoom]) {
  if (t_layout != nullptr) return std::string_view(room, BuildLines(prefix, indent, room));
  struct Kept {
    bool built = false;
    std::string prefix;
    std::string indent;
    char lines[kLinesRoom];
    size_t n = 0;
  };
  thread_local Kept kept;
  if (!kept.built || kept.prefix != prefix || kept.indent != indent) {
    kept.n = BuildLines(prefix, indent, kept.lines);
    kept.prefix.assign(prefix);
    kept.indent.assign(indent);
    kept.built = true;
  }
  // This view changes under its holder when a later top-level call on the thread rebuilds the
  // text.
  return std::string_view(kept.lines, kept.n);
}

}  // namespace zyx::amino::json::enc
