// What the laid-out answers' tests compare with and fill their records
// with: the two passes a laid-out answer replaces (the compact answer, then
// json::Indent of it), seeded random content for the answer records, and
// the check of one answer type with such values.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "core/consensus/vestragraph/rpc/core/types/responses.h"
#include "core/consensus/vestragraph/rpc/lib/types/types.h"
#include "core/consensus/vestragraph/types/genesis.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/json/json.h"
#include "libs/record/record.h"

namespace zyx::vestragraph::rpc::core::testing_support {

namespace cv = ::zyx::vestragraph::types;
namespace lt = lib::types;

// The two passes over a compact answer.
inline std::string Oracle(const lt::RPCResponse& compact) {
  auto text = compact.MarshalJSON();
  if (text.err) return "fails: " + text.err.Text();
  auto indented = json::Indent(text.value, "", "  ");
  if (indented.err) return "fails: " + indented.err.Text();
  return indented.value;
}
inline std::string OracleOfBatch(const std::vector<lt::RPCResponse>& list) {
  auto text = lt::MarshalResponses(list);
  if (text.err) return "fails: " + text.err.Text();
  return errors::Must(json::Indent(text.value, "", "  "));
}

template <class T>
struct SharedPtr {
  static constexpr bool kFillable = false;
};
template <class E>
struct SharedPtr<std::shared_ptr<E>> {
  using Elem = E;
  static constexpr bool kFillable = !std::is_abstract_v<E> && std::is_default_constructible_v<E>;
};

// Random content for the answer records: every field the walk knows how
// to fill, others left at their zero value.
class Filler {
 public:
  explicit Filler(uint32_t seed) : rng_(seed) {}
  size_t Pick(size_t n) { return static_cast<size_t>(rng_() % n); }

  std::string Text() {
    static const char* kPieces[] = {
        "a", "Z", "<", ">", "&", "\"", "\\", "\n", "\x02", "\xE2\x80\xA8", "\xC3\xA9", "\xFE", " ", "9"};
    std::string s;
    for (size_t i = Pick(6); i > 0; --i) s += kPieces[Pick(14)];
    return s;
  }
  std::vector<uint8_t> Bytes() {
    std::vector<uint8_t> b(Pick(6));
    for (auto& x : b) x = static_cast<uint8_t>(rng_());
    return b;
  }

  template <class M>
  void Fill(M& m, int depth) {
    if constexpr (std::is_same_v<M, bool>) {
      m = Pick(2) == 1;
    } else if constexpr (std::is_enum_v<M>) {
      m = static_cast<M>(Pick(3));
    } else if constexpr (std::is_integral_v<M>) {
      m = Pick(3) == 0 ? M{0} : static_cast<M>(rng_());
    } else if constexpr (std::is_same_v<M, std::string>) {
      m = Text();
    } else if constexpr (std::is_same_v<M, std::vector<uint8_t>>) {
      m = Bytes();
    } else if constexpr (std::is_same_v<M, crypto::PubKeyPtr>) {
      if (Pick(3) != 0) {
        std::array<uint8_t, 32> k{};
        for (auto& x : k) x = static_cast<uint8_t>(rng_());
        m = std::make_shared<crypto::ed25519::PubKeyEd25519>(k);
      } else {
        m = nullptr;
      }
    } else if constexpr (std::is_same_v<M, time::Time>) {
      m = time::FromUnix(
          static_cast<int64_t>(rng_() % 4000000000u), Pick(2) ? 0 : static_cast<int64_t>(Pick(1000000000)));
    } else if constexpr (std::is_same_v<M, cv::RawJSON>) {
      static const char* kTexts[] = {"{}", "null", " {\"a\" : [1, \"<b>\"] } ", "[ ]", "\"x\xE2\x80\xA9\""};
      m.text = kTexts[Pick(5)];
    } else if constexpr (std::is_constructible_v<M, std::vector<uint8_t>> && requires(const M& v) { v.Bytes(); }) {
      m = M(Bytes());
    } else if constexpr (record::IsNewtype<M>) {
      Fill(record::Unwrap(m), depth);
    } else if constexpr (record::IsRecord<M>) {
      record::ForEachField<M>([&](const auto& f) {
        Fill(f.Get(m), depth + 1);
        return true;
      });
    } else if constexpr (record::IsStdArray<M>::value) {
      for (auto& e : m) Fill(e, depth + 1);
    } else if constexpr (record::IsStdOptional<M>::value) {
      if (depth > 5 || Pick(2) == 0) {
        m.reset();
      } else {
        m.emplace();
        Fill(*m, depth + 1);
      }
    } else if constexpr (record::IsStdVector<M>::value) {
      m.clear();
      m.resize(depth > 5 ? 0 : Pick(3));
      for (auto& e : m) Fill(e, depth + 1);
    } else if constexpr (SharedPtr<M>::kFillable) {
      if (depth > 5 || Pick(3) == 0) {
        m = nullptr;
      } else {
        auto p = std::make_shared<std::remove_const_t<typename SharedPtr<M>::Elem>>();
        Fill(*p, depth + 1);
        m = std::move(p);
      }
    }
    // Anything else keeps its zero value.
  }

 private:
  std::mt19937 rng_;
};

// One answer type: random values through a route function returning them,
// written laid out and compact; both against the two passes. `adjust` puts
// in what the filler leaves out (a value in an interface slot).
//
// Each answer type's check is compiled in one of answer_checks_*_test.cpp
// (an explicit instantiation there), so that no unit builds all of them; a
// type checked without one there fails to link.
template <class R>
void CheckAnswers(const amino::Codec& cdc, Filler& fill, int n, const char* name,
                  const std::function<void(R&)>& adjust = nullptr);

}  // namespace zyx::vestragraph::rpc::core::testing_support
