// How the framework's records write one YAML text scalar, the way a YAML
// writer chooses: plain when it reads back as the same text, double-quoted
// when a reader would take it for something else (empty, a number, a
// boolean or null word) or it holds control characters, single-quoted when
// only its punctuation stops the plain form.
#pragma once

#include <string>
#include <string_view>

namespace zyx::sdk::types {

struct Coins;

std::string YAMLScalar(std::string_view s);

// "key: []" or the {denom, amount} entries below the key, every line after
// `indent`: how records with coin lists write them in hand-made YAML.
void AppendCoinsYAML(std::string& out, std::string_view indent, std::string_view key, const Coins& coins);

}  // namespace zyx::sdk::types
