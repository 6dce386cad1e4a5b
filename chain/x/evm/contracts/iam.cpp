// The IAM contract (permissions of sub-accounts) and the five sub-coin
// token contracts.
#include "chain/types/chain_id.h"
#include "chain/x/evm/contracts/internal.h"
#include "chain/x/iam/module.h"
#include "chain/x/iam/types/msgs.h"
#include "chain/x/iam/types/sub_account.h"
#include "chain/gateway/ethereum/evm/query.h"
#include "libs/encoding/hex.h"
#include "libs/format/format.h"

namespace zyx::chain::evm::contracts::detail {

namespace itypes = ::zyx::chain::iam::types;
namespace records = ::zyx::chain::gateway::ethereum::evm;

namespace {

using chain::types::ErrInvalidParam;

errors::Error SubAccTypeError() { return errors::Error::New("sub_acc type invalid, required ethcmn.Address"); }

// Go's "0x%064x" read back as hexadecimal bytes: one word, or the digits
// as they are past 64 (an odd count of them does not decode).
errors::Result<Bytes> WordOf(const bigint::BigInt& v) {
  // Limbs are walked from the highest index down and each 64-bit limb gives 16 hex digits, top
  // nibble first, so the digits come out most significant first whatever the limb count.
  std::string digits;
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = v.size(); i-- > 0;) {
    for (int shift = 60; shift >= 0; shift -= 4) digits += kHex[(v.limbs()[i] >> shift) & 0xf];
  }
  // Leading zeros are cut before padding so that the length reflects the value and not the number
  // of limbs. Zero has no nonzero digit at all, becomes the empty string here and is then padded
  // to 64 zeros.
  const auto first = digits.find_first_not_of('0');
  digits = first == std::string::npos ? std::string() : digits.substr(first);
  // 18 becomes "12", gets 62 zeros in front and decodes to 32 bytes ending in 0x12.
  if (digits.size() < 64) digits.insert(0, 64 - digits.size(), '0');
  return encoding::HexDecode(digits);
}

// Turns an amount that a query answers as decimal text into a word: "1000" is 0x3e8, so 61 zeros
// and then "3e8". Negative numbers are refused together with unparsable text, because WordOf
// writes the limbs only and would drop the sign.
errors::Result<Bytes> WordOfDecimal(const std::string& text) {
  auto v = bigint::BigInt::Parse(text);
  if (!v || v->IsNegative()) return format::Errorf("invalid integer: %q", text);
  return WordOf(*v);
}

// Shared by the token reads whose whole request fits in the path, so no data is sent along. A
// query error is passed on unchanged, and the JSON answer is decoded with the context's codec into
// the record the caller names.
template <class Answer>
errors::Result<Answer> SubCoinQuery(const CLIContext& ctx, const std::string& path) {
  auto res = ctx.QueryWithData(path, {});
  if (res.err) return res.err;
  Answer a;
  if (auto err = amino::json::UnmarshalJSON(CodecOf(ctx), AsText(res.value.value), &a)) return err;
  return a;
}

}  // namespace

// Builds the message in which the sender acts on the account given as sub_acc. A missing or
// mistyped argument returns only an error, while a message that fails ValidateBasic comes back
// together with its error, so callers must test err before using the value. Any other method name
// gives ErrInvalidParam.
errors::Result<MsgPtr> newIAMMsg(const eth::Address& sender, const Args& args, const std::string& method,
                                 uint64_t nonce) {
  if (method == "setPerms") {
    const auto* perms = ArgString(args, "perms");
    if (!perms) return errors::Error::New("perms type invalid, required String");
    const auto* sub = ArgAddress(args, "sub_acc");
    if (!sub) return SubAccTypeError();
    // The permission text is parsed before the message exists, so a text that does not parse ends
    // here with the parser's own error.
    auto values = chain::iam::ParsePerms(*perms);
    if (values.err) return values.err;
    auto msg =
        std::make_shared<itypes::MsgSetPerm>(itypes::NewMsgSetPerm(nonce, values.value, ToAcc(sender), ToAcc(*sub)));
    if (auto err = msg->ValidateBasic()) return {MsgPtr(msg), err};
    return MsgPtr(std::move(msg));
  }
  if (method == "delAcc") {
    const auto* sub = ArgAddress(args, "sub_acc");
    if (!sub) return SubAccTypeError();
    auto msg = std::make_shared<itypes::MsgDelSubAcc>(itypes::NewMsgDelSubAcc(nonce, ToAcc(sender), ToAcc(*sub)));
    if (auto err = msg->ValidateBasic()) return {MsgPtr(msg), err};
    return MsgPtr(std::move(msg));
  }
  return ErrInvalidParam();
}

