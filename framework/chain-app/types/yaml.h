// How the framework's records write one YAML text scalar, the way a YAML
// writer chooses: plain when it reads back as the same text, double-quoted
// when a reader would take it for something else (empty, a number, a
// boolean or null word) or it holds control characters, single-quoted when
// only its punctuation stops the plain form.
#pragma once

#include <string>
#include <string_view>

namespace zyx::sdk::types {

std::string YAMLScalar(std::string_view s);

}  // namespace zyx::sdk::types
