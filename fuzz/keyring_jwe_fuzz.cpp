// The file keyring's items: a compact JWE token from disk opened under a
// fixed passphrase, and the item JSON inside it (also read straight from the
// input). A token that opens, sealed again, opens to the same plaintext;
// an item that reads, written again, reads to an equal item.
//
// A token names its own PBKDF2 iteration count (up to ten million, a few
// seconds each): tokens asking for more than 64 are skipped, so a run stays
// cheap; the count is read by the same rules as Decrypt's (the last "p2c"
// of the header). Seeds are sealed with one iteration.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "libs/encoding/base64.h"
#include "libs/json/json.h"
#include "libs/keyring/jwe.h"
#include "libs/keyring/keyring.h"

namespace {

namespace jwe = zyx::keyring::jwe;
namespace json = zyx::json;

constexpr std::string_view kPassphrase = "fuzz passphrase";
constexpr int64_t kMostIterations = 64;

// Whether the token's header asks for at most kMostIterations, or cannot be
// read far enough for Decrypt to derive a key at all.
bool Cheap(std::string_view token) {
  auto header = zyx::encoding::Base64::RawUrl().Decode(token.substr(0, token.find('.')), true);
  if (header.err) return true;
  auto members =
      json::ObjectMembers(std::string_view(reinterpret_cast<const char*>(header.value.data()), header.value.size()));
  if (members.err) return true;
  int64_t p2c = 0;
  for (const auto& m : members.value) {
    if (m.key != "p2c") continue;
    auto n = json::ParseInt(m.raw, 64, "int");
    if (!n.err) p2c = n.value;
  }
  return p2c <= kMostIterations;
}

void Item(std::string_view text) {
  auto item = zyx::keyring::UnmarshalItem(text);
  if (item.err) return;
  auto back = zyx::keyring::UnmarshalItem(zyx::keyring::MarshalItem(item.value));
  ZYX_FUZZ_CHECK(!back.err && back.value == item.value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Item(text);
  if (!Cheap(text)) return 0;
  auto plain = jwe::Decrypt(text, kPassphrase);
  if (plain.err) return 0;
  auto token = jwe::Encrypt(plain.value, kPassphrase, {{"created", "now"}}, 1);
  ZYX_FUZZ_CHECK(!token.err);
  auto again = jwe::Decrypt(token.value, kPassphrase);
  ZYX_FUZZ_CHECK(!again.err && again.value == plain.value);
  Item(std::string_view(reinterpret_cast<const char*>(plain.value.data()), plain.value.size()));
  return 0;
}
