// Test items for the package's backend tests.
#pragma once

#include <string>
#include <utility>

#include "libs/keyring/keyring.h"

namespace zyx::keyring::testing_support {

inline Item MakeItem(std::string key, std::string data) {
  Item item;
  item.Key = std::move(key);
  item.Data.assign(data.begin(), data.end());
  return item;
}

}  // namespace zyx::keyring::testing_support
