// Reads lines of a text through a fixed 100-byte buffer, the way the armor
// reader sees its input: a line that does not fit, line end included, comes
// in pieces.
#pragma once

#include <cstddef>
#include <string_view>

namespace zyx::crypto::armor::internal {

inline constexpr size_t kLineBufferSize = 100;

class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}

  struct Line {
    std::string_view text;  // without "\n" or "\r\n"
    bool prefix = false;    // more pieces of the same line follow
  };

  // The next line or piece; false at the end of the input.
  bool Next(Line& out);

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace zyx::crypto::armor::internal
