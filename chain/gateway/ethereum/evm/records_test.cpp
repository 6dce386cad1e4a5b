/*
 * Checks the module's records without a store or a node: parameters, chain schedules, log and
 * genesis validation, query texts, the transport of trace requests and the formatting of trace
 * steps. Most expectations are literal texts, so a change in wording, field order, quoting or
 * letter case shows up as a failure. Where a record can be read back, the tests also send it
 * through its own writer and reader and compare the results.
 */
#include <gtest/gtest.h>

#include "chain/gateway/ethereum/evm/genesis.h"
#include "chain/gateway/ethereum/evm/params.h"
#include "chain/gateway/ethereum/evm/query.h"
#include "chain/gateway/ethereum/evm/trace.h"
#include "chain/x/evm/types/errors.h"
#include "framework/chain-app/types/errors/errors.h"
#include "libs/amino/amino.h"
#include "libs/amino/json/json.h"
#include "libs/encoding/base64.h"

namespace zyx::chain::gateway::ethereum::evm {
namespace {

using sdk::types::NewInt;

class EvmRecordsTest : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so both registrations must accept being called again
  // within one process.
  void SetUp() override {
    sdk::types::errors::RegisterErrors();
    chain::evm::types::RegisterErrors();
  }
};

TEST_F(EvmRecordsTest, ParamsPairsAndValidation) {
  Params p = DefaultParams();
  auto pairs = p.GetParamSetPairs();
  ASSERT_EQ(pairs.size(), 5u);
  // The fourth key is "EnableExtraEIPs" although the field is ExtraEIPs. The loop pins both the
  // spelling and the order of the keys.
  const char* keys[] = {"EVMDenom", "EnableCreate", "EnableCall", "EnableExtraEIPs", "ChainConfig"};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(pairs[i].Key, keys[i]);
  // The pairs reach the fields themselves.
  p.ExtraEIPs = {2200};
  // The pairs were made before ExtraEIPs was assigned, so reading 2200 here shows that they point
  // at the field and hold no copy.
  EXPECT_EQ(std::any_cast<std::vector<int64_t>>(pairs[3].Value->Get()), std::vector<int64_t>{2200});

  // An Error tests true when something failed, so EXPECT_FALSE means that the parameters were
  // accepted.
  EXPECT_FALSE(p.Validate());
  p.ExtraEIPs = {-1, 0, 1 << 20};
  EXPECT_FALSE(p.Validate());  // any numbers, negative ones too

  struct Case {
    std::any value;
    errors::Error (*fn)(const std::any&);
    std::string want;
  };
  const Case cases[] = {
      {std::vector<int32_t>{1}, validateEIPs, "invalid EIP slice type: []int32"},
      {std::vector<int64_t>{-5}, validateEIPs, ""},
      {int64_t{1}, validateBool, "invalid parameter type: int64"},
      {true, validateBool, ""},
      {int64_t{1}, validateEVMDenom, "invalid parameter EVM denom type: int64"},
      {std::string("zyx"), validateEVMDenom, ""},
      {std::string("z"), validateEVMDenom, "invalid denom: z"},
      {std::string("x"), validateChainConfig, "invalid chain config type: string"},
      {chain::evm::types::DefaultChainConfig(), validateChainConfig, ""},
  };
  // No error has an empty text, so a case with an empty want is a value that must be accepted.
  for (const auto& c : cases) EXPECT_EQ(c.fn(c.value).Text(), c.want) << c.want;

  Params bad = DefaultParams();
  bad.EvmDenom = "";
  bad.ChainConfig.IstanbulBlock = sdk::types::Int();
  // Two fields are bad at this point. Validate stops at the denomination, so the chain
  // configuration is reached only after EvmDenom is put right below.
  EXPECT_TRUE(bad.Validate());
  bad.EvmDenom = "zyx";
  // The text "istanbulBlock" is 13 characters long; comparing only the tail leaves the wording
  // before it open.
  EXPECT_EQ(bad.Validate().Text().substr(bad.Validate().Text().size() - 13), "istanbulBlock");
  Params text = DefaultParams();
  // Calling rfind with position 0 can match only at the start, so a result of 0 means "begins with
  // this text".
  EXPECT_EQ(
      text.String().rfind("evm_denom: zyx\nenable_create: true\nenable_call: true\nextra_eips: []\nchain_config:\n"
                          "  homestead_block: \"0\"\n",
                          0),
      0u);
  EXPECT_NE(text.String().find("\n  ewasm_block: \"-1\"\n"), std::string::npos);
  // The empty denomination and the false switch must still be printed although their fields carry
  // kOmitEmpty, because kYAMLEveryField is set. A filled list takes one dash line for each number,
  // where the empty one was printed as [].
  text.EvmDenom = "";
  text.EnableCreate = false;
  text.ExtraEIPs = {2200, 1884};
  EXPECT_EQ(
      text.String().rfind("evm_denom: \"\"\nenable_create: false\nenable_call: true\nextra_eips:\n- 2200\n- 1884\n"
                          "chain_config:\n  homestead_block: \"0\"\n",
                          0),
      0u);
  // IstanbulBlock is still unset in this object, which empties the whole text and not just that
  // one line.
  EXPECT_EQ(bad.String(), "");
}

// The two routes to an EVM chain configuration agree on the chain id but are not interchangeable:
// the converted default has a zero EIP-150 hash and Muir Glacier at 0, while the generated one has
// the mainnet hash and no Muir Glacier.
TEST_F(EvmRecordsTest, BothChainConfigurationPaths) {
  const auto generated = GenerateChainConfig(NewInt(8));
  const auto converted = chain::evm::types::DefaultChainConfig().EthereumConfig(NewInt(8));
  EXPECT_EQ(generated.ChainID, converted.ChainID);
  EXPECT_EQ(eth::HashHex(generated.EIP150Hash), "0x2086799aeebeae135c246c65021c82b4e15a2c451340993aacfd2751886514f0");
  EXPECT_EQ(converted.EIP150Hash, eth::Hash{});
  // An unset height differs from height 0: unset means that the fork never starts, 0 that it is
  // active from the beginning.
  EXPECT_FALSE(generated.MuirGlacierBlock);
  EXPECT_EQ(converted.MuirGlacierBlock, 0u);
  EXPECT_FALSE(generated.YoloV2Block);
  EXPECT_FALSE(generated.EWASMBlock);
  EXPECT_EQ(generated.IstanbulBlock, 0u);
  EXPECT_TRUE(generated.DAOForkSupport);
}

// A log that ValidateLog accepts as long as tx is not zero. It sets just the four fields that the
// checks look at, so blanking one of them triggers exactly one message.
eth::Log GoodLog(const eth::Hash& tx) {
  eth::Log l;
  l.Address = eth::HexToAddress("0x01");
  l.BlockHash = eth::HexToHash("0x02");
  l.BlockNumber = 1;
  l.TxHash = tx;
  return l;
}

TEST_F(EvmRecordsTest, LogChecks) {
  const eth::Hash tx = eth::HexToHash("0xab");
  EXPECT_EQ(ValidateLog(nullptr).Text(), "log cannot be nil");
  struct Case {
    void (*edit)(eth::Log&);
    std::string want;
  };
  const std::string zero_addr = "0x0000000000000000000000000000000000000000";
  const std::string zero_hash = "0x" + std::string(64, '0');
  const Case cases[] = {
      {[](eth::Log& l) { l.Address = {}; }, "log address cannot be empty " + zero_addr},
      {[](eth::Log& l) { l.BlockHash = {}; }, "block hash cannot be the empty " + zero_hash},
      // The block number comes before the transaction hash.
      {[](eth::Log& l) { l.BlockNumber = 0, l.TxHash = {}; }, "block number cannot be zero"},
      {[](eth::Log& l) { l.TxHash = {}; }, "tx hash cannot be the empty " + zero_hash},
  };
  for (const auto& c : cases) {
    // A fresh log for each case keeps one edit from leaking into the next.
    eth::Log l = GoodLog(tx);
    c.edit(l);
    EXPECT_EQ(ValidateLog(&l).Text(), c.want);
  }

  // The list stores its hash as text while each log holds it as bytes, so validation has to bring
  // the two to one form before comparing them.
  TransactionLogs logs{eth::HashHex(tx), {}};
  EXPECT_FALSE(logs.Validate());  // no logs
  logs.Logs = {GoodLog(tx)};
  EXPECT_FALSE(logs.Validate());
  // A bare prefix with no digits counts as an empty hash, and this is reported even though there
  // are no logs to compare it with.
  EXPECT_EQ((TransactionLogs{"0x", {}}).Validate().Text(), "hash cannot be the empty 0x");

  // Upper-case digits are the same number but not the same text.
  std::string upper = eth::HashHex(tx);
  // Only the last digit changes, from ...ab to ...aB. The message names the log's own hash first
  // and the list's hash second.
  for (auto& ch : upper) ch = ch == 'b' ? 'B' : ch;
  logs.Hash = upper;
  EXPECT_EQ(logs.Validate().Text(), "log tx hash mismatch (" + eth::HashHex(tx) + " \u2260 " + upper + ")");

  logs.Hash = eth::HashHex(tx);
  // The index in the message counts from zero: the first log passes and the second, broken one is
  // reported as "invalid log 1".
  logs.Logs.push_back(GoodLog(tx));
  logs.Logs[1].BlockNumber = 0;
  auto err = logs.Validate();
  EXPECT_EQ(err.Text(), "invalid log 1: block number cannot be zero");
}

TEST_F(EvmRecordsTest, GenesisAccountJSON) {
  GenesisAccount a;
  // Given in lower case, the address comes back in the mixed-case checksum form, so the input text
  // and the JSON text differ.
  a.Address = eth::HexToAddress("0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed");
  a.Storage = {NewState(eth::HexToHash("0x01"), eth::HexToHash("0x02"))};
  const std::string empty = a.MarshalJSON().value;
  EXPECT_EQ(empty,
            "{\"address\":\"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed\",\"balance\":null,\"code\":\"\","
            "\"storage\":[{\"key\":\"0x" +
                std::string(63, '0') + "1\",\"value\":\"0x" + std::string(63, '0') + "2\"}]}");
  // A set balance is a bare JSON number, while an unset one was null above. The code is hex
  // without a prefix.
  a.Balance = NewInt(1000);
  a.Code = {0x60, 0x60};
  const std::string full = a.MarshalJSON().value;
  EXPECT_NE(full.find("\"balance\":1000,\"code\":\"6060\""), std::string::npos) << full;

  GenesisAccount back;
  ASSERT_FALSE(back.UnmarshalJSON(full));
  // Comparing the rewritten text with the first one covers all the written fields at once.
  EXPECT_EQ(back.MarshalJSON().value, full);

  // The lenient code reader: "0x" is not hex, a bad pair ends the code.
  struct Case {
    const char* code;
    std::vector<uint8_t> want;
  };
  // All three load without an error. The first gives no bytes, the second drops everything from zz
  // on, including the valid 60 behind it, and the third drops its odd last digit.
  const Case cases[] = {{"0x6060", {}}, {"6060zz60", {0x60, 0x60}}, {"606", {0x60}}};
  for (const auto& c : cases) {
    GenesisAccount g;
    ASSERT_FALSE(g.UnmarshalJSON(std::string("{\"code\":\"") + c.code + "\"}")) << c.code;
    EXPECT_EQ(g.Code, c.want) << c.code;
  }
  GenesisAccount g;
  // The quoted form is refused because the balance is read as a bare number; the next input fails
  // as JSON that ends too early.
  EXPECT_TRUE(g.UnmarshalJSON("{\"balance\":\"12\"}"));
  EXPECT_TRUE(g.UnmarshalJSON("{"));

  EXPECT_FALSE(ValidateGenesis(GenesisState{{GenesisAccount{}}, {}, DefaultParams()}));

  // The genesis state through the codec's JSON: accounts and logs in their
  // own forms.
  amino::Codec cdc;
  GenesisState gs{{a}, {GoodLog(eth::HexToHash("0x01"))}, DefaultParams()};
  auto gtext = amino::json::MarshalJSON(cdc, gs);
  ASSERT_FALSE(gtext.err) << gtext.err.what();
  // The account inside the state must match its own MarshalJSON text byte for byte, which shows
  // that the codec uses the account's own writer and not a field-by-field form.
  EXPECT_NE(gtext.value.find("{\"accounts\":[" + full + "],\"ethlogs\":[{\"address\":\"0x"), std::string::npos)
      << gtext.value;
  GenesisState gback;
  ASSERT_FALSE(amino::json::UnmarshalJSON(cdc, gtext.value, &gback));
  EXPECT_EQ(amino::json::MustMarshalJSON(cdc, gback), gtext.value);
  // A key of "0x" counts as empty and is refused, whereas an empty value is accepted.
  EXPECT_EQ((State{"0x", "0x1"}).Validate().Text(), "state key hash cannot be empty");
  EXPECT_FALSE((State{"0x1", ""}).Validate());
}

TEST_F(EvmRecordsTest, QueryTexts) {
  QueryResSubAddrs two{{{"0xA", {}}, {"0xB", {}}}};
  EXPECT_EQ(two.String(), "0xA\n0xB");
  EXPECT_EQ((QueryResSubAddrs{{{"0xA", {}}}}).String(), "0xA");
  EXPECT_EQ(QueryResSubAddrs{}.String(), "");
  EXPECT_EQ((QueryResTxHashPair{{0xAB, 0x01}}).String(), "0xab01");
  EXPECT_EQ((QueryResStorage{{'h', 'i'}}).String(), "hi");

  amino::Codec cdc;
  QueryResAccount acc{"10", {1, 2}, 7};
  EXPECT_EQ(amino::json::MustMarshalJSON(cdc, acc), "{\"balance\":\"10\",\"codeHash\":\"AQI=\",\"nonce\":\"7\"}");
  EXPECT_EQ(amino::json::MustMarshalJSON(cdc, QueryResCode{{1}}), "{\"Code\":\"AQ==\"}");
}

TEST_F(EvmRecordsTest, TraceRequestTransport) {
  TraceTxRequest req;
  req.Msg = "AAEC";
  req.BlockNumber = 5;
  req.BlockTime = time::FromUnix(1600000000, 0);
  auto enc = req.Base64EnCode();
  ASSERT_FALSE(enc.err) << enc.err.what();
  auto dec = Base64Decode(enc.value);
  ASSERT_FALSE(dec.err) << dec.err.what();
  EXPECT_EQ(dec.value.Msg, "AAEC");
  EXPECT_EQ(dec.value.BlockNumber, 5);
  // Parts that were not set must come back as unset, not as empty objects.
  EXPECT_FALSE(dec.value.TraceConfig);
  EXPECT_FALSE(dec.value.Predecessors);

  req.BlockNumber = 0;
  req.TraceConfig = std::make_shared<TraceConfig>();
  req.TraceConfig->Tracer = "callTracer";
  // This makes the list present but empty, which the JSON must keep distinct from an absent list.
  req.Predecessors.emplace();
  const std::string enc2 = req.Base64EnCode().value;
  // The base64 layer is removed by hand to look at the JSON itself, since reading it back through
  // Base64Decode may lose the difference between an empty and an absent list.
  auto raw = encoding::Base64::Std().Decode(enc2).value;
  const std::string json(raw.begin(), raw.end());
  EXPECT_NE(json.find("\"predecessors\":[]"), std::string::npos) << json;  // a present empty list is written
  EXPECT_EQ(json.find("block_number"), std::string::npos) << json;
  auto with = Base64Decode(enc2);
  ASSERT_FALSE(with.err);
  ASSERT_TRUE(with.value.TraceConfig);
  EXPECT_EQ(with.value.TraceConfig->Tracer, "callTracer");
  // (The tagged reader takes an empty list back as no list.)
  EXPECT_TRUE(!with.value.Predecessors || with.value.Predecessors->empty());

  // This input fails at the base64 step, before any JSON is read; the one below passes that step
  // and fails in the JSON.
  auto bad = Base64Decode("!!!");
  EXPECT_TRUE(bad.err);
  EXPECT_TRUE(Base64Decode("e30x").err);  // base64 of "{}1": a JSON error
}

TEST_F(EvmRecordsTest, FormatLogs) {
  // Three steps cover three states of the optional parts: the first has them filled, the second
  // has an empty stack and memory, and the third has none.
  std::vector<eth::StructLog> steps(3);
  steps[0].Pc = 1;
  steps[0].Op = 0x20;
  steps[0].Gas = 100;
  steps[0].GasCost = 30;
  steps[0].Depth = 1;
  // Stack words lose their leading zeros and carry no prefix: zero becomes "0" and 0x0abc becomes
  // "abc".
  steps[0].Stack = std::vector<eth::Word>{eth::Word{}, eth::HexToHash("0x0abc")};
  // Memory is cut into pieces of 32 bytes, so 33 bytes give one piece of 64 digits and a last one
  // of 2 digits, which is not padded.
  steps[0].Memory = eth::Bytes(33, 0x11);
  steps[0].Storage = std::map<eth::Hash, eth::Hash>{{eth::HexToHash("0x01"), eth::HexToHash("0x02")}};
  steps[1].Op = 0x0c;
  steps[1].Err = errors::Error::New("out of gas");
  steps[1].Stack = std::vector<eth::Word>{};
  steps[1].Memory = eth::Bytes{};
  steps[2].Op = 0xff;

  const auto res = FormatLogs(steps);
  ASSERT_EQ(res.size(), 3u);
  EXPECT_EQ(res[0].Op, "SHA3");
  EXPECT_EQ(res[0].Pc, 1u);
  EXPECT_EQ(res[0].GasCost, 30u);
  EXPECT_EQ(*res[0].Stack, (std::vector<std::string>{"0", "abc"}));
  ASSERT_EQ(res[0].Memory->size(), 2u);
  EXPECT_EQ((*res[0].Memory)[0], std::string(64, '1'));
  EXPECT_EQ((*res[0].Memory)[1], "11");
  // Unlike stack words, storage keys and values keep all 64 digits, again without a prefix.
  EXPECT_EQ(res[0].Storage->at(std::string(63, '0') + "1"), std::string(63, '0') + "2");
  EXPECT_EQ(res[1].Op, "opcode 0xc not defined");
  EXPECT_EQ(res[1].Error, "out of gas");
  // Present but empty stays apart from absent: this step keeps an empty stack and memory, while
  // its storage, never set, stays unset.
  EXPECT_TRUE(res[1].Stack && res[1].Stack->empty());
  EXPECT_TRUE(res[1].Memory && res[1].Memory->empty());
  EXPECT_FALSE(res[1].Storage);
  EXPECT_EQ(res[2].Op, "SELFDESTRUCT");
  EXPECT_FALSE(res[2].Stack);
  EXPECT_FALSE(res[2].Memory);
}

TEST_F(EvmRecordsTest, PackageValues) {
  EXPECT_EQ(eth::AddressHex(Precompile3Address()), "0x0000000000000000000000000000000000000003");
  // This is the Keccak-256 hash of no bytes, the code hash that Ethereum gives an account without
  // code.
  EXPECT_EQ(eth::HashHex(EmptyCodeHash()), "0xc5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  EXPECT_TRUE(ZeroBalance().IsZero());
}

}  // namespace
}  // namespace zyx::chain::gateway::ethereum::evm
