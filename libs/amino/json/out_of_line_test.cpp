// Records with out-of-line codecs (ZYX_AMINO_OUT_OF_LINE) against twins
// without them: same bytes, JSON and error texts, whichever side of the
// nesting carries the hook.
#include "libs/amino/out_of_line.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libs/amino/json/json.h"
#include "libs/amino/json/register.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::amino::json {
namespace {
// Own names: the unity build may merge this file with the other JSON tests.
namespace out_of_line {

// Pairs of record types that differ in whether they carry the hook are put through the same reads
// and writes, and the outcomes are compared as strings. Samples builds matching values for each
// side, Side turns success and failure alike into text, and ExpectSame compares two Sides over
// those values, damaged copies of them and handwritten JSON. Each pairing of coin and wallet has a
// sealed codec of its own, because both coins register under one name. The record tests keep
// PlainCoin and PlainWallet as the reference side; the last test compares panic texts for a double
// field declared without kUnsafe.
class Asset {
 public:
  virtual ~Asset() = default;
  ZYX_INTERFACE(Asset, "test.Asset");
};

// Twins share their declared names, so every text the codecs write matches.
#define ZYX_TEST_COIN(Name, ...)                                                              \
  struct Name : Asset {                                                                       \
    std::string denom;                                                                        \
    int64_t amount = 0;                                                                       \
    uint32_t nonce = 0;                                                                       \
    ZYX_RECORD(Name, "test.Coin", ZYX_F(denom, "denom"), ZYX_F(amount, "amount", kOmitEmpty), \
               F(&Name::nonce, "Nonce", "nonce", kFixed32));                                  \
    __VA_ARGS__                                                                               \
  };                                                                                          \
  ZYX_RECORD_DEFINE(Name)

// The second argument lands inside the struct body through __VA_ARGS__, so the hook is a member of
// the type; PlainCoin passes nothing there. Each hooked type is paired with a ZYX_AMINO_DEFINE at
// namespace scope.
ZYX_TEST_COIN(Coin, ZYX_AMINO_OUT_OF_LINE(Coin);)
ZYX_TEST_COIN(PlainCoin)
ZYX_AMINO_DEFINE(Coin)

// A record holding coins as a field, list elements, a pointer target and an
// interface value.
#define ZYX_TEST_WALLET(Name, CoinT, ...)                                                                        \
  struct Name {                                                                                                  \
    std::string memo;                                                                                            \
    CoinT coin;                                                                                                  \
    std::vector<CoinT> coins;                                                                                    \
    std::optional<CoinT> spare;                                                                                  \
    std::shared_ptr<Asset> held;                                                                                 \
    ZYX_RECORD(Name, "test.Wallet", ZYX_F(memo, "memo", kOmitEmpty), ZYX_F(coin, "coin"), ZYX_F(coins, "coins"), \
               ZYX_F(spare, "spare"), ZYX_F(held, "held"));                                                      \
    __VA_ARGS__                                                                                                  \
  };

ZYX_TEST_WALLET(PlainWallet, PlainCoin)
ZYX_TEST_WALLET(Wallet, Coin)                                            // plain, holding hooked coins
ZYX_TEST_WALLET(Vault, PlainCoin, ZYX_AMINO_OUT_OF_LINE(Vault);)         // hooked, holding plain coins
ZYX_TEST_WALLET(HookedVault, Coin, ZYX_AMINO_OUT_OF_LINE(HookedVault);)  // both hooked
ZYX_AMINO_DEFINE(Vault)
ZYX_AMINO_DEFINE(HookedVault)

#define ZYX_TEST_RATE(Name, ...)                          \
  struct Name {                                           \
    double value = 0;                                     \
    ZYX_RECORD(Name, "test.Rate", ZYX_F(value, "value")); \
    __VA_ARGS__                                           \
  };

ZYX_TEST_RATE(Rate, ZYX_AMINO_OUT_OF_LINE(Rate);)
ZYX_TEST_RATE(PlainRate)
ZYX_AMINO_DEFINE(Rate)

// One codec per coin and wallet type, both registered.
template <class C, class W>
const Codec& Cdc() {
  // A static in a function template exists once per <C, W>, so Coin and PlainCoin can both be
  // "test/Coin" without meeting in one codec. It is built on first use and never deleted, which
  // keeps the references held by Side valid. Registration has to come before Seal.
  static const Codec* cdc = [] {
    auto* c = new Codec();
    c->RegisterInterface<Asset>();
    c->RegisterConcrete<C>("test/Coin");
    c->RegisterConcrete<W>("test/Wallet");
    c->Seal();
    return c;
  }();
  return *cdc;
}

// Fields are set one by one because a coin has a base with a virtual destructor, so it is no
// aggregate and cannot take a braced list of values.
template <class C>
C MakeCoin(std::string denom, int64_t amount, uint32_t nonce) {
  C c;
  c.denom = std::move(denom);
  c.amount = amount;
  c.nonce = nonce;
  return c;
}

// C must be the coin type that W holds. Both sides run this same code, so samples with equal
// indexes carry equal field values.
template <class C, class W>
std::vector<W> Samples() {
  std::vector<W> out(3);  // out[0] stays the zero value
  W& full = out[1];
  full.memo = "m";
  full.coin = MakeCoin<C>("atom", 5, 7);
  full.coins = {MakeCoin<C>("a", 1, 0), C{}, MakeCoin<C>("b", -2, 0xffffffff)};
  // An engaged optional holding a zero coin, as opposed to the disengaged one in out[0]; the two
  // states must stay distinct inputs.
  full.spare = MakeCoin<C>("", 0, 0);
  full.held = std::make_shared<C>(MakeCoin<C>("held", 300, 1));
  W& sparse = out[2];
  // One zero element and a pointer to a zero coin: presence without content, where an empty list
  // or a null pointer would be absence.
  sparse.coins = {C{}};
  sparse.held = std::make_shared<C>();
  return out;
}

template <class C, class W>
struct Side {
  const Codec& cdc = Cdc<C, W>();

