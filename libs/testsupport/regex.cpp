/*
 * Compiles the pattern anew on each call and runs std::regex over the text; results are copied out
 * as strings, so nothing returned refers to `text`. A malformed pattern throws std::regex_error.
 */
#include "libs/testsupport/regex.h"

#include <regex>

namespace zyx::testsupport {

bool RegexSearch(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex(pattern));
}

namespace {

std::vector<std::string> Groups(const std::smatch& m) {
  std::vector<std::string> groups;
  // A group that took no part in the match gives "", which keeps the group numbers in place.
  for (const auto& g : m) groups.push_back(g.str());
  return groups;
}

}  // namespace

std::vector<std::string> RegexFind(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return {};
  return Groups(m);
}

std::vector<std::vector<std::string>> RegexFindAll(const std::string& text, const std::string& pattern) {
  const std::regex re(pattern);
  std::vector<std::vector<std::string>> found;
  // The iterator refers to `re`, which must therefore outlive the loop.
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) found.push_back(Groups(*it));
  return found;
}

std::string RegexReplace(const std::string& text, const std::string& pattern, const std::string& replacement) {
  return std::regex_replace(text, std::regex(pattern), replacement);
}

}  // namespace zyx::testsupport
