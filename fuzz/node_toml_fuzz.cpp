// The node's config.toml from outside (an operator's file, a copied one):
// any text either fails with an error or overlays the defaults, and what the
// writer renders from the result reads back to the same record, so the
// rendered file is a fixed point.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/consensus/vestragraph/config/toml.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace config = zyx::vestragraph::config;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto cfg = config::DefaultConfig();
  if (config::ParseConfigTOML(text, cfg)) return 0;
  const std::string rendered = config::RenderConfigFile(cfg);
  auto again = config::DefaultConfig();
  ZYX_FUZZ_CHECK(!config::ParseConfigTOML(rendered, again));
  ZYX_FUZZ_CHECK(config::RenderConfigFile(again) == rendered);
  return 0;
}
