// The built-in tracer scripts: gzip-compressed files compiled into the
// program, a small read-only store over them, and the registry of tracer
// names ("callTracer", ...) filled from it on first use.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/errors/errors.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::debug::tracers {

struct bindataFileInfo {
  std::string name;
  int64_t size = 0;
  uint32_t mode = 0;
  std::chrono::system_clock::time_point modTime{};  // the Unix epoch

  const std::string& Name() const { return name; }
  int64_t Size() const { return size; }
  uint32_t Mode() const { return mode; }
  std::chrono::system_clock::time_point ModTime() const { return modTime; }
  bool IsDir() const { return false; }
  const void* Sys() const { return nullptr; }
};

struct asset {
  std::string bytes;
  bindataFileInfo info;
  std::array<uint8_t, 32> digest{};  // SHA-256 of `bytes`
};

using AssetLoader = errors::Result<asset> (*)();

struct bintree {
  AssetLoader Func = nullptr;
  std::map<std::string, bintree> Children;
};

// The decompressed text of a gzip member; "read %q: %v" on failure.
errors::Result<std::string> bindataRead(std::span<const uint8_t> data, std::string_view name);

// Backslashes in the name count as slashes. "Asset %s not found" or
// "Asset %s can't read by error: %v".
errors::Result<std::string> Asset(std::string_view name);
// Asset, or a Panic "asset: Asset(<name>): <error>".
std::string MustAsset(std::string_view name);
std::vector<std::string> AssetNames();

// One loader per file.
errors::Result<asset> _4byte_tracerJs();
errors::Result<asset> bigram_tracerJs();
errors::Result<asset> call_tracerJs();
errors::Result<asset> evmdis_tracerJs();
errors::Result<asset> noop_tracerJs();
errors::Result<asset> opcount_tracerJs();
errors::Result<asset> prestate_tracerJs();
errors::Result<asset> trigram_tracerJs();
errors::Result<asset> unigram_tracerJs();

const std::map<std::string, AssetLoader>& Bindata();
const bintree& BinTree();

// "call_tracer" -> "callTracer": every piece after an "_" starts upper-case.
std::string camel(std::string_view snake);

// Tracer name -> script text (`all`).
const std::map<std::string, std::string>& Registry();

// big-integer's minified script, which every tracer loads as `bigInt`.
std::string_view BigIntegerScript();

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::debug::tracers
