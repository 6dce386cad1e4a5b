/*
 * Keeps settings from several sources in separate maps and picks the winner at lookup time, so the
 * order in which sources are filled does not matter. Setters lower-case the key and store under
 * the mutex; ReadInConfig finds, reads and parses a file and then swaps in its settings as a
 * whole. The typed getters go through Get, which locks and calls GetLocked, where the precedence
 * is decided. The mutex is not recursive, so a method that holds it must not call a public method
 * that locks.
 */
#include "libs/cli/registry.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "libs/strings/ascii.h"

namespace zyx::cli {
namespace {

// The extensions looked for, in order. HCL files are not read.
const std::vector<std::string>& Extensions() {
  // Built once on first use. The order matters: within one directory the first extension with a
  // file wins.
  static const std::vector<std::string> exts = {
      "json", "toml", "yaml", "yml", "properties", "props", "prop", "dotenv", "env", "ini"};
  return exts;
}

// Anything that exists and is not a directory counts. stat follows symbolic links, so a link to a
// file is accepted.
bool IsFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Makes one pass from left to right. At each position the first matching pair wins, and its output
// is not scanned again, so one pair cannot rewrite what another produced. With "." and "-" both
// mapped to "_", "RPC.MAX-AGE" becomes "RPC_MAX_AGE".
std::string Replace(std::string_view s, const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool replaced = false;
    for (const auto& [from, to] : pairs) {
      // An empty `from` would match everywhere and advance `i` by nothing, so the loop would never
      // end.
      if (!from.empty() && s.substr(i, from.size()) == from) {
        out += to;
        i += from.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += s[i++];
  }
  return out;
}

}  // namespace

Registry& Config() {
  static Registry r;
  return r;
}

void Registry::Set(std::string_view key, Setting value) {
  std::lock_guard<std::mutex> l(mu_);
  override_[strings::ToLowerAscii(key)] = std::move(value);
}

void Registry::SetDefault(std::string_view key, Setting value) {
  std::lock_guard<std::mutex> l(mu_);
  defaults_[strings::ToLowerAscii(key)] = std::move(value);
}

errors::Error Registry::BindFlag(std::string_view key, const FlagPtr& flag) {
  // GetLocked dereferences stored flags without a check, so null must be stopped here.
  if (!flag) return errors::Error::New("flag for \"" + std::string(key) + "\" is nil");
  std::lock_guard<std::mutex> l(mu_);
  // Keeps the flag and not its present value, so a flag given after binding is still seen by later
  // lookups.
  flags_[strings::ToLowerAscii(key)] = flag;
  return {};
}

// Takes no lock itself, since BindFlag locks for each flag. If one fails, the flags before it stay
// bound.
errors::Error Registry::BindFlags(const FlagSet& flags) {
  for (const auto& f : flags.All()) {
    if (auto err = BindFlag(f->name, f)) return err;
  }
  return {};
}

void Registry::SetEnvPrefix(std::string_view prefix) {
  std::lock_guard<std::mutex> l(mu_);
  env_prefix_ = std::string(prefix);
}

void Registry::SetEnvKeyReplacer(std::vector<std::pair<std::string, std::string>> pairs) {
  std::lock_guard<std::mutex> l(mu_);
  replacer_ = std::move(pairs);
}

void Registry::AutomaticEnv() {
  std::lock_guard<std::mutex> l(mu_);
  automatic_env_ = true;
}

// Upper-casing comes before the replacer, so a `from` with lower-case letters never matches, and
// the replacer also runs over the prefix. With prefix "VLTEST", "rpc.laddr" becomes
// "VLTEST_RPC.LADDR" and then "VLTEST_RPC_LADDR". GetLocked repeats these steps because it runs
// with the mutex held; the two must stay alike or this reports a name that is not the one looked
// up.
std::string Registry::EnvName(std::string_view key) const {
  std::lock_guard<std::mutex> l(mu_);
  if (!automatic_env_) return "";
  std::string name =
      env_prefix_.empty() ? strings::ToUpperAscii(key) : strings::ToUpperAscii(env_prefix_ + "_" + std::string(key));
  return Replace(name, replacer_);
}

void Registry::SetConfigName(std::string_view name) {
  std::lock_guard<std::mutex> l(mu_);
  config_name_ = std::string(name);
  // An explicit file takes priority in ReadInConfig, so leaving it set would make the new name
  // have no effect.
  config_file_.clear();
}

void Registry::SetConfigPaths(std::vector<std::string> paths) {
  std::lock_guard<std::mutex> l(mu_);
  config_paths_ = std::move(paths);
}

void Registry::AddConfigPath(std::string_view path) {
  std::lock_guard<std::mutex> l(mu_);
  config_paths_.emplace_back(path);
}

void Registry::SetConfigFile(std::string_view path) {
  std::lock_guard<std::mutex> l(mu_);
  config_file_ = std::string(path);
}

std::string Registry::ConfigFileUsed() const {
  std::lock_guard<std::mutex> l(mu_);
  return config_used_;
}

// Holds the mutex only to choose the path and later to store the result, so other threads can read
// settings while the file is read and parsed. A second successful call replaces the earlier file's
// settings; it does not merge with them.
errors::Error Registry::ReadInConfig() {
  std::string path, format;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (!config_file_.empty()) {
      path = config_file_;
      size_t dot = path.rfind('.');
      // The format is what follows the last dot: "app.toml" gives "toml", and a name without a dot
      // gives an empty format.
      format = dot == std::string::npos ? "" : path.substr(dot + 1);
    } else {
      for (const auto& dir : config_paths_) {
        for (const auto& ext : Extensions()) {
          std::string candidate = dir + "/" + config_name_ + "." + ext;
          if (IsFile(candidate)) {
            path = candidate;
            format = ext;
            break;
          }
        }
        // The inner break leaves only the extension loop. Without this one a later directory would
        // overwrite the match, and the first path would no longer win.
        if (!path.empty()) break;
      }
    }
  }
  // Only the search can end here; an explicit file that does not exist fails at the open below
  // with a different error.
  if (path.empty()) return ErrConfigFileNotFound();
  std::ifstream in(path, std::ios::binary);
  if (!in) return errors::Error::New("open " + path + ": " + std::strerror(errno));
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return errors::Error::New("read " + path + ": " + std::strerror(errno));
  auto parsed = ParseConfig(buf.str(), format);
  // Returning before the maps are touched keeps the settings of the last good read.
  if (parsed.err) return parsed.err;
  std::lock_guard<std::mutex> l(mu_);
  config_ = std::move(parsed.value);
  config_used_ = path;
  return {};
}

// The caller must hold mu_ and pass a lower-case key, as the maps are searched by exact text. The
// first source that has the key answers, even if its value later fails to convert; there is no
// falling back to a weaker source.
std::optional<Setting> Registry::GetLocked(const std::string& key, bool flag_default) const {
  if (auto it = override_.find(key); it != override_.end()) return it->second;
  auto flag = flags_.find(key);
  if (flag != flags_.end() && flag->second->changed) return flag->second->value->AsSetting();
  if (automatic_env_) {
    std::string name =
        env_prefix_.empty() ? strings::ToUpperAscii(key) : strings::ToUpperAscii(env_prefix_ + "_" + key);
    name = Replace(name, replacer_);
    // Read afresh on each lookup, so a change to the environment shows at once. An empty variable
    // falls through to the file and the defaults.
    const char* v = std::getenv(name.c_str());
    if (v && *v) return Setting(std::string(v));
  }
  if (auto it = config_.find(key); it != config_.end()) return it->second;
  if (auto it = defaults_.find(key); it != defaults_.end()) return it->second;
  if (flag_default && flag != flags_.end()) return flag->second->value->AsSetting();
  return std::nullopt;
}

std::optional<Setting> Registry::Get(std::string_view key) const {
  std::lock_guard<std::mutex> l(mu_);
  return GetLocked(strings::ToLowerAscii(key), true);
}

bool Registry::IsSet(std::string_view key) const {
  std::lock_guard<std::mutex> l(mu_);
  return GetLocked(strings::ToLowerAscii(key), false).has_value();
}

std::string Registry::GetString(std::string_view key) const {
  auto s = Get(key);
  return s ? s->AsString() : "";
}
// A missing key gives false with no error; the error is kept for a value that does not convert.
// Callers who must tell a missing key from a false one need IsSet. The other ...E getters work
// alike.
errors::Result<bool> Registry::GetBoolE(std::string_view key) const {
  auto s = Get(key);
  return s ? s->AsBool() : errors::Result<bool>(false);
}
errors::Result<int64_t> Registry::GetInt64E(std::string_view key) const {
  auto s = Get(key);
  return s ? s->AsInt64() : errors::Result<int64_t>(int64_t{0});
}
errors::Result<uint64_t> Registry::GetUint64E(std::string_view key) const {
  auto s = Get(key);
  return s ? s->AsUint64() : errors::Result<uint64_t>(uint64_t{0});
}
errors::Result<double> Registry::GetFloat64E(std::string_view key) const {
  auto s = Get(key);
  return s ? s->AsFloat64() : errors::Result<double>(0.0);
}
errors::Result<std::chrono::nanoseconds> Registry::GetDurationE(std::string_view key) const {
  auto s = Get(key);
  return s ? s->AsDuration() : errors::Result<std::chrono::nanoseconds>(std::chrono::nanoseconds(0));
}
bool Registry::GetBool(std::string_view key) const {
  auto r = GetBoolE(key);
  return r.err ? false : r.value;
}
// The error decides, not the value, because a failed conversion can still carry one: ParseInt
// returns INT64_MAX when a number is too large.
int64_t Registry::GetInt64(std::string_view key) const {
  auto r = GetInt64E(key);
  return r.err ? 0 : r.value;
}
uint64_t Registry::GetUint64(std::string_view key) const {
  auto r = GetUint64E(key);
  return r.err ? 0 : r.value;
}
double Registry::GetFloat64(std::string_view key) const {
  auto r = GetFloat64E(key);
  return r.err ? 0 : r.value;
}
std::chrono::nanoseconds Registry::GetDuration(std::string_view key) const {
  auto r = GetDurationE(key);
  return r.err ? std::chrono::nanoseconds(0) : r.value;
}
std::vector<std::string> Registry::GetStringSlice(std::string_view key) const {
  auto s = Get(key);
  return s ? s->AsStringSlice() : std::vector<std::string>{};
}

// The set merges a key held by several sources and gives the sorted order. A key present only in
// the environment is not listed, since variables are looked up by key and never enumerated.
std::vector<std::string> Registry::AllKeys() const {
  std::lock_guard<std::mutex> l(mu_);
  std::set<std::string> keys;
  for (const auto* m : {&override_, &config_, &defaults_})
    for (const auto& [k, v] : *m) keys.insert(k);
  for (const auto& [k, v] : flags_) keys.insert(k);
  return {keys.begin(), keys.end()};
}

// Puts each field back to its initial value, including the name "config", which must match the
// initializer in the class. A new field needs a line here too. Bound flags are only let go; their
// own values are not reset.
void Registry::Reset() {
  std::lock_guard<std::mutex> l(mu_);
  override_.clear();
  flags_.clear();
  config_.clear();
  defaults_.clear();
  env_prefix_.clear();
  replacer_.clear();
  automatic_env_ = false;
  config_name_ = "config";
  config_paths_.clear();
  config_file_.clear();
  config_used_.clear();
}

}  // namespace zyx::cli
