// Amino JSON encode and decode of a block-like record (header, transactions,
// signatures with keys in interface slots) and of a list of accounts.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "libs/amino/json/json.h"
#include "libs/time/time.h"
#include "libs/amino/json/register.h"

namespace {

using namespace zyx;

class PubKey {
 public:
  virtual ~PubKey() = default;
  ZYX_INTERFACE(PubKey, "crypto.PubKey");
};
// The concrete key behind the PubKey pointers of Signature and Account. Cdc() registers it by
// name, which lets the decoder create the right type for an interface slot.
struct PubKeyEd25519 : PubKey {
  std::array<uint8_t, 32> bytes{};
  ZYX_NEWTYPE(PubKeyEd25519, "ed25519.PubKeyEd25519", &PubKeyEd25519::bytes);
};
ZYX_RECORD_DEFINE(PubKeyEd25519)

struct Header {
  std::string chain_id;
  int64_t height = 0;
  time::Time time;
  std::vector<uint8_t> last_block_hash;
  std::vector<uint8_t> data_hash;
  std::vector<uint8_t> app_hash;
  ZYX_RECORD(Header, "types.Header", F(&Header::chain_id, "ChainID", "chain_id"),
             F(&Header::height, "Height", "height"), F(&Header::time, "Time", "time"),
             F(&Header::last_block_hash, "LastBlockHash", "last_block_hash"),
             F(&Header::data_hash, "DataHash", "data_hash"), F(&Header::app_hash, "AppHash", "app_hash"));
};
struct Signature {
  std::shared_ptr<PubKey> pub_key;
  std::vector<uint8_t> signature;
  int64_t round = 0;
  ZYX_RECORD(Signature, "types.Signature", F(&Signature::pub_key, "PubKey", "pub_key"),
             F(&Signature::signature, "Signature", "signature"), F(&Signature::round, "Round", "round"));
};
struct Block {
  Header header;
  std::vector<std::vector<uint8_t>> txs;
  std::vector<Signature> signatures;
  ZYX_RECORD(Block, "types.Block", F(&Block::header, "Header", "header"), F(&Block::txs, "Txs", "txs"),
             F(&Block::signatures, "Signatures", "signatures"));
};

struct Coin {
  std::string denom;
  std::string amount;
  ZYX_RECORD(Coin, "types.Coin", F(&Coin::denom, "Denom", "denom"), F(&Coin::amount, "Amount", "amount"));
};
struct Account {
  std::vector<uint8_t> address;
  std::vector<Coin> coins;
  std::shared_ptr<PubKey> public_key;
  uint64_t account_number = 0;
  uint64_t sequence = 0;
  ZYX_RECORD(Account, "auth.BaseAccount", F(&Account::address, "Address", "address"),
             F(&Account::coins, "Coins", "coins"), F(&Account::public_key, "PubKey", "public_key"),
             F(&Account::account_number, "AccountNumber", "account_number"),
             F(&Account::sequence, "Sequence", "sequence"));
};

// Built once, on first use, and shared by the four benchmarks. Registration of a further concrete
// type belongs inside this lambda, before Seal.
amino::Codec& Cdc() {
  static amino::Codec* cdc = [] {
    auto* c = new amino::Codec();
    c->RegisterInterface<PubKey>();
    c->RegisterConcrete<PubKeyEd25519>("zyx/PubKeyEd25519");
    c->Seal();
    return c;
  }();
  return *cdc;
}

// Fixed content with a known raw size: 100 transactions of 250 bytes make 25,000 bytes, and ten
// signatures of 64 bytes add 640, so byte strings dominate the JSON text.
Block MakeBlock() {
  Block b;
  b.header.chain_id = "zyx-1";
  b.header.height = 123456;
  b.header.time = time::FromUnix(1614827167, 500000000);
  b.header.last_block_hash.assign(32, 0xAB);
  b.header.data_hash.assign(32, 0xCD);
  b.header.app_hash.assign(32, 0xEF);
  // The arguments go to the count-and-value constructor: 250 copies of the byte i, not a
  // two-element vector.
  for (int i = 0; i < 100; ++i) b.txs.emplace_back(250, static_cast<uint8_t>(i));
  for (int i = 0; i < 10; ++i) {
    Signature s;
    s.pub_key = std::make_shared<PubKeyEd25519>();
    s.signature.assign(64, static_cast<uint8_t>(i));
    s.round = i;
    b.signatures.push_back(std::move(s));
  }
  return b;
}

// The index stays below 200, so the one-byte address fill does not wrap and the addresses are
// distinct.
std::vector<Account> MakeAccounts() {
  std::vector<Account> v(200);
  for (size_t i = 0; i < v.size(); ++i) {
    v[i].address.assign(20, static_cast<uint8_t>(i));
    v[i].coins = {{"azyx", "1000000000000000000"}, {"uatom<&>", std::to_string(i)}};
    v[i].public_key = std::make_shared<PubKeyEd25519>();
    v[i].account_number = i;
    v[i].sequence = i * 3;
  }
  return v;
}

// Times the encoding of one value that is made by the caller and stays unchanged, so the size kept
// from the last iteration holds for the others too.
template <class T>
void Encode(benchmark::State& state, const T& v) {
  size_t n = 0;
  for (auto _ : state) {
    auto r = amino::json::MarshalJSON(Cdc(), v);
    n = r.value.size();
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// The value serves only to produce the text, once and before timing starts. T must be
// default-constructible, because each iteration decodes into a new object; creating and destroying
// that object is timed as well.
template <class T>
void Decode(benchmark::State& state, const T& v) {
  const std::string text = amino::json::MustMarshalJSON(Cdc(), v);
  for (auto _ : state) {
    T back;
    benchmark::DoNotOptimize(amino::json::UnmarshalJSON(Cdc(), text, &back));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The record is built while the argument is evaluated, before the timed loop begins, and the
// temporary lives until Encode returns. The three functions below rely on the same order.
void BM_EncodeBlock(benchmark::State& state) { Encode(state, MakeBlock()); }
void BM_DecodeBlock(benchmark::State& state) { Decode(state, MakeBlock()); }
void BM_EncodeAccounts(benchmark::State& state) { Encode(state, MakeAccounts()); }
void BM_DecodeAccounts(benchmark::State& state) { Decode(state, MakeAccounts()); }
BENCHMARK(BM_EncodeBlock);
BENCHMARK(BM_DecodeBlock);
BENCHMARK(BM_EncodeAccounts);
BENCHMARK(BM_DecodeAccounts);

}  // namespace