  // Errors become text too, so two sides that both fail still have to fail with the same message.
  std::string Bin(const W& w) const {
    auto r = cdc.MarshalBinaryLengthPrefixed(w);
    return r.err ? "error: " + r.err.Text() : testsupport::Hex(r.value);
  }
  std::string Json(const W& w) const {
    auto r = MarshalJSON(cdc, w);
    return r.err ? "error: " + r.err.Text() : r.value;
  }
  // What reading the bytes gives: the error, or the value written again.
  std::string ReadBin(const Bytes& bz) const {
    // Expects bare bytes, not the length-prefixed form that Bin writes. The decoded value is
    // written again in both forms, so a field read differently shows up without the records
    // needing an equality operator.
    W w;
    if (auto err = cdc.UnmarshalBinaryBare(bz, &w)) return "error: " + err.Text();
    return Bin(w) + " " + Json(w);
  }
  std::string ReadJson(std::string_view text) const {
    W w;
    if (auto err = UnmarshalJSON(cdc, text, &w)) return "error: " + err.Text();
    return Bin(w) + " " + Json(w);
  }
};

// Compares side A with side B on the samples, every truncation and byte
// corruption of their binary form, and every truncation and some mistakes of
// their JSON.
template <class CA, class WA, class CB, class WB>
void ExpectSame() {
  const Side<CA, WA> a;
  const Side<CB, WB> b;
  const auto as = Samples<CA, WA>();
  const auto bs = Samples<CB, WB>();
  for (size_t i = 0; i < as.size(); ++i) {
    SCOPED_TRACE(i);
    // ASSERT leaves ExpectSame at the first difference, since the steps below feed side A's bytes
    // and text to both sides.
    ASSERT_EQ(a.Bin(as[i]), b.Bin(bs[i]));
    ASSERT_EQ(a.Json(as[i]), b.Json(bs[i]));
    const Bytes bz = a.cdc.MustMarshalBinaryBare(as[i]);
    // The bound is inclusive: for 3 bytes, n runs 0, 1, 2, 3, so the empty input and the undamaged
    // whole are read as well.
    for (size_t n = 0; n <= bz.size(); ++n) {
      const Bytes cut(bz.begin(), bz.begin() + static_cast<std::ptrdiff_t>(n));
      EXPECT_EQ(a.ReadBin(cut), b.ReadBin(cut)) << "first " << n << " bytes";
    }
    for (size_t at = 0; at < bz.size(); ++at) {
      // Each round starts from a fresh copy, so exactly one position is overwritten at a time.
      // Where the byte already equals x, the input is simply the intact encoding.
      for (uint8_t x : {uint8_t{0x00}, uint8_t{0xff}, uint8_t{0x0a}}) {
        Bytes bad = bz;
        bad[at] = x;
        // int{x} makes the message show a number; a uint8_t would be streamed as a character.
        EXPECT_EQ(a.ReadBin(bad), b.ReadBin(bad)) << "byte " << at << " set to " << int{x};
      }
    }
    const std::string text = a.Json(as[i]);
    // Starts at one character and ends with the full text, so the last round is a complete read.
    for (size_t n = 1; n <= text.size(); ++n) {
      EXPECT_EQ(a.ReadJson(text.substr(0, n)), b.ReadJson(text.substr(0, n))) << text.substr(0, n);
    }
  }
  // No outcome is fixed for these, only that both sides agree. They include a bare number for the
  // int64 amount beside the quoted "-9", a repeated "memo", a type name that is not registered,
  // and a registered type that is no Asset placed in the Asset slot.
  for (std::string_view value : {
           R"({"coin":{"amount":5}})",
           R"({"coin":{"denom":1}})",
           R"({"coins":[{"nonce":"x"}]})",
           R"({"coins":null,"spare":null,"held":null})",
           R"({"held":{"type":"test/Nope","value":{}}})",
           R"({"held":{"type":"test/Wallet","value":{}}})",
           R"({"held":{"type":"test/Coin","value":{"amount":"-9","nonce":4}}})",
           R"({"spare":{"denom":"x","amount":"1"},"memo":"m","memo":"n"})",
       }) {
    // The wallet is itself registered, so its top-level JSON travels in the type and value
    // wrapper.
    const std::string text = R"({"type":"test/Wallet","value":)" + std::string(value) + "}";
    EXPECT_EQ(a.ReadJson(text), b.ReadJson(text)) << text;
  }
}

TEST(AminoOutOfLine, HookedRecordsInAPlainOne) { ExpectSame<Coin, Wallet, PlainCoin, PlainWallet>(); }

// Both sides hold PlainCoin here, so the hook on the outer record is the sole difference.
TEST(AminoOutOfLine, PlainRecordsInAHookedOne) { ExpectSame<PlainCoin, Vault, PlainCoin, PlainWallet>(); }

TEST(AminoOutOfLine, HookedRecordsInAHookedOne) { ExpectSame<Coin, HookedVault, PlainCoin, PlainWallet>(); }

TEST(AminoOutOfLine, UnsafeFieldChecks) {
  // The codec is made inside the callback and has nothing registered, so this reaches the check
  // made while encoding, apart from the one made at registration.
  const auto encode = [](const auto& v) {
    return testsupport::PanicText([&] {
      Codec cdc;
      (void)cdc.MarshalBinaryBare(v);
    });
  };
  // The pointer only carries the type to the lambda; it is null and never dereferenced.
  const auto reg = [](auto* v) {
    return testsupport::PanicText([&] {
      Codec cdc;
      cdc.RegisterConcrete<std::remove_pointer_t<decltype(v)>>("test/Rate");
    });
  };
  // Establishes that encoding does panic; without this, the next comparison would also hold if
  // neither side panicked.
  EXPECT_NE(encode(Rate{}), std::string(testsupport::kNoPanic));
  EXPECT_EQ(encode(Rate{}), encode(PlainRate{}));
  EXPECT_EQ(reg(static_cast<Rate*>(nullptr)), reg(static_cast<PlainRate*>(nullptr)));
}

}  // namespace out_of_line
}  // namespace
}  // namespace zyx::amino::json
