// Writes the seed inputs that need honest records (signed events, blocks
// with real keys, store proofs, a signed chain, encrypted keys, a rendered
// configuration) into fuzz/corpus/<name>/gen-*.
// Run by hand after a format change (`make fuzz-seeds`); its output is
// checked in, so the fuzz runs start from inputs that pass the decoders.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "chain/app/app.h"
#include "chain/crypto/keys.h"
#include "chain/x/evm/types/msg_ethereum_tx.h"
#include "core/abci/types/framing.h"
#include "core/abci/types/types.h"
#include "core/consensus/vestragraph/config/toml.h"
#include "core/consensus/vestragraph/consensus/messages.h"
#include "core/consensus/vestragraph/mempool/codec.h"
#include "core/consensus/vestragraph/mempool/reactor.h"
#include "core/consensus/vestragraph/p2p/conn/packets.h"
#include "core/consensus/vestragraph/p2p/conn/secret_connection.h"
#include "core/consensus/vestragraph/p2p/node_info.h"
#include "core/consensus/vestragraph/p2p/pex/messages.h"
#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/codec.h"
#include "core/consensus/vestragraph/types/event.h"
#include "core/consensus/vestragraph/types/genesis.h"
#include "core/consensus/vestragraph/types/params.h"
#include "core/consensus/vestragraph/types/test_util.h"
#include "framework/chain-app/crypto/keys/mintkey/mintkey.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "framework/chain-app/x/bank/types/types.h"
#include "framework/chain-app/x/gov/types/content.h"
#include "framework/chain-app/x/gov/types/msgs.h"
#include "framework/chain-app/x/staking/types/msgs.h"
#include "fuzz/honest_chain.h"
#include "fuzz/honest_store.h"
#include "libs/amino/amino.h"
#include "libs/amino/json/json.h"
#include "libs/crypto/secp256k1/secp256k1.h"
#include "libs/ethereum/common.h"
#include "libs/ethereum/hexutil.h"
#include "libs/ethereum/rlp.h"
#include "libs/keyring/jwe.h"
#include "libs/keyring/keyring.h"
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

template <class M>
std::string Proto(const M& m) {
  auto bytes = m.Marshal();
  if (bytes.err) {
    std::fprintf(stderr, "seed_gen: %s\n", bytes.err.Text().c_str());
    std::exit(1);
  }
  return Str(bytes.value);
}

// ABCI records in both forms; a query answer carrying an honest proof.
void AbciRecords() {
  namespace abci = zyx::abci::types;
  const zyx::fuzz::HonestStore store;
  abci::ResponseQuery q;
  q.Key = store.bank.Items()[2].first;
  q.Value = store.bank.Items()[2].second;
  q.Proof = store.ValueProof(2);
  q.Height = 9;
  q.Codespace = "bank";
  Write("abci_records", "request-echo", 0, Proto(abci::ToRequestEcho("hi")));
  Write("abci_records", "response-query", 1, Proto(abci::ToResponseQuery(q)));
  Write("abci_records", "query", 2, Proto(q));
  abci::RequestBeginBlock bb;
  bb.Hash = zyx::fuzz::Bytes(32, 7);
  bb.Header.ChainID = "fuzz-chain";
  bb.Header.Height = 3;
  bb.Transactions = {{1, 2, 3}};
  Write("abci_records", "begin-block", 3, Proto(bb));
  Write("abci_records", "query-json", 4, OrDie(q.MarshalJSON()));
  abci::ResponseDeliverTx tx;
  tx.Code = 5;
  tx.Data = {9, 9};
  tx.Log = "out of gas";
  tx.GasWanted = 100;
  Write("abci_records", "deliver-tx-json", 5, OrDie(tx.MarshalJSON()));
}

