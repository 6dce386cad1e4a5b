/*
 * Parses a multipart/form-data body held in memory into its plain form fields. HeaderParam
 * supplies the boundary from the Content-Type, then the field name and file mark from each part's
 * Content-Disposition. ParseMultipartForm moves a single view, rest, forward through the preamble,
 * part headers, content and delimiter, without going back. On an error the result may already hold
 * earlier fields, so callers must look at err first.
 */
#include "framework/chain-app/client/router/multipart.h"
#include "libs/strings/ascii.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace zyx::sdk::client::router {

namespace {

// Blanks around a header line and its closing CR.
std::string_view TrimLine(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The next line (without its CR LF or LF) and the rest after it; none when
// no line end follows.
std::optional<std::string_view> NextLine(std::string_view& rest) {
  const size_t nl = rest.find('\n');
  // rest is left untouched here, and an unterminated last line isn't returned.
  if (nl == std::string_view::npos) return std::nullopt;
  std::string_view line = rest.substr(0, nl);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  rest.remove_prefix(nl + 1);
  return line;
}

errors::Error ErrEOF() { return errors::Error::New("multipart: NextPart: EOF"); }

}  // namespace

// Skips the main value before the first ';' and returns the first parameter whose name matches,
// ignoring case. In form-data; name="a;b"; filename=x the quoted value is a;b and takes 5 bytes
// with its quotes, so the search resumes at the ';' before filename.
std::optional<std::string> HeaderParam(std::string_view header, std::string_view name) {
  size_t semi = header.find(';');
  while (semi != std::string_view::npos) {
    header.remove_prefix(semi + 1);
    std::string_view item = header;
    // A quoted value may hold ';': find the end of this parameter by hand.
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view key = TrimLine(item.substr(0, eq));
    std::string_view after = item.substr(eq + 1);
    while (!after.empty() && (after.front() == ' ' || after.front() == '\t')) after.remove_prefix(1);
    std::string value;
    size_t consumed = 0;
    if (!after.empty() && after.front() == '"') {
      size_t i = 1;
      for (; i < after.size() && after[i] != '"'; ++i) {
        // A backslash makes the next byte literal, so an escaped quote doesn't end the value.
        if (after[i] == '\\' && i + 1 < after.size()) ++i;
        value += after[i];
      }
      // Steps over the closing quote. When that is missing, i + 1 would pass the end and substr
      // below would throw, hence the min.
      consumed = std::min(after.size(), i + 1);
    } else {
      const size_t end = after.find(';');
      value = std::string(TrimLine(after.substr(0, end)));
      consumed = end == std::string_view::npos ? after.size() : end;
    }
    if (strings::EqualFoldAscii(key, name)) return value;
    header = after.substr(consumed);
    semi = header.find(';');
  }
  return std::nullopt;
}

errors::Result<Values> ParseMultipartForm(std::string_view content_type, std::string_view body) {
  errors::Result<Values> res;
  auto boundary = HeaderParam(content_type, "boundary");
  if (!boundary || boundary->empty()) {
    res.err = errors::Error::New("no multipart boundary param in Content-Type");
    return res;
  }
  const std::string dash = "--" + *boundary;
  // The line break before a delimiter belongs to the delimiter, so it isn't counted as content.
  const std::string delimiter = "\r\n" + dash;

  // Skip the preamble up to the first delimiter line.
  std::string_view rest = body;
  while (true) {
    auto line = NextLine(rest);
    if (!line) {
      res.err = ErrEOF();
      return res;
    }
    if (TrimLine(*line) == dash) break;
    if (TrimLine(*line) == dash + "--") return res;  // no parts at all
  }
  while (true) {
    // Part headers up to the empty line.
    std::optional<std::string> name;
    // Declared inside the loop, like name, so nothing carries over from the previous part.
    bool is_file = false;
    while (true) {
      auto line = NextLine(rest);
      if (!line) {
        res.err = ErrEOF();
        return res;
      }
      // Only a truly empty line ends the headers; one holding just blanks has no colon and is
      // reported as malformed.
      if (line->empty()) break;
      const size_t colon = line->find(':');
      if (colon == std::string_view::npos) {
        res.err = errors::Error::New("multipart: NextPart: malformed MIME header line");
        return res;
      }
      if (strings::EqualFoldAscii(TrimLine(line->substr(0, colon)), "Content-Disposition")) {
        const std::string_view value = TrimLine(line->substr(colon + 1));
        name = HeaderParam(value, "name");
        // The mere presence of filename marks a file, even with an empty value.
        is_file = HeaderParam(value, "filename").has_value();
      }
    }
    // The content runs up to the next delimiter.
    const size_t end = rest.find(delimiter);
    if (end == std::string_view::npos) {
      res.err = errors::Error::New("multipart: NextPart: EOF");
      return res;
    }
    // Repeated names collect their values in body order. Files and unnamed parts are dropped.
    if (name && !is_file) res.value[*name].emplace_back(rest.substr(0, end));
    rest.remove_prefix(end + delimiter.size());
    // Whatever follows the closing delimiter is ignored.
    if (rest.substr(0, 2) == "--") return res;  // the closing delimiter
    auto line = NextLine(rest);
    // Only blanks may follow on the delimiter's line. With boundary "b", a content line starting
    // "--bX" also matches the search and ends up as this error.
    if (!line || !TrimLine(*line).empty()) {
      res.err = errors::Error::New("multipart: NextPart: malformed delimiter");
      return res;
    }
  }
}

}  // namespace zyx::sdk::client::router
