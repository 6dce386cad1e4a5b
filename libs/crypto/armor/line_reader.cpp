#include "libs/crypto/armor/line_reader.h"

#include <algorithm>

namespace zyx::crypto::armor::internal {

bool LineReader::Next(Line& out) {
  if (pos_ >= text_.size()) return false;
  std::string_view rest = text_.substr(pos_);
  std::string_view window = rest.substr(0, std::min(rest.size(), kLineBufferSize));
  size_t nl = window.find('\n');
  if (nl != std::string_view::npos) {
    std::string_view line = window.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos_ += nl + 1;
    out = {line, false};
    return true;
  }
  if (window.size() < kLineBufferSize) {
    // The input ends inside this line; a lone '\r' at the very end stays.
    pos_ = text_.size();
    out = {window, false};
    return true;
  }
  // The buffer is full without a line end. A '\r' in its last byte may be
  // the start of "\r\n": keep it for the next piece.
  size_t n = kLineBufferSize;
  if (window.back() == '\r') --n;
  pos_ += n;
  out = {window.substr(0, n), true};
  return true;
}

}  // namespace zyx::crypto::armor::internal
