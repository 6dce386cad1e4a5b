// Writes the seed inputs that need honest records (signed events, blocks
// with real keys, a rendered configuration) into fuzz/corpus/<name>/gen-*.
// Run by hand after a format change (`make fuzz-seeds`); its output is
// checked in, so the fuzz runs start from inputs that pass the decoders.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/config/toml.h"
#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/codec.h"
#include "core/consensus/vestragraph/types/event.h"
#include "core/consensus/vestragraph/types/genesis.h"
#include "core/consensus/vestragraph/types/params.h"
#include "core/consensus/vestragraph/types/test_util.h"
#include "libs/amino/amino.h"
#include "libs/amino/json/json.h"
#include "libs/time/time.h"

namespace {

namespace types = zyx::vestragraph::types;
namespace config = zyx::vestragraph::config;
namespace amino = zyx::amino;

std::filesystem::path g_root;

void Write(const std::string& target, const std::string& name, uint8_t selector, const std::string& body,
           bool with_selector = true) {
  const auto dir = g_root / target;
  std::filesystem::create_directories(dir);
  std::ofstream out(dir / ("gen-" + name), std::ios::binary | std::ios::trunc);
  if (with_selector) out.put(static_cast<char>(selector));
  out << body;
  if (!out) {
    std::fprintf(stderr, "seed_gen: could not write %s/%s\n", target.c_str(), name.c_str());
    std::exit(1);
  }
}

std::string OrDie(zyx::errors::Result<std::string> r) {
  if (r.err) {
    std::fprintf(stderr, "seed_gen: %s\n", r.err.Text().c_str());
    std::exit(1);
  }
  return std::move(r.value);
}

std::string Str(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

types::Block HonestBlock() {
  types::Block block;
  block.Header = std::make_shared<types::Header>();
  block.Header->ChainID = "fuzz-chain";
  block.Header->Height = 7;
  block.Header->RoundReceived = 3;
  block.Header->TimeStamp = zyx::time::FromUnix(1700000000, 123456789);
  block.Header->AppHash = types::HexBytes(std::vector<uint8_t>(32, 0xAB));
  block.Body.items = {types::Tx(std::vector<uint8_t>{'k', '=', 'v'}), types::Tx(std::vector<uint8_t>{1, 2, 3})};
  const auto key = types::testing::KeyFromSeed(1);
  types::Signature sig;
  sig.Validator = types::HexBytes(key->PubKey()->Bytes());
  auto signed_hash = key->Sign(block.Hash());
  if (!signed_hash.err) sig.Sig = types::HexBytes(signed_hash.value);
  block.Signatures.push_back(sig);
  return block;
}

types::Event HonestEvent() {
  const auto key = types::testing::KeyFromSeed(2);
  types::Event ev;
  ev.Index = 4;
  ev.CreatorPubkey = types::HexBytes(key->PubKey()->Bytes());
  ev.Parents.Self = std::string(64, 'A');
  ev.Parents.Other = std::string(64, 'B');
  ev.Txs.items = {types::Tx(std::vector<uint8_t>{'t', 'x'})};
  ev.TimeStamp = zyx::time::FromUnix(1700000001, 0);
  if (ev.Sign(*key)) {
    std::fprintf(stderr, "seed_gen: could not sign the event\n");
    std::exit(1);
  }
  return ev;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seed_gen CORPUS_DIR\n");
    return 2;
  }
  g_root = argv[1];
  types::RegisterTypes();
  const amino::Codec& cdc = types::Cdc();

  const auto block = HonestBlock();
  const auto event = HonestEvent();
  types::BlockSignature bs{block.Signatures[0], block.Height()};
  Write("amino_records", "block", 0, Str(cdc.MustMarshalBinaryBare(block)));
  Write("amino_records", "event", 1, Str(cdc.MustMarshalBinaryBare(event)));
  Write("amino_records", "header", 2, Str(cdc.MustMarshalBinaryBare(*block.Header)));
  Write("amino_records", "block-signature", 3, Str(cdc.MustMarshalBinaryBare(bs)));
  Write("amino_records", "block-json", 4, OrDie(amino::json::MarshalJSON(cdc, block)));
  Write("amino_records", "event-json", 5, OrDie(amino::json::MarshalJSON(cdc, event)));

  types::GenesisDoc gen;
  gen.ChainID = "fuzz-chain";
  gen.GenesisTime = zyx::time::FromUnix(1700000000, 0);
  gen.ConsensusParams = std::make_shared<types::ConsensusParams>(types::DefaultConsensusParams());
  const auto vkey = types::testing::KeyFromSeed(3);
  gen.Validators.push_back(types::GenesisValidator{{}, vkey->PubKey(), 10, "v0"});
  if (gen.ValidateAndComplete()) {
    std::fprintf(stderr, "seed_gen: the genesis document does not validate\n");
    return 1;
  }
  Write("amino_records", "genesis-json", 6, OrDie(amino::json::MarshalJSON(cdc, gen)));
  Write("amino_records", "header-json", 7, OrDie(amino::json::MarshalJSON(cdc, *block.Header)));

  Write("node_toml", "default", 0, config::RenderConfigFile(config::DefaultConfig()), false);
  return 0;
}
