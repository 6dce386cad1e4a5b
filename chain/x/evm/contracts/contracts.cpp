/*
 * Keeps the table of system contracts and runs calls against them. Call data is length-checked,
 * decoded by the contract's ABI into a method name and named arguments, then dispatched by
 * contract name to a handler for staking, distribution, iam or the sub-coins. The table is built
 * once, on the first look-up, and handed out as copies. The detail part holds what those handlers
 * share: decoding, typed argument access, address and integer conversion, running module messages
 * in order, and shaping refusals.
 */
#include "chain/x/evm/contracts/contracts.h"

#include <map>
#include <mutex>

#include "chain/types/chain_id.h"
#include "chain/x/evm/contracts/abi_texts.h"
#include "chain/x/evm/contracts/internal.h"
#include "chain/x/evm/types/tx_data.h"
#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/types/errors/errors.h"
#include "framework/chain-app/types/events.h"
#include "libs/format/format.h"
#include "libs/strings/strings.h"

namespace zyx::chain::evm::contracts {

namespace {

// Puts a 16-bit number into the last two bytes, high byte first, and leaves the rest zero: 0x102
// gives byte 18 = 0x01 and byte 19 = 0x02.
eth::Address SystemAddress(uint16_t low) {
  eth::Address a{};
  a[18] = static_cast<uint8_t>(low >> 8);
  a[19] = static_cast<uint8_t>(low);
  return a;
}

struct Registry {
  std::map<eth::Address, ModuleContract> modules;
  std::map<eth::Address, SubCoinContract> subcoins;
};

// Built on first use, so it does not depend on the order in which other static objects are
// initialized.
Registry& TheRegistry() {
  static Registry r;
  return r;
}

// The ABI texts are part of the program, so a text that does not parse is treated as fatal rather
// than returned as an error.
std::shared_ptr<const abi::ABI> MustParse(const char* text) {
  auto parsed = abi::ABI::Parse(text);
  if (parsed.err) throw errors::Panic(parsed.err.what());
  return std::make_shared<const abi::ABI>(std::move(parsed.value));
}

}  // namespace

void RegisterContracts() {
  static std::once_flag once;
  // If parsing throws, call_once does not count the call as done and the next look-up tries again.
  // Filling a local registry and moving it in last means that such a failure leaves the shared one
  // empty, never half filled.
  std::call_once(once, [] {
    Registry r;
    // The creation bytecode is supplied by whoever places code at these
    // addresses; nothing here reads it.
    const struct {
      const char* name;
      uint16_t addr;
      const char* abi;
    } modules[] = {{"staking", 0x100, kStakingABI}, {"iam", 0x101, kIAMABI}, {"distribution", 0x102, kDistributionABI}};
    for (const auto& m : modules) {
      // The handler is left empty here; whoever executes the contract sets it on its own copy
      // before Run.
      ModuleContract c{m.name, SystemAddress(m.addr), {}, MustParse(m.abi), "0x"};
      r.modules.emplace(c.Address, std::move(c));
    }
    const char* const names[] = {SubCoin0, SubCoin1, SubCoin2, SubCoin3, SubCoin4};
    // Addresses run from 0x10 for SubCoin0 to 0x14 for SubCoin4, and all five parse the same ABI
    // text.
    for (uint16_t i = 0; i < 5; ++i) {
      SubCoinContract c{names[i], SystemAddress(static_cast<uint16_t>(0x10 + i)), MustParse(kSubCoinABI)};
      r.subcoins.emplace(c.Address, std::move(c));
    }
    TheRegistry() = std::move(r);
  });
}

// Fills the registry if needed. The copy that is returned can be changed without touching the
// shared entry; an unknown address gives nullopt.
std::optional<ModuleContract> GetModuleContract(const eth::Address& addr) {
  RegisterContracts();
  const auto& m = TheRegistry().modules;
  auto it = m.find(addr);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

std::optional<SubCoinContract> GetSubCoinContract(const eth::Address& addr) {
  RegisterContracts();
  const auto& m = TheRegistry().subcoins;
  auto it = m.find(addr);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

namespace {

// Four selector bytes, then whole 32-byte words: 4, 36 and 68 pass, 35 and 40 do not. The size is
// compared first because the subtraction is unsigned and would wrap for shorter input.
bool RunLengthOK(std::span<const uint8_t> input) { return input.size() >= 4 && (input.size() - 4) % 32 == 0; }

}  // namespace

// The name picks the handler family. Only distribution is given the keeper, and only iam the
// transaction's nonce. Refusals made here put their text in ErrMsg, not in Log, and return the
// error beside it.
RunResult ModuleContract::Run(const sdk::types::Context& ctx, const eth::Address& sender, const types::TxData& txData,
                              const keeper::Keeper& k) const {
  const auto& input = txData.Payload;
  if (!RunLengthOK(input)) return detail::Refuse(chain::types::ErrInvalidDataLen(), false);
  auto d = detail::decodeTxParams(*ABI, input);
  if (d.err) return detail::Refuse(d.err, false);
  if (Name == "staking") return detail::runStakingHandler(ctx, sender, d.value.args, d.value.method, Handler);
  if (Name == "distribution") {
    return detail::runDistributionHandler(ctx, sender, d.value.args, d.value.method, Handler, k);
  }
  if (Name == "iam") {
    return detail::runIAMHandler(ctx, sender, d.value.args, d.value.method, Handler, txData.AccountNonce);
  }
  return detail::Refuse(chain::types::ErrInvalidModule(), false);
}

errors::Result<std::vector<uint8_t>> ModuleContract::Query(const CLIContext& ctx,
                                                           std::span<const uint8_t> input) const {
  // Looser than Run: only the selector must be present, and the ABI decoder judges the rest. An
  // input of 35 bytes is refused by Run for its length but reaches the decoder here.
  if (input.size() < 4) return chain::types::ErrInvalidDataLen();
  auto d = detail::decodeTxParams(*ABI, input);
  if (d.err) return d.err;
  if (Name == "staking") return detail::queryStakingHandler(ctx, *ABI, d.value.args, d.value.method);
  if (Name == "distribution") return detail::queryDistributionHandler(ctx, *ABI, d.value.args, d.value.method);
  if (Name == "iam") {
    // The only iam method that can be queried; its other methods are refused even though the ABI
    // decoded them.
    if (d.value.method != "permsOf") return chain::types::ErrInvalidParam();
    return detail::queryPermsOf(ctx, *ABI, d.value.args);
  }
  return chain::types::ErrInvalidModule();
}

// Length and decoding errors come back with the default transfer: unknown type, zero recipient and
// no amount. Callers must therefore look at the error before the transfer.
errors::Result<SubCoinTransfer> SubCoinContract::Run(const eth::Address& sender, std::span<const uint8_t> input) const {
  if (!RunLengthOK(input)) return {SubCoinTransfer{}, chain::types::ErrInvalidDataLen()};
  auto d = detail::decodeTxParams(*ABI, input);
  if (d.err) return {SubCoinTransfer{}, d.err};
  return detail::runSubCoinHandler(sender, d.value.args, d.value.method);
}

errors::Result<std::vector<uint8_t>> SubCoinContract::Query(const CLIContext& ctx,
                                                            std::span<const uint8_t> input) const {
  if (input.size() < 4) return chain::types::ErrInvalidDataLen();
  auto d = detail::decodeTxParams(*ABI, input);
  if (d.err) return d.err;
  // The five sub-coins share one ABI, so the address is what tells the handler which coin is asked
  // about.
  return detail::querySubCoinHandler(ctx, Address, *ABI, d.value.args, d.value.method);
}

namespace detail {

errors::Result<Decoded> decodeTxParams(const abi::ABI& abi, std::span<const uint8_t> data) {
  auto call = abi.Decode(data);
  if (call.err) {
    // An unknown selector gives no method name; inputs that fail give it.
    return {Decoded{{}, call.value.method ? call.value.method->name : std::string()}, call.err};
  }
  return Decoded{std::move(call.value.args), call.value.method->name};
}

// Borrows the ABI's encodeQueryRes function to encode a text: packing it yields a call, whose
// first 4 bytes are the selector, and what follows is the encoded argument. A packing failure
// gives empty bytes instead of an error.
Bytes subCoinencodeQueryRes(const abi::ABI& abi, std::string_view text) {
  auto packed = abi.PackString("encodeQueryRes", text);
  if (packed.err || packed.value.size() < 4) return {};
  return Bytes(packed.value.begin() + 4, packed.value.end());
}

// Runs the messages in order and stops at the first failure. The error then names the zero-based
// index, so the second message failing reads "message index: 1", and the data, logs and events
// gathered so far are not returned. On success one Result combines those of all messages.
RunResult runMsgs(const sdk::types::Context& ctx, const std::vector<MsgPtr>& msgs, const Handler& handler) {
  std::vector<sdk::types::ABCIMessageLog> logs;
  logs.reserve(msgs.size());
  Bytes data;
  data.reserve(msgs.size());
  sdk::types::Events events;
  for (size_t i = 0; i < msgs.size(); ++i) {
    auto res = handler(ctx, msgs[i]);
    if (res.err) {
      return {std::nullopt,
              sdk::types::errors::Wrap(res.err, format::Sprintf("failed to execute message; message index: %d", i))};
    }
    // A handler may succeed without a Result; that counts as an empty one, and the message still
    // gets its event and log entry.
    const sdk::types::Result r = res.value.value_or(sdk::types::Result{});
    // The action event goes ahead of the handler's own events, both in the message's log and in
    // the combined list.
    sdk::types::Events msg_events{sdk::types::NewEvent("message", {{"action", msgs[i]->Type()}})};
    msg_events = sdk::types::AppendEvents(std::move(msg_events), r.Events);
    events = sdk::types::AppendEvents(std::move(events), msg_events);
    // The data is joined with no separators, so the result alone does not show where one message's
    // bytes end.
    data.insert(data.end(), r.Data.begin(), r.Data.end());
    logs.push_back(sdk::types::NewABCIMessageLog(static_cast<uint16_t>(i), r.Log, msg_events));
  }
  sdk::types::Result out;
  out.Data = std::move(data);
  out.Log = std::string(strings::TrimSpace(sdk::types::String(sdk::types::ABCIMessageLogs(std::move(logs)))));
  out.Events = std::move(events);
  return std::optional<sdk::types::Result>(std::move(out));
}

// Null means either that the argument is missing or that it has another type, so callers must test
// the pointer. It points into args and is valid only as long as that map is.
const eth::Address* ArgAddress(const Args& args, std::string_view name) {
  auto it = args.find(name);
  return it == args.end() ? nullptr : std::get_if<eth::Address>(&it->second);
}

const bigint::BigInt* ArgInt(const Args& args, std::string_view name) {
  auto it = args.find(name);
  return it == args.end() ? nullptr : std::get_if<bigint::BigInt>(&it->second);
}

const std::string* ArgString(const Args& args, std::string_view name) {
  auto it = args.find(name);
  return it == args.end() ? nullptr : std::get_if<std::string>(&it->second);
}

AccAddress ToAcc(const eth::Address& a) { return AccAddress(std::span<const uint8_t>(a)); }
ValAddress ToVal(const eth::Address& a) { return ValAddress(std::span<const uint8_t>(a)); }

// An amount of 2^255 - 1 has 255 bits and converts; 2^255 has 256 and is refused.
errors::Result<sdk::types::Int> ToInt(const bigint::BigInt& v) {
  // The framework's integers hold 255 bits; the fatal conversion would stop
  // the block, so a wider amount is an error of this call alone.
  if (v.BitLen() > 255) return errors::Error::New("NewIntFromBigInt() out of bound");
  return sdk::types::NewIntFromBigInt(v);
}

// The reference may point into the context's codec, so it must not be kept beyond the context.
const amino::Codec& CodecOf(const CLIContext& ctx) { return ctx.Codec ? *ctx.Codec : sdk::codec::Cdc(); }

std::string AsText(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Sets the error and a Result together; in_log chooses which of the two text fields carries the
// message, and the other stays empty.
RunResult Refuse(const errors::Error& err, bool in_log) {
  sdk::types::Result r;
  (in_log ? r.Log : r.ErrMsg) = err.what();
  return {std::optional<sdk::types::Result>(std::move(r)), err};
}

}  // namespace detail

}  // namespace zyx::chain::evm::contracts
