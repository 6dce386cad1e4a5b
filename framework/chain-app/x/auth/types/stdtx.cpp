#include "framework/chain-app/x/auth/types/stdtx.h"

#include <set>

// sort_json.h names errors::Result unqualified, so it must come before the
// registry header that declares sdk::types::errors.
#include "framework/chain-app/types/sort_json.h"
#include "framework/chain-app/types/errors/errors.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "framework/chain-app/types/yaml_record.h"
#include "libs/amino/json/json.h"
#include "libs/amino/json/register.h"
#include "libs/json/json.h"

namespace zyx::sdk::auth::types {

namespace sdkerrors = sdk::types::errors;

namespace {

std::string AsText(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

}  // namespace

StdFee NewStdFee(uint64_t gas, sdk::types::Coins amount) { return StdFee{std::move(amount), gas}; }

std::vector<uint8_t> StdFee::Bytes() const {
  const std::string s = amino::json::MustMarshalJSON(ModuleCdc(), *this);
  return {s.begin(), s.end()};
}

sdk::types::DecCoins StdFee::GasPrices() const {
  // A fee without gas has no price per unit; answering nothing is safer than
  // a division by zero.
  if (Gas == 0) return {};
  return sdk::types::NewDecCoinsFromCoins(Amount.items).QuoDec(sdk::types::NewIntFromUint64(Gas).ToDec());
}

sdk::types::YAMLNode StdSignature::YAMLField(std::string_view name, errors::Error& err) const {
  using sdk::types::YAMLNode;
  if (name != "PubKey") return YAMLNode::Text(AsText(Signature));
  auto pub = AccPubKeyText(PubKey);
  if (pub.err && !err) err = pub.err;
  return YAMLNode::Text(pub.value);
}

errors::Result<std::string> StdSignature::MarshalYAML() const { return sdk::types::RecordYAML(*this); }

sdk::types::YAMLNode StdSignature::ToYAML(errors::Error& err) const {
  auto doc = MarshalYAML();
  if (doc.err && !err) err = doc.err;
  return sdk::types::YAMLNode::Literal(std::move(doc.value));
}

StdTx NewStdTx(std::vector<MsgPtr> msgs, StdFee fee, std::optional<std::vector<StdSignature>> sigs, std::string memo) {
  StdTx tx;
  tx.Msgs = std::move(msgs);
  tx.Fee = std::move(fee);
  tx.Signatures = std::move(sigs);
  tx.Memo = std::move(memo);
  return tx;
}

errors::Error StdTx::ValidateBasic() const {
  if (Fee.Gas > kMaxGasWanted) {
    return sdkerrors::Wrapf(sdkerrors::ErrInvalidRequest(), "invalid gas supplied; %d > %d", Fee.Gas, kMaxGasWanted);
  }
  if (Fee.Amount.IsAnyNegative()) {
    return sdkerrors::Wrapf(sdkerrors::ErrInsufficientFee(), "invalid fee provided: %s", Fee.Amount.String());
  }
  const size_t nsigs = Signatures ? Signatures->size() : 0;
  if (nsigs == 0) return sdkerrors::ErrNoSignatures();
  const size_t nsigners = GetSigners().size();
  if (nsigs != nsigners) {
    return sdkerrors::Wrapf(
        sdkerrors::ErrUnauthorized(), "wrong number of signers; expected %d, got %d", nsigners, nsigs);
  }
  return {};
}

std::vector<sdk::types::AccAddress> StdTx::GetSigners() const {
  std::vector<sdk::types::AccAddress> out;
  std::set<std::vector<uint8_t>> seen;
  for (const auto& m : Msgs) {
    if (!m) continue;
    for (auto& a : m->GetSigners()) {
      if (seen.insert(a.Bytes()).second) out.push_back(std::move(a));
    }
  }
  return out;
}

std::vector<std::vector<uint8_t>> StdTx::GetSignatures() const {
  std::vector<std::vector<uint8_t>> out;
  if (Signatures) {
    for (const auto& s : *Signatures) out.push_back(s.Signature);
  }
  return out;
}

std::vector<crypto::PubKeyPtr> StdTx::GetPubKeys() const {
  std::vector<crypto::PubKeyPtr> out;
  if (Signatures) {
    for (const auto& s : *Signatures) out.push_back(s.PubKey);
  }
  return out;
}

std::vector<uint8_t> StdTx::GetSignBytes(const sdk::types::Context& ctx, const Account& acc) const {
  // Genesis transactions are signed before any account number exists.
  const uint64_t number = ctx.BlockHeight() == 0 ? 0 : acc.GetAccountNumber();
  return StdSignBytes(ctx.ChainID(), number, acc.GetSequence(), Fee, Msgs, Memo);
}

sdk::types::AccAddress StdTx::FeePayer() const {
  auto signers = GetSigners();
  if (signers.empty()) return {};
  return signers.front();
}

std::vector<uint8_t> StdSignBytes(std::string_view chain_id, uint64_t account_number, uint64_t sequence,
                                  const StdFee& fee, const std::vector<MsgPtr>& msgs, std::string_view memo) {
  // The sign document's members in key order, each as the canonical writer
  // writes it, so that no tree is built, parsed or sorted.
  std::string out;
  out.reserve(192 + chain_id.size() + memo.size() + 64 * fee.Amount.items.size() + 256 * msgs.size());
  out += R"({"account_number":)";
  json::AppendQuotedUint(out, account_number);
  out += R"(,"chain_id":)";
  sdk::types::AppendSortedString(out, chain_id);
  out += R"(,"fee":{"amount":)";
  fee.Amount.AppendSortedJSON(out);
  out += R"(,"gas":)";
  json::AppendQuotedUint(out, fee.Gas);
  out += R"(},"memo":)";
  sdk::types::AppendSortedString(out, memo);
  out += R"(,"msgs":)";
  if (msgs.empty()) {
    out += "null";
  } else {
    out += '[';
    for (size_t i = 0; i < msgs.size(); ++i) {
      if (i) out += ',';
      // A decoded transaction may carry an absent message (the application
      // refuses it, yet a block's or a file's transaction is signed or
      // checked before that): it signs as a message with no sign bytes.
      const std::vector<uint8_t> bytes = msgs[i] ? msgs[i]->GetSignBytes() : std::vector<uint8_t>{};
      if (bytes.empty()) {
        out += "null";
      } else {
        sdk::types::AppendMustSortJSON(
            out, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      }
    }
    out += ']';
  }
  out += R"(,"sequence":)";
  json::AppendQuotedUint(out, sequence);
  out += '}';
  return {out.begin(), out.end()};
}

sdk::types::TxEncoder DefaultTxEncoder(const amino::Codec& cdc) {
  return [&cdc](const sdk::types::Tx& tx) -> errors::Result<std::vector<uint8_t>> {
    const auto* std_tx = dynamic_cast<const StdTx*>(&tx);
    if (std_tx == nullptr) return {{}, errors::Error::New("tx is not a StdTx")};
    return cdc.MarshalBinaryLengthPrefixed(*std_tx);
  };
}

}  // namespace zyx::sdk::auth::types

// Printed through the interfaces they implement.
ZYX_RECORD_DEFINE(zyx::sdk::auth::types::StdTx)

// The codecs of the records that many units encode, compiled here once.
ZYX_AMINO_DEFINE(zyx::sdk::auth::types::StdFee)
ZYX_AMINO_DEFINE(zyx::sdk::auth::types::StdSignature)
ZYX_AMINO_DEFINE(zyx::sdk::auth::types::StdTx)
