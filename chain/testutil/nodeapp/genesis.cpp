// The genesis state from InitChain's app_state (the JSON form is in
// nodeapp.h).
#include <array>
#include <algorithm>

#include "chain/testutil/nodeapp/state.h"
#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/types/dec.h"
#include "framework/chain-app/x/staking/types/keys.h"
#include "framework/chain-app/x/staking/types/validator.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/format/format.h"
#include "libs/json/json.h"

namespace zyx::chain::testutil::nodeapp {

namespace staking = ::zyx::sdk::staking::types;

namespace {

// An object's member; of a key written twice, the last. Null when absent.
const json::Value* Member(const json::Value& obj, std::string_view key) {
  const json::Value* found = nullptr;
  for (const auto& [k, v] : obj.members) {
    if (k == key) found = &v;
  }
  // Points into obj, so it can be used only as long as the parsed document lives.
  return found;
}

// A string member, or "" when absent; any other type is refused.
errors::Result<std::string> Text(const json::Value& obj, const char* key) {
  const json::Value* v = Member(obj, key);
  if (v == nullptr) return std::string();
  // A member written as null is present but no string, so it is refused here and not treated as
  // absent.
  if (v->kind != json::Kind::kString) return format::Errorf("%s: not a string", key);
  return v->text;
}

::zyx::crypto::PubKeyPtr ConsKey(const abci::types::ValidatorUpdate& v) {
  // The size is tested before the copy below, which writes into an array of fixed size. A null
  // result does not refuse the genesis: LoadGenesis passes it on to NewValidator.
  if (v.PubKey.Type != "ed25519" || !v.PubKey.Data ||
      v.PubKey.Data->size() != ::zyx::crypto::ed25519::PubKeyEd25519Size) {
    return nullptr;
  }
  std::array<uint8_t, ::zyx::crypto::ed25519::PubKeyEd25519Size> b{};
  std::copy(v.PubKey.Data->begin(), v.PubKey.Data->end(), b.begin());
  return std::make_shared<::zyx::crypto::ed25519::PubKeyEd25519>(b);
}

// A validator operator in bech32 ("zyxvaloper1...") or as "0x" and 40
// hexadecimal digits (the key commands' form of the same bytes).
errors::Result<sdk::types::ValAddress> OperatorAddress(std::string_view text) {
  // 42 characters are the prefix and 40 digits; a "0x" text of any other length goes to the bech32
  // parser. The digits themselves are left for ValAddressFromHex to judge.
  if (text.size() == 42 && (text.starts_with("0x") || text.starts_with("0X"))) {
    return sdk::types::ValAddressFromHex(text.substr(2));
  }
  return sdk::types::ValAddressFromBech32(text);
}

}  // namespace

// Checks and writes entry by entry, accounts first. An error returns at once with the earlier
// entries already written to ctx's store, so the caller must not go on after one; InitChain
// throws. The validators argument is the node's own list and supplies the consensus keys.
errors::Error App::State::LoadGenesis(const Context& ctx, std::string_view app_state,
                                      const std::vector<abci::types::ValidatorUpdate>& validators) {
  if (app_state.empty()) return {};
  const auto parsed = json::Parse(app_state);
  if (parsed.err || !(parsed.value.kind == json::Kind::kObject || parsed.value.kind == json::Kind::kNull))
    return errors::Error::New("app_state: not a JSON object");
  const json::Value& doc = parsed.value;
  // An empty text and a JSON null both mean a genesis without accounts or validators, which is no
  // error.
  if (doc.kind == json::Kind::kNull) return {};

  if (const json::Value* accounts = Member(doc, "accounts")) {
    if (accounts->kind != json::Kind::kArray) return errors::Error::New("accounts: not a list");
    const auto& list = accounts->items;
    for (size_t i = 0; i < list.size(); ++i) {
      const auto& a = list[i];
      if (a.kind != json::Kind::kObject) return format::Errorf("accounts[%d]: not an object", i);
      auto addr_text = Text(a, "address");
      if (addr_text.err) return errors::WrapPrefix(format::Sprintf("accounts[%d]", i), addr_text.err);
      auto addr = sdk::types::ParseAccAddress(addr_text.value);
      if (addr.err) return errors::WrapPrefix(format::Sprintf("accounts[%d].address", i), addr.err);
      auto coins_text = Text(a, "coins");
      if (coins_text.err) return errors::WrapPrefix(format::Sprintf("accounts[%d]", i), coins_text.err);
      auto coins = sdk::types::ParseCoins(coins_text.value);
      if (coins.err) return errors::WrapPrefix(format::Sprintf("accounts[%d].coins", i), coins.err);
      // Finds duplicates because each entry is stored before the next is read. The parsed address
      // is looked up, not its text: the same address at positions 0 and 2 is refused as
      // accounts[2].
      if (ak.GetAccount(ctx, addr.value)) return format::Errorf("accounts[%d]: %s listed twice", i, addr_text.value);
      auto acc = ak.NewAccountWithAddress(ctx, addr.value);
      if (auto err = acc->SetCoins(coins.value)) return err;
      ak.SetAccount(ctx, acc);
    }
  }

  if (const json::Value* vals = Member(doc, "validators")) {
    if (vals->kind != json::Kind::kArray) return errors::Error::New("validators: not a list");
    const auto& list = vals->items;
    auto store = ctx.MultiStore()->GetKVStore(memstore::Key(kStakingStore));
    for (size_t i = 0; i < list.size(); ++i) {
      const auto& v = list[i];
      if (v.kind != json::Kind::kObject) return format::Errorf("validators[%d]: not an object", i);
      auto op_text = Text(v, "operator");
      if (op_text.err) return errors::WrapPrefix(format::Sprintf("validators[%d]", i), op_text.err);
      auto op = OperatorAddress(op_text.value);
      if (op.err) return errors::WrapPrefix(format::Sprintf("validators[%d].operator", i), op.err);
      auto tokens_text = Text(v, "tokens");
      if (tokens_text.err) return errors::WrapPrefix(format::Sprintf("validators[%d]", i), tokens_text.err);
      // A missing or empty "tokens" counts as 0; a text that is no integer gives no value and is
      // refused along with the negative ones.
      auto tokens = sdk::types::NewIntFromString(tokens_text.value.empty() ? "0" : tokens_text.value);
      if (!tokens || tokens->IsNegative())
        return format::Errorf("validators[%d].tokens: not a non-negative integer", i);
      auto moniker = Text(v, "moniker");
      if (moniker.err) return errors::WrapPrefix(format::Sprintf("validators[%d]", i), moniker.err);

      // Entries are paired with the node's validators by position, not by operator: entry 0 takes
      // the key of validators[0]. With three entries and two validators, the third gets a null
      // key.
      auto val = staking::NewValidator(op.value, i < validators.size() ? ConsKey(validators[i]) : nullptr,
                                       staking::NewDescription(moniker.value, "", "", "", ""));
      val.Status = sdk::types::BondStatus::kBonded;
      val.Tokens = *tokens;
      // One share for each token: 500 tokens give 500 shares, since precision 0 leaves the number
      // as it is.
      val.DelegatorShares = sdk::types::NewDecFromIntWithPrec(*tokens, 0);
      auto bz = staking::MarshalValidator(*cdc, val);
      if (bz.err) return bz.err;
      // Written straight into the staking store under the operator's key, so of two entries with
      // one operator the later stays.
      store->Set(st::ByteView(staking::GetValidatorKey(op.value)), st::ByteView(bz.value));
    }
  }
  return {};
}

}  // namespace zyx::chain::testutil::nodeapp