// Its refusals put the text in Log (in_log is true), where the staking handler uses ErrMsg. The
// message is built first, so bad arguments are reported even when there is no handler to run it.
RunResult runIAMHandler(const sdk::types::Context& ctx, const eth::Address& sender, const Args& args,
                        const std::string& method, const Handler& handler, uint64_t nonce) {
  auto msg = newIAMMsg(sender, args, method, nonce);
  if (msg.err) return Refuse(msg.err, true);
  if (!handler) return Refuse(chain::types::ErrInvalidModule(), true);
  return handler(ctx, msg.value);
}

// Fetches the whole sub-account record by the address's text form but answers only its
// permissions, as one ABI string. Since subCoinencodeQueryRes returns empty bytes on failure, an
// encoding failure shows up as an empty answer and not as an error.
errors::Result<Bytes> queryPermsOf(const CLIContext& ctx, const abi::ABI& abi, const Args& args) {
  const auto* sub = ArgAddress(args, "sub_acc");
  if (!sub) return SubAccTypeError();
  auto res =
      ctx.QueryWithData(format::Sprintf("custom/%s/subacc/%s", chain::iam::kModuleName, ToAcc(*sub).String()), {});
  // Only a failed query gets this prefix; a record that does not decode returns the decoder's
  // error as it is.
  if (res.err) return format::Errorf("could not resolve: %s", res.err.what());
  itypes::SubAccount acc;
  if (auto err = amino::json::UnmarshalJSON(CodecOf(ctx), AsText(res.value.value), &acc)) return err;
  return subCoinencodeQueryRes(abi, acc.Perms.String());
}

// Decodes a token transfer and moves nothing itself: the recipient and amount are handed back for
// the caller to carry out.
errors::Result<SubCoinTransfer> runSubCoinHandler(const eth::Address& /*sender*/, const Args& args,
                                                  const std::string& method) {
  if (method != "transfer") return {SubCoinTransfer{}, ErrInvalidParam()};
  const auto* to = ArgAddress(args, "_to");
  const auto* value = ArgInt(args, "_value");
  // The type is already set to transfer although the arguments failed, so a caller can tell this
  // case from an unknown method, which returns a default record.
  if (!to || !value) return {SubCoinTransfer{TxTypeTransfer, {}, std::nullopt}, ErrInvalidParam()};
  return SubCoinTransfer{TxTypeTransfer, *to, *value};
}

// Text answers (name, symbol) are encoded as ABI strings through the ABI, whereas the numeric ones
// are returned as bare words from WordOf. An unknown method is answered with empty bytes and no
// error.
errors::Result<Bytes> querySubCoinHandler(const CLIContext& ctx, const eth::Address& contract, const abi::ABI& abi,
                                          const Args& args, const std::string& method) {
  // The token is identified by its own contract address, which ends every path built below,
  // including the balance path.
  const std::string self = eth::AddressHex(contract);
  const auto path = [&](const char* word) { return format::Sprintf("custom/%s/%s/%s", "evm", word, self); };
  if (method == "name") {
    auto a = SubCoinQuery<records::QueryResSubCoinName>(ctx, path("subCoinName"));
    if (a.err) return a.err;
    return subCoinencodeQueryRes(abi, a.value.Name);
  }
  if (method == "symbol") {
    auto a = SubCoinQuery<records::QueryResSubCoinSymbol>(ctx, path("subCoinSymbol"));
    if (a.err) return a.err;
    return subCoinencodeQueryRes(abi, a.value.Symbol);
  }
  if (method == "decimals") {
    auto a = SubCoinQuery<records::QueryResSubCoinDecimals>(ctx, path("subCoinDecimals"));
    if (a.err) return a.err;
    return WordOf(bigint::BigInt(a.value.Decimals));
  }
  if (method == "totalSupply") {
    auto a = SubCoinQuery<records::QueryResSubCoinTotalSupply>(ctx, path("subCoinTotalSupply"));
    if (a.err) return a.err;
    return WordOfDecimal(a.value.TotalSupply);
  }
  if (method == "balanceOf") {
    // The token ABI leaves the holder's input unnamed.
    const auto* holder = ArgAddress(args, "");
    if (!holder) return ErrInvalidParam();
    // The holder comes before the contract in this path, so the two addresses must not be swapped.
    auto a = SubCoinQuery<records::QueryResBalance>(
        ctx, format::Sprintf("custom/%s/%s/%s/%s", "evm", "coinBalance", eth::AddressHex(*holder), self));
    if (a.err) return a.err;
    return WordOfDecimal(a.value.Balance);
  }
  return Bytes{};
}

}  // namespace zyx::chain::evm::contracts::detail
