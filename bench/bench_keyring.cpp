// The encrypted-file keyring store: writing and reading one item. Both are
// dominated by the PBKDF2 key derivation of each item's JWE token, which
// shows that the derivation is applied per item.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "libs/keyring/keyring.h"

namespace {

struct Store {
  Store() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "bench-keyring-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
    zyx::keyring::Config cfg;
    cfg.AllowedBackends = {std::string(zyx::keyring::kFileBackend)};
    cfg.ServiceName = "zyx";
    cfg.FileDir = dir + "/keyring-zyx";
    cfg.FilePasswordFunc = [](std::string_view) -> zyx::errors::Result<std::string> {
      return std::string("benchmark passphrase");
    };
    kr = zyx::errors::Must(zyx::keyring::Open(cfg));
    item.Key = "alice.info";
    item.Data.assign(120, 0x5a);  // about the size of a stored key entry
  }
  ~Store() { std::filesystem::remove_all(dir); }

  std::string dir;
  zyx::keyring::KeyringPtr kr;
  zyx::keyring::Item item;
};

void BM_FileKeyringSet(benchmark::State& state) {
  Store s;
  for (auto _ : state) {
    if (auto err = s.kr->Set(s.item)) state.SkipWithError(err.Text().c_str());
  }
}
BENCHMARK(BM_FileKeyringSet)->Unit(benchmark::kMillisecond);

void BM_FileKeyringGet(benchmark::State& state) {
  Store s;
  if (auto err = s.kr->Set(s.item)) state.SkipWithError(err.Text().c_str());
  for (auto _ : state) {
    auto got = s.kr->Get(s.item.Key);
    if (got.err) state.SkipWithError(got.err.Text().c_str());
    benchmark::DoNotOptimize(got.value.Data.data());
  }
}
BENCHMARK(BM_FileKeyringGet)->Unit(benchmark::kMillisecond);

}  // namespace
