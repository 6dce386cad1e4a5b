// The process-wide configuration registry: settings by key (keys are
// case-insensitive) over, in this order of precedence,
//   1. an explicit Set,
//   2. a bound flag, when it was given on the command line,
//   3. the environment (with AutomaticEnv: prefix, "_", the key upper-cased
//      through the key replacer; a variable set to "" counts as unset),
//   4. the configuration file (JSON, TOML, YAML, Java properties, dotenv or
//      INI; nested tables and INI sections read as "section.key"),
//   5. a registered default (SetDefault),
//   6. a bound flag's default value.
//
//   cli::Config().GetString("node");
//
// Getters convert the setting (text "true" reads as a truth value, "10"
// as a number); the ...E forms report a setting that does not convert, the
// plain forms give the kind's zero value then.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/cli/flagset.h"
#include "libs/cli/setting.h"
#include "libs/errors/errors.h"

namespace zyx::cli {

// ReadInConfig found no file under the configuration name in any path.
ZYX_SENTINEL(ErrConfigFileNotFound, "Config File Not Found")

class Registry {
 public:
  void Set(std::string_view key, Setting value);
  void SetDefault(std::string_view key, Setting value);
  // Binds the flag under `key`; binding a null flag is an error.
  errors::Error BindFlag(std::string_view key, const FlagPtr& flag);
  // Binds every flag of the set under its own name.
  errors::Error BindFlags(const FlagSet& flags);

  void SetEnvPrefix(std::string_view prefix);
  // Pairs of (from, to) substrings applied to the key when forming the
  // variable name.
  void SetEnvKeyReplacer(std::vector<std::pair<std::string, std::string>> pairs);
  void AutomaticEnv();
  // The variable name a key is looked up under ("" when automatic
  // environment lookup is off).
  std::string EnvName(std::string_view key) const;

  // The configuration file: `name` with one of the extensions json, toml,
  // yaml, yml, properties, props, prop, dotenv, env, ini, tried in that
  // order in each path in turn.
  void SetConfigName(std::string_view name);
  void SetConfigPaths(std::vector<std::string> paths);
  void AddConfigPath(std::string_view path);
  // Reads a file named explicitly (its extension names the format).
  void SetConfigFile(std::string_view path);
  // Finds and reads the file; ErrConfigFileNotFound when there is none. A
  // file that cannot be read or parsed is an error and changes nothing.
  errors::Error ReadInConfig();
  std::string ConfigFileUsed() const;

  // The effective setting, or nullopt.
  std::optional<Setting> Get(std::string_view key) const;
  // Whether any source gives the key a value: an explicit setting, a flag
  // given on the command line, the environment, the configuration file or a
  // registered default. A bound flag's own default does not count, so a
  // caller can tell a value the user chose from the flag's fallback.
  bool IsSet(std::string_view key) const;

  std::string GetString(std::string_view key) const;
  bool GetBool(std::string_view key) const;
  int GetInt(std::string_view key) const { return static_cast<int>(GetInt64(key)); }
  int64_t GetInt64(std::string_view key) const;
  uint64_t GetUint64(std::string_view key) const;
  double GetFloat64(std::string_view key) const;
  std::chrono::nanoseconds GetDuration(std::string_view key) const;
  std::vector<std::string> GetStringSlice(std::string_view key) const;

  errors::Result<bool> GetBoolE(std::string_view key) const;
  errors::Result<int64_t> GetInt64E(std::string_view key) const;
  errors::Result<uint64_t> GetUint64E(std::string_view key) const;
  errors::Result<double> GetFloat64E(std::string_view key) const;
  errors::Result<std::chrono::nanoseconds> GetDurationE(std::string_view key) const;

  // Every key known from any source, lower-case and sorted.
  std::vector<std::string> AllKeys() const;

  // Forgets everything (tests).
  void Reset();

 private:
  // `flag_default`: whether a bound flag's default value may answer.
  std::optional<Setting> GetLocked(const std::string& key, bool flag_default) const;

  mutable std::mutex mu_;
  std::map<std::string, Setting> override_;
  std::map<std::string, FlagPtr> flags_;
  std::map<std::string, Setting> config_;
  std::map<std::string, Setting> defaults_;
  std::string env_prefix_;
  std::vector<std::pair<std::string, std::string>> replacer_;
  bool automatic_env_ = false;
  std::string config_name_ = "config";
  std::vector<std::string> config_paths_;
  std::string config_file_;
  std::string config_used_;
};

// The process-wide registry.
Registry& Config();

// Reads a configuration file's text in the given format (an extension of
// the list above) into flat "section.key" settings.
errors::Result<std::map<std::string, Setting>> ParseConfig(std::string_view text, std::string_view format);

}  // namespace zyx::cli
