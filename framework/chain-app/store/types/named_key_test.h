// For tests: a store key that is just its name.
#pragma once

#include <string>
#include <utility>

#include "framework/chain-app/store/types/store.h"

namespace zyx::sdk::store::types::testing {

class NamedKey final : public StoreKey {
 public:
  explicit NamedKey(std::string n) : name_(std::move(n)) {}
  std::string Name() const override { return name_; }
  std::string String() const override { return name_; }

 private:
  std::string name_;
};

}  // namespace zyx::sdk::store::types::testing
