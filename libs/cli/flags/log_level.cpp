/*
 * Turns a log-level list into a filter around a given logger. ParseLogLevel splits the list at
 * commas and each entry at its colon, then collects one filter option per entry in list order. The
 * option for the default level is added at the end only if no entry named "*". The first bad entry
 * ends the work with an error that quotes it, and no logger is returned.
 */
#include "libs/cli/flags/log_level.h"

#include <string>
#include <vector>

#include "libs/log/filter.h"

namespace zyx::cli::flags {
namespace {

// Empty pieces are kept, so a trailing comma yields an empty entry, which ParseLogLevel then
// rejects.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      out.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

std::string ListText(const std::vector<std::string>& entries) {
  std::string out = "[";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ' ';
    out += entries[i];
  }
  return out + "]";
}

}  // namespace

errors::Result<log::Logger> ParseLogLevel(std::string_view lvl_in, log::Logger logger, std::string_view default_level) {
  if (lvl_in.empty()) return errors::Error::New("empty log level");
  std::string lvl(lvl_in);
  // Applies only when the whole list has no colon: info becomes *:info, but in info,a:debug the
  // bare info stays and fails the pair check.
  if (lvl.find(':') == std::string::npos) lvl = "*:" + lvl;

  std::vector<std::string> entries = Split(lvl, ',');
  std::vector<log::Option> options;
  bool default_set = false;
  for (const auto& entry : entries) {
    std::vector<std::string> parts = Split(entry, ':');
    if (parts.size() != 2) {
      return errors::Error::New(
          "expected list in a form of \"module:level\" pairs, given pair " + entry + ", list " + ListText(entries));
    }
    const std::string& module = parts[0];
    const std::string& level = parts[1];
    if (module == "*") {
      auto opt = log::AllowLevel(level);
      if (opt.err) {
        return errors::WrapPrefix("Failed to parse default log level (pair " + entry + ", list " + lvl + ")", opt.err);
      }
      options.push_back(std::move(opt.value));
      default_set = true;
      continue;
    }
    if (level == "debug") {
      options.push_back(log::AllowDebugWith("module", module));
    } else if (level == "info") {
      options.push_back(log::AllowInfoWith("module", module));
    } else if (level == "error") {
      options.push_back(log::AllowErrorWith("module", module));
    } else if (level == "none") {
      options.push_back(log::AllowNoneWith("module", module));
    } else {
      return errors::Error::New("expected either \"info\", \"debug\", \"error\" or \"none\" log level, given " + level +
                                " (pair " + entry + ", list " + ListText(entries) + ")");
    }
  }
  // default_level is parsed only here, so a bad one goes unnoticed when the list has a * entry.
  if (!default_set) {
    auto opt = log::AllowLevel(default_level);
    if (opt.err) return opt.err;
    options.push_back(std::move(opt.value));
  }
  return log::NewFilter(std::move(logger), options);
}

}  // namespace zyx::cli::flags
