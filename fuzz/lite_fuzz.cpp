// The light client against a lying node (fuzz/honest_chain.h): at one height
// the node tells its own signed header, block and validator set, at every
// other height the truth. Whatever it tells, a header the verifier accepts,
// and every header it stores as trusted on the way, is the honest header of
// its height; nothing above the honest chain is accepted.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/consensus/vestragraph/lite/db_provider.h"
#include "core/consensus/vestragraph/lite/errors.h"
#include "core/consensus/vestragraph/lite/verifier.h"
#include "core/consensus/vestragraph/types/codec.h"
#include "fuzz/check.h"
#include "fuzz/honest_chain.h"
#include "libs/state-db/cv-db/mem_db.h"

namespace {

namespace lite = zyx::vestragraph::lite;
namespace types = zyx::vestragraph::types;
namespace errors = zyx::errors;
namespace fz = zyx::fuzz;

// A part of the input (see AppendLitePart), fewer bytes at its end.
std::span<const uint8_t> Part(std::span<const uint8_t>& in) {
  if (in.size() < 2) {
    in = {};
    return {};
  }
  const size_t n = std::min<size_t>((size_t{in[0]} << 8) | in[1], in.size() - 2);
  auto out = in.subspan(2, n);
  in = in.subspan(2 + n);
  return out;
}

template <class T>
std::shared_ptr<T> Decode(std::span<const uint8_t> bytes) {
  auto v = std::make_shared<T>();
  if (bytes.empty() || types::Cdc().UnmarshalBinaryBare(bytes, v.get())) return nullptr;
  return v;
}

// The honest chain, except at one height where the lies are told.
class LyingSource : public lite::SourceProvider {
 public:
  LyingSource(lite::testing::Chain* chain, int64_t height) : honest_(chain), height_(height) {}
  void SetLogger(zyx::log::Logger) override {}

  errors::Result<lite::FullCommit> LatestFullCommit(const std::string&, int64_t min_height,
                                                    int64_t max_height) override {
    const int64_t h = max_height == 0 || max_height > fz::kLiteTop ? std::max(fz::kLiteTop, height_) : max_height;
    if (h < min_height) return errors::Result<lite::FullCommit>(lite::FullCommit{}, lite::ErrCommitNotFound());
    auto shdr = Header(h);
    auto vals = ValidatorSet("", h);
    auto next = ValidatorSet("", h + 1);
    if (!shdr || vals.err || next.err)
      return errors::Result<lite::FullCommit>(lite::FullCommit{}, lite::ErrCommitNotFound());
    return lite::NewFullCommit(*shdr, vals.value, next.value);
  }
  errors::Result<types::ValidatorSetPtr> ValidatorSet(const std::string&, int64_t h) override {
    if (h == height_ && lie_vals) return lie_vals;
    auto set = honest_->ReportedSet(h);
    if (!set) return lite::ErrUnknownValidators(fz::kLiteChain, h);
    return set;
  }
  errors::Result<types::BlockPtr> SignedBlock(const std::string&, int64_t h) override {
    if (h == height_ && lie_block) return lie_block;
    if (!honest_->Has(h)) return errors::Error::New("no block");
    return std::make_shared<types::Block>(*honest_->At(h).block);
  }
  std::shared_ptr<types::SignedHeader> Header(int64_t h) const {
    if (h == height_ && lie_shdr) return lie_shdr;
    if (!honest_->Has(h)) return nullptr;
    return std::make_shared<types::SignedHeader>(honest_->At(h).shdr);
  }

  std::shared_ptr<types::SignedHeader> lie_shdr;
  types::BlockPtr lie_block;
  types::ValidatorSetPtr lie_vals;

 private:
  lite::testing::Chain* honest_;
  int64_t height_;
};

// The header is the honest one of its height.
bool Honest(lite::testing::Chain& chain, const types::SignedHeader& shdr) {
  if (!shdr.Header) return false;
  const int64_t h = shdr.Header->Height;
  return chain.Has(h) && shdr.Hash() == chain.At(h).shdr.Hash();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static lite::testing::Chain* const chain = new lite::testing::Chain(fz::HonestChain());
  if (size == 0) return 0;
  const int64_t height = 2 + data[0] % 4;  // 2 .. 5: above the trusted seed, one past the top
  std::span<const uint8_t> in(data + 1, size - 1);
  auto source = std::make_shared<LyingSource>(chain, height);
  source->lie_shdr = Decode<types::SignedHeader>(Part(in));
  source->lie_block = Decode<types::Block>(Part(in));
  if (auto set = Decode<types::ValidatorSet>(in)) {
    auto checked = types::NewValidatorSetChecked(set->Validators);
    if (!checked.err) source->lie_vals = checked.value;
  }

  auto trusted = lite::NewDBProvider("trusted.mem", zyx::state_db::cv_db::NewMemDB());
  ZYX_FUZZ_CHECK(
      !trusted->SaveFullCommit(lite::NewFullCommit(chain->At(1).shdr, chain->ReportedSet(1), chain->ReportedSet(2))));
  lite::DynamicVerifier verifier(fz::kLiteChain, trusted, source);
  verifier.SetSignatureWait({1, std::chrono::milliseconds(0)});
  auto claimed = source->Header(height);
  if (!claimed) return 0;
  if (!verifier.Verify(*claimed)) ZYX_FUZZ_CHECK(Honest(*chain, *claimed));
  for (int64_t h = 1; h <= fz::kLiteTop + 1; ++h) {
    auto fc = trusted->LatestFullCommit(fz::kLiteChain, h, h);
    if (fc.err) continue;
    ZYX_FUZZ_CHECK(fc.value.SignedHeader && Honest(*chain, *fc.value.SignedHeader));
  }
  return 0;
}
