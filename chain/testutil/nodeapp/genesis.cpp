// The genesis state from InitChain's app_state (the JSON form is in
// nodeapp.h).
#include <nlohmann/json.hpp>

#include <array>
#include <algorithm>

#include "chain/testutil/nodeapp/state.h"
#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/types/dec.h"
#include "framework/chain-app/x/staking/types/keys.h"
#include "framework/chain-app/x/staking/types/validator.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/format/format.h"

namespace zyx::chain::testutil::nodeapp {

namespace staking = ::zyx::sdk::staking::types;

namespace {

// A string member, or "" when absent; any other type is refused.
errors::Result<std::string> Text(const nlohmann::json& obj, const char* key) {
  if (!obj.contains(key)) return std::string();
  const auto& v = obj.at(key);
  if (!v.is_string()) return format::Errorf("%s: not a string", key);
  return v.get<std::string>();
}

::zyx::crypto::PubKeyPtr ConsKey(const abci::types::ValidatorUpdate& v) {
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
  if (text.size() == 42 && (text.starts_with("0x") || text.starts_with("0X"))) {
    return sdk::types::ValAddressFromHex(text.substr(2));
  }
  return sdk::types::ValAddressFromBech32(text);
}

}  // namespace

errors::Error App::State::LoadGenesis(const Context& ctx, std::string_view app_state,
                                      const std::vector<abci::types::ValidatorUpdate>& validators) {
  if (app_state.empty()) return {};
  const nlohmann::json doc = nlohmann::json::parse(app_state, nullptr, false);
  if (doc.is_discarded() || !(doc.is_object() || doc.is_null()))
    return errors::Error::New("app_state: not a JSON object");
  if (doc.is_null()) return {};

  if (doc.contains("accounts")) {
    const auto& list = doc.at("accounts");
    if (!list.is_array()) return errors::Error::New("accounts: not a list");
    for (size_t i = 0; i < list.size(); ++i) {
      const auto& a = list[i];
      if (!a.is_object()) return format::Errorf("accounts[%d]: not an object", i);
      auto addr_text = Text(a, "address");
      if (addr_text.err) return errors::WrapPrefix(format::Sprintf("accounts[%d]", i), addr_text.err);
      auto addr = sdk::types::ParseAccAddress(addr_text.value);
      if (addr.err) return errors::WrapPrefix(format::Sprintf("accounts[%d].address", i), addr.err);
      auto coins_text = Text(a, "coins");
      if (coins_text.err) return errors::WrapPrefix(format::Sprintf("accounts[%d]", i), coins_text.err);
      auto coins = sdk::types::ParseCoins(coins_text.value);
      if (coins.err) return errors::WrapPrefix(format::Sprintf("accounts[%d].coins", i), coins.err);
      if (ak.GetAccount(ctx, addr.value)) return format::Errorf("accounts[%d]: %s listed twice", i, addr_text.value);
      auto acc = ak.NewAccountWithAddress(ctx, addr.value);
      if (auto err = acc->SetCoins(coins.value)) return err;
      ak.SetAccount(ctx, acc);
    }
  }

  if (doc.contains("validators")) {
    const auto& list = doc.at("validators");
    if (!list.is_array()) return errors::Error::New("validators: not a list");
    auto store = ctx.MultiStore()->GetKVStore(memstore::Key(kStakingStore));
    for (size_t i = 0; i < list.size(); ++i) {
      const auto& v = list[i];
      if (!v.is_object()) return format::Errorf("validators[%d]: not an object", i);
      auto op_text = Text(v, "operator");
      if (op_text.err) return errors::WrapPrefix(format::Sprintf("validators[%d]", i), op_text.err);
      auto op = OperatorAddress(op_text.value);
      if (op.err) return errors::WrapPrefix(format::Sprintf("validators[%d].operator", i), op.err);
      auto tokens_text = Text(v, "tokens");
      if (tokens_text.err) return errors::WrapPrefix(format::Sprintf("validators[%d]", i), tokens_text.err);
      auto tokens = sdk::types::NewIntFromString(tokens_text.value.empty() ? "0" : tokens_text.value);
      if (!tokens || tokens->IsNegative())
        return format::Errorf("validators[%d].tokens: not a non-negative integer", i);
      auto moniker = Text(v, "moniker");
      if (moniker.err) return errors::WrapPrefix(format::Sprintf("validators[%d]", i), moniker.err);

      auto val = staking::NewValidator(op.value, i < validators.size() ? ConsKey(validators[i]) : nullptr,
                                       staking::NewDescription(moniker.value, "", "", "", ""));
      val.Status = sdk::types::BondStatus::kBonded;
      val.Tokens = *tokens;
      val.DelegatorShares = sdk::types::NewDecFromIntWithPrec(*tokens, 0);
      auto bz = staking::MarshalValidator(*cdc, val);
      if (bz.err) return bz.err;
      store->Set(st::ByteView(staking::GetValidatorKey(op.value)), st::ByteView(bz.value));
    }
  }
  return {};
}

}  // namespace zyx::chain::testutil::nodeapp
