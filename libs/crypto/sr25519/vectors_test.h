// The package's test vectors, shared by its test files.
#pragma once

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "libs/testsupport/source_dir.h"

namespace zyx::crypto::sr25519::testdata {

inline nlohmann::json LoadVectors() {
  std::ifstream in(std::string(testsupport::SourceDir()) + "/libs/crypto/sr25519/testdata/sr25519-vectors.json");
  return nlohmann::json::parse(in);
}

}  // namespace zyx::crypto::sr25519::testdata
