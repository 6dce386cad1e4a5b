// Helpers of the address book and reactor tests: addresses with fresh node
// IDs, a clock moved by hand and books loaded with a chosen key.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/p2p/pex/addrbook.h"
#include "libs/crypto/random.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::p2p::pex::testing_support {

inline ID RandomID() { return crypto::CRandHex(40); }

inline NetAddress Addr(const std::string& ip, uint16_t port = 26656, ID id = RandomID()) {
  auto parsed = IPAddr::Parse(ip);
  EXPECT_TRUE(parsed) << ip;
  return NetAddress(std::move(id), parsed ? *parsed : IPAddr(), port);
}

// 1.a.b.c: routable, each in its own /16 unless `a` repeats.
inline NetAddress PublicAddr(int n) {
  return Addr("1." + std::to_string(n / 65536 % 256) + "." + std::to_string(n / 256 % 256) + "." +
              std::to_string(n % 256 + (n % 256 == 0 ? 1 : 0)));
}
inline NetAddress SpreadAddr(int n) {
  return Addr(std::to_string(11 + n % 80) + "." + std::to_string(n / 80 % 256) + "." + std::to_string(n % 200) + ".7");
}

// Starts at a fixed instant shown at +02:00; moved by hand.
struct TestClock {
  std::shared_ptr<std::atomic<int64_t>> secs = std::make_shared<std::atomic<int64_t>>(1700000000);
  NowFunc Func() const {
    auto s = secs;
    return [s] { return time::FromUnix(s->load(), 250000000).In(7200); };
  }
  void Advance(int64_t d) const { *secs += d; }
};

inline constexpr const char* kTestKey = "0123456789abcdef01234567";

// A book over `path` holding the key of a file written there first (when
// `key` is set), started (so the file is loaded) and stopped at the end by
// its owner.
inline std::shared_ptr<addrBook> LoadedBook(const std::string& path, bool strict, const TestClock& clock,
                                            const std::string& key = kTestKey) {
  if (!key.empty()) {
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(("{\"key\": \"" + key + "\", \"addrs\": []}").c_str(), f);
    std::fclose(f);
  }
  auto book = NewAddrBook(path, strict);
  book->SetNow(clock.Func());
  EXPECT_FALSE(book->Start());
  return book;
}

}  // namespace zyx::vestragraph::p2p::pex::testing_support
