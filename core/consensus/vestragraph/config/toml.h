// The node's configuration file, config.toml, and the home directory layout.
//
//   config::EnsureRoot(home);                    // home, home/config, home/data (0700)
//                                                // and a default config.toml if none
//   std::string text = config::RenderConfigFile(cfg);
//   config::WriteConfigFile(path, cfg);          // mode 0600
//   config::Config cfg = config::DefaultConfig();
//   if (auto err = config::ReadConfigFile(path, cfg)) ...;
//
// The file holds every key of the records in a fixed order, each on its own
// line as key = value, under the tables "rpc", "p2p", "mempool", "fastsync",
// "consensus", "tx_index", "instrumentation" and "extra". The root directory
// ("home") and the p2p test switches are never written.
//
// Texts and list items are written as TOML basic strings, so any value
// (quotes, line breaks, control characters) reads back as it was and cannot
// add keys. The path keys are written with the escapes of a JavaScript
// string literal ("<", ">", "&", "=" and non-printing characters as \uXXXX,
// an apostrophe as \u0027), which read back unchanged as well. Durations are
// duration texts ("10s", "1m30s", "100ms", "0s").
//
// The file is written with mode 0600: it may hold the password of the
// transaction-error store.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/consensus/vestragraph/config/config.h"
#include "libs/cli/setting.h"
#include "libs/errors/errors.h"

namespace zyx::vestragraph::config {

// The file text for `cfg`.
std::string RenderConfigFile(const Config& cfg);

// Writes RenderConfigFile(cfg) to `path` with mode 0600 (an existing file
// is narrowed to 0600 first); a write failure ends the process as
// os::MustWriteFile does.
void WriteConfigFile(const std::string& path, const Config& cfg);

// Makes root, root/config and root/data (mode 0700, missing parents too;
// a failure is a Panic with the text of os::EnsureDir) and writes
// root/config/config.toml from DefaultConfig() when it does not exist. An
// existing file is never touched.
void EnsureRoot(const std::string& root);

// Overlays the keys present in the TOML text on `cfg`; keys it does not know
// are ignored. A syntax error or a value of the wrong type is an error (the
// record may then be partly overlaid). Durations are duration texts or
// nanosecond integers.
errors::Error ParseConfigTOML(std::string_view text, Config& cfg);
// ParseConfigTOML of the file's content.
errors::Error ReadConfigFile(const std::string& path, Config& cfg);

// A setting by the file's name for it ("proxy_app", "rpc.laddr",
// "tx_index.index_all_keys"), or nullopt when nothing gives it a value.
using SettingLookup = std::function<std::optional<cli::Setting>(const std::string& key)>;
// Overlays on `cfg` every key of the file that `lookup` gives a value, the
// value converted as the settings registry converts it (a text "true" is a
// truth value, "2s" a duration, "a b" a list of two). A value that does not
// convert is the error "config key <key>: <why>" (`cfg` may then be partly
// overlaid).
errors::Error ApplySettings(const SettingLookup& lookup, Config& cfg);

// The two escapers the file uses, for callers that write the same forms.
// A TOML basic string with its quotes.
std::string QuoteTOML(std::string_view s);
// The escapes of a JavaScript string literal, without quotes, in the form
// TOML reads back ("'" as \u0027).
std::string EscapeJSForTOML(std::string_view s);

}  // namespace zyx::vestragraph::config
