// Store proofs from a lying node, verified against a known application hash
// (fuzz/honest_store.h). A proof that verifies tells the truth: a value
// proved under a key path is the value the store holds there, and a proved
// absence is a key the store does not hold; nothing verifies under a store
// whose tree nobody can open. The proof record is also a protobuf fixed
// point after its first round.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "framework/chain-app/store/rootmulti/proof_runtime.h"
#include "fuzz/check.h"
#include "fuzz/honest_store.h"

namespace {

namespace merkle = zyx::crypto::merkle;
namespace fz = zyx::fuzz;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fz::HonestStore* const store = new fz::HonestStore();
  static const merkle::ProofRuntime* const rt =
      new merkle::ProofRuntime(zyx::sdk::store::rootmulti::DefaultProofRuntime());
  if (size < 2) return 0;
  const uint8_t sel = data[0];
  std::span<const uint8_t> in(data + 2, size - 2);
  const size_t vlen = std::min<size_t>(data[1], in.size());
  const fz::Bytes value(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(vlen));
  in = in.subspan(vlen);

  merkle::Proof proof;
  if (proof.Unmarshal(in)) return 0;
  auto bytes = proof.Marshal();
  ZYX_FUZZ_CHECK(!bytes.err);
  merkle::Proof again;
  ZYX_FUZZ_CHECK(!again.Unmarshal(bytes.value));
  auto bytes2 = again.Marshal();
  ZYX_FUZZ_CHECK(!bytes2.err && bytes2.value == bytes.value);

  const bool acc = (sel & 32) != 0;
  const fz::Bytes key = fz::StoreKey(sel & 31);
  const auto enc = (sel & 64) != 0 ? merkle::KeyEncoding::kHex : merkle::KeyEncoding::kURL;
  const std::string path =
      merkle::KeyPath().AppendKey(fz::B(acc ? "acc" : "bank"), merkle::KeyEncoding::kURL).AppendKey(key, enc).String();
  const fz::Bytes* held = acc ? nullptr : store->Find(key);

  if (!rt->VerifyValue(&proof, store->app_hash, path, value)) {
    ZYX_FUZZ_CHECK(!acc && held != nullptr && *held == value);
  }
  if (!rt->VerifyAbsence(&proof, store->app_hash, path)) {
    ZYX_FUZZ_CHECK(!acc && held == nullptr);
  }
  return 0;
}
