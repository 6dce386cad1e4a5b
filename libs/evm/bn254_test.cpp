// The BN254 precompiles against the first, straightforward implementation
// (libs/testsupport/bn254oracle) on the same bytes: every output and every
// error must agree.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "libs/encoding/hex.h"
#include "libs/evm/precompiles_impl.h"
#include "libs/testsupport/bn254oracle/bn254oracle.h"

namespace zyx::evm::bn254_test {
namespace {

// Reads two hex digits per byte, so "12c8" gives 0x12, 0xc8. The loop bound drops a leftover odd
// digit.
Bytes Hex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& b : parts) out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Gives the 32-byte big-endian form, so words joined by Cat are laid out as the precompiles read
// their input.
Bytes Word(const Uint256& v) {
  Bytes out(32);
  v.ToBigEndian(out.data());
  return out;
}

// The field modulus: a valid coordinate is below it.
const Uint256 kP = [] {
  Uint256 v;
  Uint256::Parse("0x30644e72e131a029b85045b68181585d97816a916871ca8d3c208c16d87cfd47", &v);
  return v;
}();
// The order of the groups G1 and G2. Scalars that differ by a multiple of it give the same point.
const Uint256 kN = [] {
  Uint256 v;
  Uint256::Parse("0x30644e72e131a029b85045b68181585d2833e84879b9709143e1f593f0000001", &v);
  return v;
}();

// The generator (1, 2), which fits y^2 = x^3 + 3 since 4 = 1 + 3.
const Bytes kG1 = Cat({Word(1), Word(2)});
// The G2 generator as four words: x imaginary, x real, y imaginary, y real. The byte offsets in
// the pairing cases (0 for imaginary x, 96 for real y) rely on this order.
const Bytes kG2 =
    Hex("198e9393920d483a7260bfb731fb5d25f1aa493335a9e71297e485b7aef312c2"
        "1800deef121f1e76426a00665e5c4479674322d4f75edadd46debd5cd992f6ed"
        "090689d0585ff075ec9e99ad690c3395bc4b313370b38ef355acdadcd122975b"
        "12c85ea5db8c6deb4aab71808dcb408fe3d1e7690c43d37b4ce6cc0166fa7daa");
// On the twist (x = 2 + i) but not of order n.
const Bytes kTwistOutsideG2 =
    Hex("0000000000000000000000000000000000000000000000000000000000000001"
        "0000000000000000000000000000000000000000000000000000000000000002"
        "2b76c179599bb92a963dac85546a005a777f7c13f6a7b75d5918b6b5808f5fde"
        "101f7278419308b95099eca02dcee0c5381f4d26d1d62313f057167f064101ce");

// Turns a result into one string, so a single comparison covers both the value and the error text.
// The "error: " prefix keeps a failure from ever equalling hex output.
std::string Describe(const errors::Result<Bytes>& r) {
  return r.err ? std::string("error: ") + r.err.what() : encoding::HexEncode(r.value);
}

// Uses EXPECT rather than ASSERT, so one mismatch doesn't stop the remaining cases. The input is
// printed in hex so that it can be replayed.
void ExpectSame(errors::Result<Bytes> (*ours)(const Bytes&), errors::Result<Bytes> (*oracle)(const Bytes&),
                const Bytes& in) {
  EXPECT_EQ(Describe(ours(in)), Describe(oracle(in))) << "input " << encoding::HexEncode(in);
}

// Source of repeatable inputs: the same seed gives the same sequence of draws, so adding or moving
// a draw changes every later value in that test.
struct Rng {
  explicit Rng(uint64_t seed) : gen(seed) {}
  std::mt19937_64 gen;
  Uint256 Scalar() { return Uint256{gen(), gen(), gen(), gen()}; }
  // The result may be zero, in which case the point made from it is infinity.
  Uint256 Below(const Uint256& m) { return Mod(Scalar(), m); }
  // Points are built by the oracle and not by the code under test, so an error in Bn254Mul can't
  // shape the inputs it is tested with.
  Bytes G1(const Uint256& k) { return bn254oracle::Mul(Cat({kG1, Word(k)})).value; }
  Bytes G2(const Uint256& k) { return bn254oracle::G2ScalarMul(kG2, k); }
};

// The point with its y coordinate negated (p - y), infinity unchanged.
Bytes NegG1(const Bytes& pt) {
  Uint256 y = Uint256::FromBigEndian(pt.data() + 32, 32);
  // Without this, p - 0 would give p itself, a coordinate that is out of range.
  if (y.IsZero()) return pt;
  return Cat({Bytes(pt.begin(), pt.begin() + 32), Word(kP - y)});
}

// A coordinate of 32 bytes at `off` raised by p: the same residue, out of
// range.
Bytes PlusP(Bytes b, size_t off) {
  // A coordinate below p can't wrap here: p is under 2^254, so the sum stays under 2^255.
  Uint256 v = Uint256::FromBigEndian(b.data() + off, 32) + kP;
  v.ToBigEndian(b.data() + off);
  return b;
}

// Applied to y, this leaves the curve: for a given x only y and p - y are solutions, and y + 1 is
// neither unless it happens to equal p - y.
Bytes PlusOne(Bytes b, size_t off) {
  Uint256 v = Uint256::FromBigEndian(b.data() + off, 32) + Uint256(1);
  v.ToBigEndian(b.data() + off);
  return b;
}

// Each test adds its own offset (0 to 3), so the tests draw different points.
constexpr uint64_t kSeed = 0x5eed0b254;

TEST(Bn254, AddAndMulEdgeCasesMatchTheOracle) {
  Rng rng(kSeed);
  const Bytes a = rng.G1(rng.Below(kN)), b = rng.G1(rng.Below(kN)), zero(64, 0);
  // These rows carry no expected answer: they only require both implementations to agree, whether
  // on a point or on an error. The short input ends inside the y of the first point.
  const struct {
    const char* name;
    Bytes in;
  } adds[] = {
      {"sum", Cat({a, b})},
      {"double", Cat({a, a})},
      {"opposite", Cat({a, NegG1(a)})},
      {"infinity first", Cat({zero, a})},
      {"infinity second", Cat({a, zero})},
      {"both infinity", Cat({zero, zero})},
      {"empty input", {}},
      {"short input", Bytes(a.begin(), a.begin() + 40)},
      {"long input", Cat({a, b, Bytes(17, 0xff)})},
      {"x above p", Cat({PlusP(a, 0), b})},
      {"y above p", Cat({a, PlusP(b, 32)})},
      {"off the curve", Cat({a, PlusOne(b, 32)})},
      {"only x zero", Cat({Cat({Bytes(32, 0), Bytes(a.begin() + 32, a.end())}), b})},
      {"all ones", Bytes(128, 0xff)},
  };
  for (const auto& c : adds) {
    SCOPED_TRACE(c.name);
    ExpectSame(Bn254Add, bn254oracle::Add, c.in);
  }
  Uint256 nMinus1 = kN - Uint256(1);
  // The scalars sit around the group order: n - 1 gives the opposite of a, n gives infinity and n
  // + 2 must equal 2. The largest word checks a scalar far above n.
  const struct {
    const char* name;
    Bytes in;
  } muls[] = {
      {"random", Cat({a, Word(rng.Scalar())})},
      {"zero", Cat({a, Word(0)})},
      {"one", Cat({a, Word(1)})},
      {"n - 1", Cat({a, Word(nMinus1)})},
      {"n", Cat({a, Word(kN)})},
      {"n + 2", Cat({a, Word(kN + Uint256(2))})},
      {"2^256 - 1", Cat({a, Word(Uint256::Max())})},
      {"infinity", Cat({zero, Word(rng.Scalar())})},
      {"no scalar", a},
      {"short scalar", Cat({a, Bytes{0x01, 0x02, 0x03}})},
      {"long input", Cat({a, Word(rng.Scalar()), Bytes(5, 7)})},
      {"x above p", Cat({PlusP(a, 0), Word(3)})},
      {"off the curve", Cat({PlusOne(a, 32), Word(3)})},
  };
  for (const auto& c : muls) {
    SCOPED_TRACE(c.name);
    ExpectSame(Bn254Mul, bn254oracle::Mul, c.in);
  }
}

// Seeded random points and scalars for a fixed budget of about half a
// second (the seed is kSeed; every case is printed when it differs).
TEST(Bn254, RandomAddAndMulMatchTheOracle) {
  Rng rng(kSeed + 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  int rounds = 0;
  // At least four rounds run however slow the machine is. The number of rounds varies with speed,
  // but a given round sees the same inputs on each run.
  while (rounds < 4 || std::chrono::steady_clock::now() < deadline) {
    ++rounds;
    const Bytes a = rng.G1(rng.Scalar()), b = rng.G1(rng.Scalar());
    ExpectSame(Bn254Add, bn254oracle::Add, Cat({a, b}));
    ExpectSame(Bn254Mul, bn254oracle::Mul, Cat({a, Word(rng.Scalar())}));
    // Random words: almost never a point, and both must refuse alike.
    Bytes junk = Cat({Word(rng.Below(kP)), Word(rng.Below(kP)), Word(rng.Scalar())});
    ExpectSame(Bn254Mul, bn254oracle::Mul, junk);
    // The junk is 96 bytes, so the second point read here is the random third word followed by the
    // x of a; the y of a lies past the 128 bytes of two points.
    ExpectSame(Bn254Add, bn254oracle::Add, Cat({junk, a}));
  }
}

TEST(Bn254, PairingCasesMatchTheOracle) {
  Rng rng(kSeed + 2);
  const Uint256 x = rng.Below(kN), y = rng.Below(kN);
  const Bytes p = rng.G1(x), q = rng.G2(y);
  const Bytes p1 = rng.G1(1), q1 = kG2;
  // e(x G1, y G2) e(-x y G1, G2) = 1; with x y + 1 it is not.
  const Uint256 xy = MulMod(x, y, kN);
  // The scalars are taken mod n because e(G1, G2) has order n. With x y + 1 the product is e(G1,
  // G2)^-1, which is not 1.
  const Bytes minusXY = NegG1(rng.G1(xy)), minusXYPlus1 = NegG1(rng.G1(AddMod(xy, 1, kN)));
  // Infinity is all zero bytes, 64 in G1 and 128 in G2. One pair is therefore 192 bytes, which is
  // why 191 and 193 must fail.
  const Bytes zero1(64, 0), zero2(128, 0);
  const struct {
    const char* name;
    Bytes in;
    int want;  // the expected answer, -1 for an error
  } cases[] = {
      {"empty", {}, 1},
      {"bilinear", Cat({p, q, minusXY, q1}), 1},
      {"bilinear, perturbed", Cat({p, q, minusXYPlus1, q1}), 0},
      {"three pairs", Cat({p, q, minusXY, q1, zero1, q}), 1},
      {"one pair", Cat({p, q}), 0},
      {"generator with its opposite", Cat({p1, q1, NegG1(p1), q1}), 1},
      {"infinity in G2", Cat({p, zero2}), 1},
      {"length 191", Bytes(191, 0), -1},
      {"length 193", Bytes(193, 0), -1},
      {"G1 off the curve", Cat({PlusOne(p, 32), q}), -1},
      {"G1 x above p", Cat({PlusP(p, 0), q}), -1},
      {"G2 off the curve", Cat({p, PlusOne(q, 96)}), -1},
      {"G2 imaginary x above p", Cat({p, PlusP(q, 0)}), -1},
      {"G2 real y above p", Cat({p, PlusP(q, 96)}), -1},
      {"G2 outside the subgroup", Cat({p, kTwistOutsideG2}), -1},
      {"G2 outside the subgroup, multiplied", Cat({p, bn254oracle::G2ScalarMul(kTwistOutsideG2, rng.Scalar())}), -1},
      {"G2 outside the subgroup with G1 at infinity", Cat({zero1, kTwistOutsideG2}), -1},
      {"valid pair then an invalid one", Cat({p, q, PlusOne(p, 32), q}), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSame(Bn254Pairing, bn254oracle::Pairing, c.in);
    // Checked against the fixed answer as well, since agreement alone would pass if both
    // implementations were wrong in the same way.
    const errors::Result<Bytes> r = Bn254Pairing(c.in);
    if (c.want < 0) {
      EXPECT_TRUE(r.err);
    } else {
      ASSERT_FALSE(r.err) << r.err.what();
      // The answer is a 32-byte word whose last byte is 0 or 1.
      EXPECT_EQ(r.value, Cat({Bytes(31, 0), Bytes{static_cast<uint8_t>(c.want)}}));
    }
  }
}

// Random products that are 1 (x y = sum of the G1 scalars) and perturbed
// ones, for a fixed budget of about a second (the oracle's pairing is the
// slow part; the seed is kSeed + 3).
TEST(Bn254, RandomPairingsMatchTheOracle) {
  Rng rng(kSeed + 3);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  int rounds = 0;
  while (rounds < 2 || std::chrono::steady_clock::now() < deadline) {
    ++rounds;
    const Uint256 a = rng.Below(kN), b = rng.Below(kN), c = rng.Below(kN);
    const Uint256 ab = MulMod(a, b, kN);
    // e(a G1, b G2) e(c G1, G2) e((-a b - c) G1, G2) = 1
    const Uint256 rest = kN - AddMod(ab, c, kN);
    const bool perturb = (rng.gen() & 1) != 0;
    // Unperturbed, the exponents a b + c + rest add up to a multiple of n. Perturbed, they leave 1
    // over, so the product is e(G1, G2) and the answer is 0.
    const Bytes in = Cat({rng.G1(a), rng.G2(b), rng.G1(c), kG2, rng.G1(perturb ? AddMod(rest, 1, kN) : rest), kG2});
    SCOPED_TRACE(rounds);
    const errors::Result<Bytes> r = Bn254Pairing(in);
    // Must stay fatal, because the next line indexes byte 31 of a value that only a successful
    // result is sure to hold.
    ASSERT_FALSE(r.err) << r.err.what();
    EXPECT_EQ(r.value[31], perturb ? 0 : 1);
    ExpectSame(Bn254Pairing, bn254oracle::Pairing, in);
  }
}

}  // namespace
}  // namespace zyx::evm::bn254_test