// Honest proofs of every bank key and gap, and one under the wrong store.
void Proofs() {
  const zyx::fuzz::HonestStore store;
  for (int64_t i = 0; i < static_cast<int64_t>(store.bank.Size()); i += 3) {
    const auto& value = store.bank.Items()[static_cast<size_t>(i)].second;
    const std::string head{static_cast<char>(zyx::fuzz::ProofSelector(static_cast<int>(2 * i + 1), false, i == 3)),
                           static_cast<char>(value.size())};
    Write("proof", "value-" + std::to_string(i), 0, head + Str(value) + Proto(store.ValueProof(i)), false);
  }
  for (int k : {0, 6, 16, 30}) {
    const std::string head{static_cast<char>(zyx::fuzz::ProofSelector(k, false, false)), 0};
    Write("proof", "absence-" + std::to_string(k), 0, head + Proto(store.AbsenceProof(zyx::fuzz::StoreKey(k))), false);
  }
  const auto& value = store.bank.Items()[1].second;
  const std::string head{static_cast<char>(zyx::fuzz::ProofSelector(3, true, false)), static_cast<char>(value.size())};
  Write("proof", "other-store", 0, head + Str(value) + Proto(store.ValueProof(1)), false);
}

// The honest answers of heights 2 to 4, as the light client's input.
void LiteAnswers() {
  auto chain = zyx::fuzz::HonestChain();
  const amino::Codec& cdc = types::Cdc();
  for (int64_t h = 2; h <= zyx::fuzz::kLiteTop; ++h) {
    std::string body;
    zyx::fuzz::AppendLitePart(body, cdc.MustMarshalBinaryBare(chain.At(h).shdr));
    zyx::fuzz::AppendLitePart(body, cdc.MustMarshalBinaryBare(*chain.At(h).block));
    body += Str(cdc.MustMarshalBinaryBare(*chain.ReportedSet(h)));
    Write("lite", "height-" + std::to_string(h), static_cast<uint8_t>(h - 2), body);
  }
}

// Armored keys of both kinds under the fuzz program's passphrase and cost.
void ArmoredKeys() {
  namespace mintkey = zyx::sdk::crypto::keys::mintkey;
  namespace crypto = zyx::crypto;
  crypto::ed25519::RegisterCodec();
  crypto::secp256k1::RegisterCodec();
  if (mintkey::SetBcryptSecurityParameter(4)) std::exit(1);
  const auto ed = types::testing::KeyFromSeed(5);
  std::array<uint8_t, 32> secret{};
  secret[31] = 1;
  const crypto::secp256k1::PrivKeySecp256k1 secp(secret);
  Write("mintkey", "ed25519", 0, mintkey::EncryptArmorPrivKey(*ed, "fuzz passphrase", "ed25519"), false);
  Write("mintkey", "secp256k1", 0, mintkey::EncryptArmorPrivKey(secp, "fuzz passphrase", ""), false);
  Write("mintkey", "pubkey", 0, mintkey::ArmorPubKeyBytes(secp.PubKey()->Bytes(), "secp256k1"), false);
  Write("mintkey", "info", 0, mintkey::ArmorInfoBytes(std::vector<uint8_t>{1, 2, 3, 4}), false);
}

