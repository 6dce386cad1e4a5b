/*
 * Exercises the Ethereum helpers in five groups: fixed-width conversions and address derivation,
 * the strict hexutil text forms, block numbers, blooms and logs, and the opcode names. The tests
 * share no state, so they can run in whatever order. Most compare results with literal text, down
 * to the wording of errors, so a changed message or digit case in the library fails here. Round
 * trips are used for signatures, logs and one address, and the quantity writer is also held
 * against printf.
 */
#include "libs/ethereum/common.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <random>
#include <cstdio>

#include "libs/amino/amino.h"
#include "libs/crypto/secp256k1/recovery.h"
#include "libs/encoding/hex.h"
#include "libs/ethereum/block_number.h"
#include "libs/ethereum/bloom.h"
#include "libs/ethereum/hexutil.h"
#include "libs/ethereum/log.h"
#include "libs/ethereum/opcodes.h"

namespace zyx::ethereum {
namespace {

std::string Hex(std::span<const uint8_t> b) { return encoding::HexEncode(b); }

// With b[i] = i over 40 bytes, the kept tail starts at index 40 - 20 = 20 for an address and 40 -
// 32 = 8 for a hash, so the first byte names its own source index. Two bytes go the other way: 18
// zero bytes, which is 36 digits, stand before abcd.
TEST(CommonTest, BytesToFixedWidthKeepTheLastBytes) {
  Bytes b(40);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(BytesToAddress(b)[0], 20);
  EXPECT_EQ(BytesToHash(b)[0], 8);
  const Bytes two = {0xab, 0xcd};
  EXPECT_EQ(Hex(BytesToAddress(two)), std::string(36, '0') + "abcd");
  EXPECT_EQ(BytesToBloom(two)[255], 0xcd);
  EXPECT_EQ(BytesToBloom(two)[0], 0);
}

// These readers report no error, so bad text has to show up as a shorter or zero value. In
// "0x1234g" the five characters are padded to "01234g" before pairing, which gives 01, 23 and the
// bad pair 4g; padding after the scan would give 1234 instead.
TEST(CommonTest, LenientFixedWidthHex) {
  struct Case {
    const char* in;
    const char* want;  // the last bytes of the hash
  };
  const Case cases[] = {
      {"", ""},
      {"0x", ""},
      {"zz", ""},
      {"0X1", "01"},  // odd: a leading zero
      {"abc", "0abc"},
      {"0x12zz34", "12"},   // stops at the first bad pair
      {"0x1234g", "0123"},  // odd count padded first, then the bad pair "4g"
  };
  for (const auto& c : cases) {
    // Left-pads the expected digits to the 64 of a 32-byte hash, since short input is
    // right-aligned.
    const std::string want = std::string(64 - std::string(c.want).size(), '0') + c.want;
    EXPECT_EQ(Hex(HexToHash(c.in)), want) << c.in;
  }
  // Longer input keeps the last 20 bytes.
  EXPECT_EQ(AddressHex(HexToAddress("0xff"
                                    "5aaeb6053f3e94c9b9a09f33669435e7ef1beaed")),
            "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed");
}

// Unlike HexToHash, this reader does not skip "0x": the pair "0x" is itself not hexadecimal, so
// reading ends before the first byte and the result is empty.
TEST(CommonTest, GenesisCodeReaderStopsAtFirstBadPair) {
  EXPECT_EQ(Hex(DecodeHexUntilInvalid("6060zz60")), "6060");
  EXPECT_EQ(Hex(DecodeHexUntilInvalid("0x6060")), "");     // the prefix is not hex
  EXPECT_EQ(Hex(DecodeHexUntilInvalid("60606")), "6060");  // a final digit is dropped
  EXPECT_EQ(Hex(DecodeHexUntilInvalid("")), "");
}

// Only the first 8 bytes count: the ninth byte 0xff is ignored, so both inputs give 1 * 256 + 2 =
// 0x102. Seven bytes must throw instead of being read as a shorter number.
TEST(CommonTest, BigEndianToUint64) {
  EXPECT_EQ(BigEndianToUint64({}), 0u);
  const Bytes seven(7, 1);
  EXPECT_THROW(BigEndianToUint64(seven), errors::Panic);
  const Bytes eight = {0, 0, 0, 0, 0, 0, 1, 2};
  EXPECT_EQ(BigEndianToUint64(eight), 0x102u);
  const Bytes nine = {0, 0, 0, 0, 0, 0, 1, 2, 0xff};
  EXPECT_EQ(BigEndianToUint64(nine), 0x102u);
}

// Derives each address twice, from the private key and from the key recovered out of a signature,
// and expects the same text. That ties the recovered key's 65-byte layout to the one
// PubkeyToAddress reads.
TEST(CommonTest, KeyAddressesAndRecovery) {
  struct Case {
    uint8_t k;
    const char* address;
  };
  const Case cases[] = {
      {1, "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf"}, {2, "0x2B5AD5c4795c026514f8317c7a215E218DcCD6cF"}};
  for (const auto& c : cases) {
    std::array<uint8_t, 32> key{};
    // The key is a big-endian 32-byte scalar, so setting the last byte alone makes it the number
    // k.
    key[31] = c.k;
    auto pub = crypto::secp256k1::UncompressedPublicKey(key);
    ASSERT_FALSE(pub.err);
    EXPECT_EQ(AddressHex(PubkeyToAddress(pub.value)), c.address);
    const Hash h = Keccak256Hash(Bytes{1, 2, 3});
    auto sig = crypto::secp256k1::SignRecoverable(h, key);
    auto rec = crypto::secp256k1::RecoverPubkey(h, sig.value);
    ASSERT_FALSE(rec.err);
    EXPECT_EQ(AddressHex(PubkeyToAddress(rec.value)), c.address);
  }
}

// The nonce is part of the hashed data, so one sender gets an unrelated address for each of the
// nonces 0, 1 and 2.
TEST(CommonTest, ContractAddresses) {
  const Address sender = HexToAddress("0x6ac7ea33f8831ea9dcc53393aaa88b25a785dbf0");
  // BytesToHash puts 12 zero bytes before the address, so the text is "0x", 24 zeros and 40
  // digits; dropping 2 + 24 = 26 characters leaves the address in lower case, without the
  // checksum's capitals.
  EXPECT_EQ(HashHex(BytesToHash(CreateAddress(sender, 0))).substr(26), "cd234a471b72ba2f1ccf0a70fcaba648a5eecd8d");
  EXPECT_EQ(HashHex(BytesToHash(CreateAddress(sender, 1))).substr(26), "343c43a37d37dff08ae8c4a11544c718abb4fcf8");
  EXPECT_EQ(HashHex(BytesToHash(CreateAddress(sender, 2))).substr(26), "f778b86fa74e846c4f0a1fbd1335fe81c00a0c91");
  // CREATE2 examples of its proposal.
  const Bytes init = {0x00};
  EXPECT_EQ(
      AddressHex(CreateAddress2(Address{}, Hash{}, Keccak256Hash(init))), "0x4D1A2e2bB4F88F0250f26Ffff098B0b30B26BF38");
  EXPECT_EQ(AddressHex(CreateAddress2(
                HexToAddress("0xdeadbeef00000000000000000000000000000000"), Hash{}, Keccak256Hash(init))),
            "0xB928f69Bb1D91Cd65274e3c79d8986362984fDA3");
  // Empty init code is still hashed: its Keccak-256 goes into the address, not zero bytes, so the
  // result differs from the one for the single byte 0x00 above.
  const Bytes empty;
  EXPECT_EQ(AddressHex(CreateAddress2(Address{}, Hash{}, Keccak256Hash(empty))),
            "0xE33C0C7F7df4809055C3ebA6c09CFe4BaF1BD9e0");
}

// The round count is an integer division: 29999 / 30000 is 0 and leaves the zero bytes untouched,
// while block 30000 is the first to hash them once.
TEST(CommonTest, SeedHash) {
  EXPECT_EQ(SeedHash(0), Hash{});
  EXPECT_EQ(SeedHash(29999), Hash{});
  EXPECT_EQ(HashHex(SeedHash(30000)), "0x290decd9548b62a8d60345a988386fc84ba6bc95484008f6362f93160ef3e563");
}

TEST(HexutilTest, JSONForms) {
  EXPECT_EQ(hexutil::Uint64JSON(0), "\"0x0\"");
  EXPECT_EQ(hexutil::Uint64JSON(1024), "\"0x400\"");
  // The digits as printf's %x writes them, at every length and the edges.
  std::mt19937_64 rng(std::random_device{}());
  // Each width tries the largest value that fits, the next one up, and a random value of at most
  // that many bits; for 4 bits these are 0xf, 0x10 and something below 16. The conditionals and
  // std::max keep the shift counts below 64, because shifting a 64-bit value by 64 is undefined in
  // C++.
  for (int bits = 0; bits <= 64; ++bits) {
    for (const uint64_t v : {bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1,
                             bits == 64 ? 0 : uint64_t{1} << bits, rng() >> (64 - std::max(bits, 1))}) {
      char want[32];
      std::snprintf(want, sizeof want, "0x%llx", static_cast<unsigned long long>(v));
      EXPECT_EQ(hexutil::EncodeUint64(v), want);
      EXPECT_EQ(hexutil::Uint64JSON(v), "\"" + std::string(want) + "\"");
    }
  }
  EXPECT_EQ(hexutil::BytesJSON(Bytes{}), "\"0x\"");
  // Quantities lose leading zero digits, not just zero bytes: {0, 1, 0} is 000100 in digits and
  // becomes 0x100. A magnitude of zeros alone must still leave one digit.
  EXPECT_EQ(hexutil::EncodeBig(Bytes{0, 0}), "0x0");
  EXPECT_EQ(hexutil::EncodeBig(Bytes{0, 1, 0}), "0x100");
  const Address a = HexToAddress("0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed");
  EXPECT_EQ(hexutil::AddressJSON(a), "\"0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed\"");
  // A nonce is a fixed-width value, not a quantity, so its leading zeros stay.
  EXPECT_EQ(hexutil::NonceJSON({0, 0, 0, 0, 0, 0, 0, 0x42}), "\"0x0000000000000042\"");
  EXPECT_EQ(hexutil::ParseAddressJSON(hexutil::AddressJSON(a)).value, a);

  struct Bad {
    const char* json;
    const char* err;
  };
  // One row for each stage of the fixed-width reader: the digit count, the "0x" prefix, and the
  // JSON quotes. The type name in the message comes from the reader that was called.
  const Bad bad[] = {
      {"\"0x00\"", "hex string has length 2, want 64 for common.Hash"},
      {"\"00\"", "json: cannot unmarshal hex string \"00\" into Go value of type common.Hash"},
      {"12", "json: cannot unmarshal non-string into Go value of type hexutil"},
  };
  for (const auto& b : bad) EXPECT_EQ(hexutil::ParseHashJSON(b.json).err.what(), std::string(b.err)) << b.json;

  struct Num {
    const char* text;
    const char* err;
  };
  // Each text trips a different check of DecodeUint64. The last has 17 digits and stands for 2^64,
  // one more than the largest value accepted below.
  const Num nums[] = {{"", "empty hex string"},      {"12", "hex string without 0x prefix"},
                      {"0x", "hex string \"0x\""},   {"0x01", "hex number with leading zero digits"},
                      {"0xg", "invalid hex string"}, {"0x10000000000000000", "hex number > 64 bits"}};
  for (const auto& n : nums) EXPECT_EQ(hexutil::DecodeUint64(n.text).err.what(), std::string(n.err)) << n.text;
  EXPECT_EQ(hexutil::DecodeUint64("0xffffffffffffffff").value, UINT64_MAX);
  // "0x0" is a valid quantity but not a valid byte string, since bytes need two digits each.
  EXPECT_EQ(hexutil::Decode("0x0").err.what(), std::string("hex string of odd length"));
}

// Tags map to numbers that no quantity can produce, except "earliest", which is plain block 0 and
// so prints as 0x0 rather than as its tag. 0x8000000000000000 is 2^63, one past the largest int64;
// 0x1f is 1 * 16 + 15 = 31, with the blanks around it skipped.
TEST(BlockNumberTest, TagsAndQuantities) {
  EXPECT_EQ(ParseBlockNumberJSON("\"pending\"").value, -2);
  EXPECT_EQ(ParseBlockNumberJSON("\"latest\"").value, -1);
  EXPECT_EQ(ParseBlockNumberJSON("\"earliest\"").value, 0);
  EXPECT_EQ(ParseBlockNumberJSON(" \"0x1f\" ").value, 31);
  EXPECT_EQ(ParseBlockNumberJSON("\"0x8000000000000000\"").err.what(), std::string("block number larger than int64"));
  EXPECT_TRUE(ParseBlockNumberJSON("\"0x\"").err);
  EXPECT_EQ(BlockNumberString(-1), "latest");
  EXPECT_EQ(BlockNumberString(0), "0x0");
}

TEST(BloomTest, AddressesAndTopicsAreFound) {
  Log l;
  l.Address = HexToAddress("0x22341ae42d6dd7384bc8584e50419ea3ac75b83f");
  l.Topics = {HexToHash("0x04491edcd115127caedbd478e2e7895ed80c7847e903431f94f9cfa579cad47f")};
  const Bloom b = LogsBloom({l});
  int bits = 0;
  for (uint8_t x : b) bits += __builtin_popcount(x);
  // An Ethereum bloom sets up to three bits for each item, so the address and the topic together
  // set at most six; the lower bound leaves room for bits that coincide.
  EXPECT_GE(bits, 4);
  EXPECT_LE(bits, 6);
  EXPECT_TRUE(BloomTest(b, l.Address));
  EXPECT_TRUE(BloomTest(b, l.Topics[0]));
  // A bloom can report items that were never added, so this holds for these particular values and
  // not for just any address.
  EXPECT_FALSE(BloomTest(b, HexToAddress("0x01")));
  // One known bit pattern: "testtest" sets bits in bytes computed from its hash.
  Bloom t{};
  BloomAdd(t, Bytes{'t', 'e', 's', 't', 't', 'e', 's', 't'});
  EXPECT_TRUE(BloomTest(t, Bytes{'t', 'e', 's', 't', 't', 'e', 's', 't'}));
}

TEST(LogTest, JSONRoundTrip) {
  Log l;
  l.Address = HexToAddress("0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed");
  l.Topics = {HexToHash("0x01")};
  l.Data = {0xde, 0xad};
  l.BlockNumber = 16;
  l.TxHash = HexToHash("0x02");
  l.TxIndex = 1;
  l.BlockHash = HexToHash("0x03");
  l.Index = 2;
  // With the two digits that follow, 62 zeros fill the 64 digits of a hash whose last byte alone
  // is set.
  const std::string z62(62, '0');
  // Compared as a whole string, which fixes the key order and the spacing as well as the values.
  // Numbers are quoted quantities (16 is "0x10"), while removed is a bare JSON boolean.
  const std::string want =
      "{\"address\":\"0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed\",\"topics\":[\"0x" + z62 +
      "01\"],\"data\":\"0xdead\",\"blockNumber\":\"0x10\",\"transactionHash\":\"0x" + z62 +
      "02\",\"transactionIndex\":\"0x1\",\"blockHash\":\"0x" + z62 + "03\",\"logIndex\":\"0x2\",\"removed\":false}";
  EXPECT_EQ(l.MarshalJSON(), want);
  Log back;
  ASSERT_FALSE(back.UnmarshalJSON(want));
  EXPECT_EQ(back, l);
  // The topics key is accepted, so the error names the first required key that is absent.
  EXPECT_EQ(back.UnmarshalJSON("{\"topics\":[]}").what(), std::string("missing required field 'address' for Log"));

  // The amino form: a length-prefixed list of logs, as stored.
  amino::Codec cdc;
  // The default Log checks that empty topics and data, zero numbers and zero hashes survive the
  // trip too.
  const std::vector<Log> logs = {l, Log{}};
  auto bin = cdc.MarshalBinaryLengthPrefixed(logs);
  ASSERT_FALSE(bin.err) << bin.err.what();
  std::vector<Log> decoded;
  ASSERT_FALSE(cdc.UnmarshalBinaryLengthPrefixed(bin.value, &decoded));
  EXPECT_EQ(decoded, logs);
  // Fields in order: address (1), topics (2), data (3), block number (4).
  auto one = cdc.MarshalBinaryBare(l);
  ASSERT_FALSE(one.err);
  // 0a is field 1 with a length-prefixed value, 14 is its length of 20, then come the address's 40
  // digits, and 12 opens field 2. That makes 2 + 2 + 40 + 2 = 46 digits.
  EXPECT_EQ(encoding::HexEncode(one.value).substr(0, 46), "0a145aaeb6053f3e94c9b9a09f33669435e7ef1beaed12");
}

TEST(OpCodesTest, NamesAndUnnamedBytes) {
  EXPECT_EQ(OpCodeName(0x20), "SHA3");
  EXPECT_EQ(OpCodeName(0xff), "SELFDESTRUCT");
  EXPECT_EQ(OpCodeName(0x46), "CHAINID");
  EXPECT_EQ(OpCodeName(0x7f), "PUSH32");
  EXPECT_EQ(OpCodeName(0x9f), "SWAP16");
  EXPECT_EQ(OpCodeName(0xa4), "LOG4");
  // The byte is printed without padding, so 0x0c reads as 0xc.
  EXPECT_EQ(OpCodeString(0x0c), "opcode 0xc not defined");
  EXPECT_EQ(OpCodeString(0xef), "opcode 0xef not defined");
  // Counts the rows of the instruction set, INVALID included because it has a name. Adding an
  // opcode means changing this number and kMnemonics together.
  int named = 0;
  for (int i = 0; i < 256; ++i) named += !OpCodeName(static_cast<uint8_t>(i)).empty();
  EXPECT_EQ(named, 142);
}

// The mnemonics as the tracers have always shown them, byte by byte: the
// rows of the instruction set must name every byte the same.
// clang-format off
constexpr std::string_view kMnemonics[256] = {
    "STOP", "ADD", "MUL", "SUB", "DIV", "SDIV", "MOD", "SMOD",
    "ADDMOD", "MULMOD", "EXP", "SIGNEXTEND", "", "", "", "",
    "LT", "GT", "SLT", "SGT", "EQ", "ISZERO", "AND", "OR",
    "XOR", "NOT", "BYTE", "SHL", "SHR", "SAR", "", "",
    "SHA3", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "",
    "ADDRESS", "BALANCE", "ORIGIN", "CALLER", "CALLVALUE", "CALLDATALOAD", "CALLDATASIZE", "CALLDATACOPY",
    "CODESIZE", "CODECOPY", "GASPRICE", "EXTCODESIZE", "EXTCODECOPY", "RETURNDATASIZE", "RETURNDATACOPY", "EXTCODEHASH",
    "BLOCKHASH", "COINBASE", "TIMESTAMP", "NUMBER", "DIFFICULTY", "GASLIMIT", "CHAINID", "SELFBALANCE",
    "", "", "", "", "", "", "", "",
    "POP", "MLOAD", "MSTORE", "MSTORE8", "SLOAD", "SSTORE", "JUMP", "JUMPI",
    "PC", "MSIZE", "GAS", "JUMPDEST", "", "", "", "",
    "PUSH1", "PUSH2", "PUSH3", "PUSH4", "PUSH5", "PUSH6", "PUSH7", "PUSH8",
    "PUSH9", "PUSH10", "PUSH11", "PUSH12", "PUSH13", "PUSH14", "PUSH15", "PUSH16",
    "PUSH17", "PUSH18", "PUSH19", "PUSH20", "PUSH21", "PUSH22", "PUSH23", "PUSH24",
    "PUSH25", "PUSH26", "PUSH27", "PUSH28", "PUSH29", "PUSH30", "PUSH31", "PUSH32",
    "DUP1", "DUP2", "DUP3", "DUP4", "DUP5", "DUP6", "DUP7", "DUP8",
    "DUP9", "DUP10", "DUP11", "DUP12", "DUP13", "DUP14", "DUP15", "DUP16",
    "SWAP1", "SWAP2", "SWAP3", "SWAP4", "SWAP5", "SWAP6", "SWAP7", "SWAP8",
    "SWAP9", "SWAP10", "SWAP11", "SWAP12", "SWAP13", "SWAP14", "SWAP15", "SWAP16",
    "LOG0", "LOG1", "LOG2", "LOG3", "LOG4", "", "", "",
    "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "",
    "CREATE", "CALL", "CALLCODE", "RETURN", "DELEGATECALL", "CREATE2", "", "",
    "", "", "STATICCALL", "", "", "REVERT", "INVALID", "SELFDESTRUCT",
};
// clang-format on

TEST(OpCodesTest, EveryByteKeepsItsMnemonic) {
  // The empty entries matter as well: they catch a row added for a byte that should have no name.
  // The counter is an int because a uint8_t would wrap at 255 and never end the loop.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(OpCodeName(static_cast<uint8_t>(i)), kMnemonics[i]) << i;
}

}  // namespace
}  // namespace zyx::ethereum