// A keyring item sealed with one PBKDF2 iteration.
void KeyringItems() {
  zyx::keyring::Item item;
  item.Key = "validator.info";
  item.Data = {0xDE, 0xAD, 0xBE, 0xEF};
  item.Label = "fuzz";
  const std::string json = zyx::keyring::MarshalItem(item);
  Write("keyring_jwe", "item-json", 0, json, false);
  const std::vector<uint8_t> plain(json.begin(), json.end());
  Write("keyring_jwe", "token", 0,
        OrDie(zyx::keyring::jwe::Encrypt(plain, "fuzz passphrase", {{"created", "2024-01-01T00:00:00Z"}}, 1)), false);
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

// The engine's peer messages (an address answer, node information,
// connection packets), RLP and EVM programs: binary forms made by their
// encoders.
void EngineMessages() {
  namespace p2p = zyx::vestragraph::p2p;
  namespace rlp = zyx::ethereum::rlp;
  p2p::pex::pexAddrsMessage addrs;
  addrs.Addrs = {p2p::NetAddress(std::string(40, 'b'), p2p::IPAddr::V4(1, 2, 3, 4), 26656),
                 p2p::NetAddress(std::string(40, 'c'), *p2p::IPAddr::Parse("2001:470::1"), 26657),
                 p2p::NetAddress(std::string(40, 'd'), p2p::IPAddr({8, 8, 4, 4, 9}), 26656)};
  Write("pex_book", "answer-loose", 0, Str(p2p::pex::encodeMsg(addrs)));
  Write("pex_book", "answer-strict", 1, Str(p2p::pex::encodeMsg(addrs)));
  Write("pex_book", "request", 0, Str(p2p::pex::encodeMsg(p2p::pex::pexRequestMessage{})));

  p2p::DefaultNodeInfo info(
      p2p::ProtocolVersion{7, 10, 0}, std::string(40, 'e'), "tcp://127.0.0.1:26656", "fuzz-chain", "0.32.0",
      types::HexBytes(std::vector<uint8_t>{0x00, 0x20, 0x30, 0x38}), "seed", {"on", "tcp://127.0.0.1:26657"});
  Write("node_info", "info", 0, Str(zyx::errors::Must(info.Marshal())), false);

  const auto& conn = p2p::conn::Cdc();
  std::shared_ptr<p2p::conn::Packet> ping = std::make_shared<p2p::conn::PacketPing>();
  auto msg = std::make_shared<p2p::conn::PacketMsg>();
  msg->ChannelID = 0x20;
  msg->EOF_ = 1;
  msg->Bytes = {1, 2, 3, 4, 5};
  std::shared_ptr<p2p::conn::Packet> piece = msg;
  Write("mconn_packets", "ping", 0, Str(conn.MustMarshalBinaryLengthPrefixed(ping)), false);
  Write("mconn_packets", "msg", 0, Str(conn.MustMarshalBinaryLengthPrefixed(piece)), false);

  // Streams: a message on channel 0x30 in two pieces around a ping and a
  // whole one on 0x20, then a pong; and 70 bytes on 0x20, over its limit.
  const auto packet = [&](uint8_t ch, uint8_t eof, size_t n, uint8_t fill) {
    auto m = std::make_shared<p2p::conn::PacketMsg>();
    m->ChannelID = ch;
    m->EOF_ = eof;
    m->Bytes.assign(n, fill);
    return Str(conn.MustMarshalBinaryLengthPrefixed(std::shared_ptr<p2p::conn::Packet>(m)));
  };
  std::shared_ptr<p2p::conn::Packet> pong = std::make_shared<p2p::conn::PacketPong>();
  Write("mconn_stream", "pieces", 0,
        packet(0x30, 0, 600, 'a') + Str(conn.MustMarshalBinaryLengthPrefixed(ping)) + packet(0x20, 1, 5, 'b') +
            packet(0x30, 1, 3, 'c') + Str(conn.MustMarshalBinaryLengthPrefixed(pong)),
        false);
  Write("mconn_stream", "over-limit", 0, packet(0x20, 0, 40, 'd') + packet(0x20, 1, 30, 'e'), false);

  std::shared_ptr<zyx::vestragraph::mempool::Message> txm = [] {
    auto m = std::make_shared<zyx::vestragraph::mempool::TxMessage>();
    const std::string kv = "name=satoshi";
    m->Tx = types::Tx(std::vector<uint8_t>(kv.begin(), kv.end()));
    return m;
  }();
  Write("mempool", "tx", 0, Str(zyx::vestragraph::mempool::Cdc().MustMarshalBinaryBare(txm)), false);

  // A remote's first handshake message: its ephemeral key (a valid point,
  // then one of low order), then a frame's worth of bytes that do not open.
  {
    zyx::vestragraph::p2p::conn::Key32 eph{};
    for (size_t i = 0; i < eph.size(); ++i) eph[i] = static_cast<uint8_t>(9 * i + 1);
    eph[31] &= 0x7f;
    std::string frame(zyx::vestragraph::p2p::conn::kSealedFrameSize, '\x5a');
    Write("secret_conn", "eph-key", 0, Str(conn.MustMarshalBinaryLengthPrefixed(eph)) + frame, false);
    zyx::vestragraph::p2p::conn::Key32 low{};
    Write("secret_conn", "low-order-key", 0, Str(conn.MustMarshalBinaryLengthPrefixed(low)) + frame, false);
  }

  const std::vector<uint8_t> addr(20, 0xab);
  Write("rlp", "tx", 0,
        Str(rlp::EncodeList({rlp::EncodeUint(9), rlp::EncodeUint(20000000000), rlp::EncodeUint(21000),
                             rlp::EncodeBytes(addr), rlp::EncodeUint(1000000000000000000), rlp::EncodeBytes({}),
                             rlp::EncodeList({rlp::EncodeString("nested"), rlp::EncodeList({})})})),
        false);

  // Fast-sync steps [event, peer, height]: two peers at 10, requests, the
  // blocks 1 to 10, each applied, a removal and a timer expiry.
  std::string steps = {0, 0, 10, 0, 1, 10, 4, 0, 63};
  for (char h = 1; h <= 10; ++h) steps += std::string{1, static_cast<char>(h % 2), h};
  for (int i = 0; i < 9; ++i) steps += std::string{3, 0, 1};
  steps += std::string{5, 1, 0, 6, 0, 1, 7, 0, 3};
  Write("fastsync_v1", "sync", 0, steps, false);
  // The same for the first variant's pool: [action, peer, height], a
  // scheduler round after the statuses and each block, pops, a timeout.
  std::string pool = {0, 0, 8, 0, 1, 8, 4, 0, 0};
  for (char h = 1; h <= 8; ++h) pool += std::string{1, static_cast<char>(h % 2), h, 4, 0, 0, 5, 0, 1};
  pool += std::string{3, 1, 0, 6, 0, 5, 7, 0, 16};
  Write("fastsync_v0", "sync", 0, pool, false);

  // EVM programs: gas (two bytes), call (0) or create (1), then the code.
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> programs = {
      // a loop of 200 additions
      {"loop", {0x60, 0xc8, 0x5b, 0x60, 0x01, 0x90, 0x03, 0x80, 0x60, 0x02, 0x57, 0x00}},
      // store, load, log and return a word of memory
      {"store-log-return", {0x60, 0x2a, 0x60, 0x01, 0x55, 0x60, 0x01, 0x54, 0x60, 0x00, 0x52,
                            0x60, 0x20, 0x60, 0x00, 0xa0, 0x60, 0x20, 0x60, 0x00, 0xf3}},
      // call the account at 0x..03 with all gas, then revert with its status
      {"call-revert", {0x60, 0x00, 0x60, 0x00, 0x60, 0x00, 0x60, 0x00, 0x60, 0x00, 0x60,
                       0x03, 0x5a, 0xf1, 0x60, 0x00, 0x52, 0x60, 0x20, 0x60, 0x00, 0xfd}},
      // SHA3 over memory, CALLDATACOPY, BALANCE of the caller
      {"hash-calldata",
       {0x60, 0x04, 0x60, 0x00, 0x60, 0x00, 0x37, 0x60, 0x20, 0x60, 0x00, 0x20, 0x33, 0x31, 0x01, 0x00}},
  };
  for (const auto& [name, code] : programs) {
    for (uint8_t mode : {0, 1}) {
      Write("evm", name + (mode ? "-create" : "-call"), 0x40, std::string{'\x00', static_cast<char>(mode)} + Str(code));
    }
  }
}

// Consensus gossip from four honest validators (the test keys 1 to 4): each
// event's self parent is its creator's previous one and its other parent the
// event just made by the validator before it, signed by its creator. Frames
// of two-byte big-endian lengths: every event in one answer, the same in two
// answers, a knowns message and a sync request ahead of an answer, and a
// longer line of forty events.
void GossipMessages() {
  namespace consensus = zyx::vestragraph::consensus;
  consensus::RegisterCodec();
  const std::vector<uint8_t> seeds{1, 2, 3, 4};
  std::vector<std::vector<types::WireEvent>> byCreator(seeds.size());
  std::vector<types::WireEvent> all;
  std::vector<std::string> addrs;
  for (uint8_t s : seeds)
    addrs.push_back(types::HexBytes(types::testing::KeyFromSeed(s)->PubKey()->Address()).String());
  for (size_t t = 0; t < 40; ++t) {
    const size_t c = t % seeds.size();
    const size_t other = (c + seeds.size() - 1) % seeds.size();
    const auto key = types::testing::KeyFromSeed(seeds[c]);
    auto ev = std::make_shared<types::Event>();
    ev->Index = static_cast<int64_t>(byCreator[c].size());
    ev->CreatorPubkey = types::HexBytes(key->PubKey()->Bytes());
    types::WireEvent w;
    w.TopologicalIndex = static_cast<int64_t>(t);
    w.SelfParentIndex = ev->Index - 1;
    w.OtherParentIndex = -1;
    if (!byCreator[c].empty()) ev->Parents.Self = byCreator[c].back().Event->Hex();
    if (t > 0) {
      ev->Parents.Other = byCreator[other].back().Event->Hex();
      w.OtherParentCreatorAddr = addrs[other];
      w.OtherParentIndex = byCreator[other].back().Event->Index;
    }
    if (t % 3 == 0) ev->Txs.items = {types::Tx(std::vector<uint8_t>{'k', '=', static_cast<uint8_t>('0' + t)})};
    ev->TimeStamp = zyx::time::FromUnix(1700000000 + static_cast<int64_t>(t), 0);
    if (ev->Sign(*key)) {
      std::fprintf(stderr, "seed_gen: could not sign a gossip event\n");
      std::exit(1);
    }
    w.Event = ev;
    byCreator[c].push_back(w);
    all.push_back(w);
  }
  const auto frame = [](const consensus::Message& m) {
    const auto bz = consensus::encodeMsg(m);
    return std::string{static_cast<char>(bz.size() >> 8), static_cast<char>(bz.size() & 0xff)} + Str(bz);
  };
  const auto sync = [&](size_t from, size_t to) {
    consensus::SyncMessage m;
    m.ID = "fuzz";
    m.From = addrs[0];
    m.Events.assign(all.begin() + static_cast<std::ptrdiff_t>(from), all.begin() + static_cast<std::ptrdiff_t>(to));
    return frame(m);
  };
  Write("consensus_gossip", "sync-all", 0, sync(0, 12), false);
  Write("consensus_gossip", "sync-halves", 0, sync(0, 6) + sync(6, 12), false);
  consensus::KnownsMessage knowns;
  knowns.From = addrs[1];
  consensus::SyncRequestMessage request;
  request.From = addrs[1];
  request.ID = "fuzz";
  for (size_t c = 0; c < seeds.size(); ++c) {
    consensus::Known k;
    k.Participant = addrs[c];
    k.LastIndex = 2;
    knowns.Knowns.push_back(k);
    k.LastIndex = -1;
    request.NeedEvents.push_back(k);
  }
  Write("consensus_gossip", "knowns-request-sync", 0, frame(knowns) + sync(0, 8) + frame(request) + sync(8, 12), false);
  // Ten rounds of events, in four answers: enough for the core to decide.
  Write("consensus_gossip", "sync-long", 0, sync(0, 10) + sync(10, 20) + sync(20, 30) + sync(30, 40), false);
}

// Gateway calls that need signatures, as "method\nparams": a raw
// transaction signed for chain 8, the hash of the transaction the fuzzed
// node holds (signed by the key of 32 bytes 0x01, nonce 0, 5 to the key of
// 0x02's address), and a personal message with its signature.
void GatewayCalls() {
  namespace hexutil = zyx::ethereum::hexutil;
  const zyx::chain::crypto::PrivKeySecp256k1 key1(std::vector<uint8_t>(32, 1));
  const zyx::chain::crypto::PrivKeySecp256k1 key2(std::vector<uint8_t>(32, 2));
  const auto to = zyx::ethereum::BytesToAddress(key2.PubKey()->Address().Bytes());
  const auto signed_tx = [&](uint64_t nonce, int64_t amount) {
    auto msg = zyx::chain::evm::types::newMsgEthereumTx(
        nonce, to, zyx::bigint::BigInt(amount), 21000, zyx::bigint::BigInt(1), {});
    if (auto err = msg.Sign(zyx::bigint::BigInt(8), *key1.ToECDSA()); err) {
      std::fprintf(stderr, "seed_gen: %s\n", err.Text().c_str());
      std::exit(1);
    }
    return msg;
  };
  const auto held = signed_tx(0, 5);
  const std::string hash = hexutil::HashJSON(held.Hash());
  Write("eth_node", "send-raw", 0, "eth_sendRawTransaction\n[" + hexutil::BytesJSON(signed_tx(1, 7).EncodeRLP()) + "]",
        false);
  Write("eth_node", "tx-by-hash", 0, "eth_getTransactionByHash\n[" + hash + "]", false);
  Write("eth_node", "receipt", 0, "eth_getTransactionReceipt\n[" + hash + "]", false);
  Write("eth_node", "tx-logs", 0, "eth_getTransactionLogs\n[" + hash + "]", false);
  Write("eth_node", "trace", 0, "debug_traceTransaction\n[" + hash + R"(,{"disableStorage":true}])", false);

  const std::string text = "fuzz the gateway";
  const std::string prefixed =
      "\x19"
      "Ethereum Signed Message:\n" +
      std::to_string(text.size()) + text;
  auto sig = OrDie([&]() -> zyx::errors::Result<std::string> {
    auto s = key1.Sign(std::vector<uint8_t>(prefixed.begin(), prefixed.end()));
    if (s.err) return s.err;
    s.value[64] += 27;
    return Str(s.value);
  }());
  const std::vector<uint8_t> data(text.begin(), text.end());
  const std::vector<uint8_t> sig_bytes(sig.begin(), sig.end());
  Write("eth_node", "ec-recover", 0,
        "personal_ecRecover\n[" + hexutil::BytesJSON(data) + "," + hexutil::BytesJSON(sig_bytes) + "]", false);
}

// Websocket clients' sessions in the steps the server's fuzz program reads:
// a message (a byte below 0x80, two length bytes, the text) or a frame as
// given (0x80, the header byte, a length byte, the payload).
void WebsocketSessions() {
  const auto message = [](const std::string& text) {
    return std::string{'\x00', static_cast<char>(text.size() & 0xff), static_cast<char>(text.size() >> 8)} + text;
  };
  const auto frame = [](uint8_t head, const std::string& payload) {
    return std::string{'\x80', static_cast<char>(head), static_cast<char>(payload.size())} + payload;
  };
  const std::string heads = R"({"jsonrpc":"2.0","id":1,"method":"eth_subscribe","params":["newHeads"]})";
  const std::string logs =
      R"({"jsonrpc":"2.0","id":"l","method":"eth_subscribe","params":["logs",{"address":["0x00000000000000000000000000000000000000aa"],"topics":[null,["0x00000000000000000000000000000000000000000000000000000000000000bb"]]}]})";
  Write("ws_server", "subscribe-heads", 0, message(heads), false);
  Write("ws_server", "subscribe-logs-unsubscribe", 0,
        message(logs) + message(R"({"jsonrpc":"2.0","id":2,"method":"eth_unsubscribe","params":["0x1"]})"), false);
  Write("ws_server", "forward", 0,
        message(R"({"jsonrpc":"2.0","id":3,"method":"eth_chainId","params":[]})") +
            message(R"({"jsonrpc":"2.0","id":4,"method":"eth_echo","params":[{"b":[1,2.50],"a":"x"}]})") +
            message(R"([{"jsonrpc":"2.0","id":5,"method":"eth_chainId"}])") + message("not json"),
        false);
  // A text message in two fragments with a ping between them, then a close.
  const std::string half = heads.substr(0, 30);
  Write("ws_server", "fragments-ping-close", 0,
        frame(0x01, half) + frame(0x89, "ping") + frame(0x80, heads.substr(30)) +
            frame(0x88, std::string("\x03\xe8"
                                    "bye")),
        false);
}

// Transactions in the application codec's length-prefixed form, as the node
// takes them, and in JSON: a signed transfer, a delegation with a text proposal under one
// signature, an unsigned transfer, and an Ethereum transaction.
void AppTransactions() {
  namespace auth = zyx::sdk::auth::types;
  namespace sdk = zyx::sdk::types;
  zyx::chain::app::RegisterModules();
  const auto cdc = zyx::chain::app::MakeCodec();
  cdc->Seal();
  std::array<uint8_t, 32> secret{};
  secret.fill(3);
  const zyx::crypto::secp256k1::PrivKeySecp256k1 key(secret);
  zyx::crypto::secp256k1::RegisterCodec();
  const auto addr = key.PubKey()->Address();
  const sdk::AccAddress from(std::span<const uint8_t>(addr.data(), addr.size()));
  const sdk::AccAddress to(std::vector<uint8_t>(20, 0x22));
  const sdk::Coins coins = sdk::NewCoins({sdk::NewInt64Coin("azyx", 5)});
  const auth::StdFee fee = auth::NewStdFee(200000, sdk::NewCoins({sdk::NewInt64Coin("azyx", 1)}));
  const auto std_tx = [&](std::vector<auth::MsgPtr> msgs, bool sign) {
    std::optional<std::vector<auth::StdSignature>> sigs;
    if (sign) {
      auth::StdSignature s;
      s.PubKey = key.PubKey();
      auto sig = key.Sign(auth::StdSignBytes("fuzz-chain", 7, 3, fee, msgs, "memo"));
      if (sig.err) {
        std::fprintf(stderr, "seed_gen: %s\n", sig.err.Text().c_str());
        std::exit(1);
      }
      s.Signature = std::move(sig.value);
      sigs = std::vector<auth::StdSignature>{std::move(s)};
    }
    return std::shared_ptr<sdk::Tx>(std::make_shared<auth::StdTx>(auth::NewStdTx(std::move(msgs), fee, sigs, "memo")));
  };
  // Each in both forms the program reads: binary (0) and JSON (1).
  const auto write = [&](const std::string& name, const std::shared_ptr<sdk::Tx>& tx) {
    Write("app_tx", name, 0, Str(cdc->MustMarshalBinaryLengthPrefixed(tx)));
    Write("app_tx", name + "-json", 1, OrDie(amino::json::MarshalJSON(*cdc, tx)));
  };
  const auto send = [&] {
    return std::make_shared<zyx::sdk::bank::types::MsgSend>(zyx::sdk::bank::types::NewMsgSend(from, to, coins));
  };
  write("send", std_tx({send()}, true));
  write("send-unsigned", std_tx({send()}, false));
  const auto delegate =
      std::make_shared<zyx::sdk::staking::types::MsgDelegate>(zyx::sdk::staking::types::NewMsgDelegate(
          from, sdk::ValAddress(std::vector<uint8_t>(20, 0x33)), sdk::NewInt64Coin("azyx", 9)));
  const auto proposal =
      std::make_shared<zyx::sdk::gov::types::MsgSubmitProposal>(zyx::sdk::gov::types::NewMsgSubmitProposal(
          zyx::sdk::gov::types::NewTextProposal("fuzz", "a text proposal"), coins, from));
  write("delegate-propose", std_tx({delegate, proposal}, true));

  const zyx::chain::crypto::PrivKeySecp256k1 eth_key(std::vector<uint8_t>(32, 1));
  auto eth = std::make_shared<zyx::chain::evm::types::MsgEthereumTx>(zyx::chain::evm::types::newMsgEthereumTx(
      0, zyx::ethereum::BytesToAddress(to.Bytes()), zyx::bigint::BigInt(5), 21000, zyx::bigint::BigInt(1), {}));
  if (auto err = eth->Sign(zyx::bigint::BigInt(8), *eth_key.ToECDSA()); err) {
    std::fprintf(stderr, "seed_gen: %s\n", err.Text().c_str());
    std::exit(1);
  }
  write("ethereum", eth);
}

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
  Write("genesis", "doc", 0, OrDie(amino::json::MarshalJSONIndent(cdc, gen, "", "  ")), false);

  Write("node_toml", "default", 0, config::RenderConfigFile(config::DefaultConfig()), false);
  AbciRecords();
  Proofs();
  LiteAnswers();
  ArmoredKeys();
  KeyringItems();
  EngineMessages();
  GossipMessages();
  GatewayCalls();
  WebsocketSessions();
  AppTransactions();
  return 0;
}
