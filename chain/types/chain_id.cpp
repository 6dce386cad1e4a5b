#include "chain/types/chain_id.h"

#include <mutex>

#include "framework/chain-app/types/errors/errors.h"
#include "libs/format/format.h"
#include "libs/strings/strings.h"

namespace zyx::chain::types {
namespace {

constexpr const char* kCodespace = "evm";
constexpr uint32_t kInvalidChainIDCode = 2;

ZYX_SENTINEL(ErrInvalidDataLenS, "the lengeth of input is invalid")
ZYX_SENTINEL(ErrUnknownTxTypeS, "the type of transaction is unknown")
ZYX_SENTINEL(ErrInvalidParamS, "the contract parameter is invalid")
ZYX_SENTINEL(ErrInvalidModuleS, "the module is not supported")

errors::Error ChainIDError(std::string text) {
  RegisterChainIDError();
  return errors::Error::New(std::move(text)).WithCode(kCodespace, kInvalidChainIDCode);
}

}  // namespace

void RegisterChainIDError() {
  static std::once_flag once;
  // Only the registration counts here: ChainIDError makes the values.
  std::call_once(once, [] {
    static_cast<void>(sdk::types::errors::Register(kCodespace, kInvalidChainIDCode, "invalid chain-id"));
  });
}

errors::Result<bigint::BigInt> ParseChainID(std::string_view text) {
  const std::string_view id = strings::TrimSpace(text);
  if (id.size() > 10) return ChainIDError(format::Sprintf("chain-id '%s' cannot exceed 10 chars", id));
  // Base 10 only: a sign and digits, nothing else (no prefixes, no blanks).
  size_t i = (!id.empty() && (id[0] == '+' || id[0] == '-')) ? 1 : 0;
  bool ok = i < id.size();
  for (; ok && i < id.size(); ++i) ok = id[i] >= '0' && id[i] <= '9';
  auto n = ok ? bigint::BigInt::Parse(id, 10) : std::nullopt;
  if (!n) return ChainIDError(format::Sprintf("chainId %s must be base-10 integer format", id));
  return *n;
}

errors::Error ErrInvalidDataLen() { return ErrInvalidDataLenS(); }
errors::Error ErrUnknownTxType() { return ErrUnknownTxTypeS(); }
errors::Error ErrInvalidParam() { return ErrInvalidParamS(); }
errors::Error ErrInvalidModule() { return ErrInvalidModuleS(); }

std::string MarshalBigInt(const std::optional<bigint::BigInt>& v) { return v ? v->str() : "<nil>"; }

bigint::BigInt MustUnmarshalBigInt(std::string_view text) {
  std::string_view t = text;
  bool neg = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    neg = t[0] == '-';
    t.remove_prefix(1);
  }
  unsigned base = 10;
  if (t.size() > 1 && t[0] == '0') {
    const char p = t[1];
    base = (p == 'x' || p == 'X') ? 16 : (p == 'b' || p == 'B') ? 2 : 8;
    // "0x", "0b", "0o" drop two characters; a bare leading 0 means octal.
    t.remove_prefix(base == 8 && p != 'o' && p != 'O' ? 1 : 2);
  }
  bool digits = !t.empty() && t[0] != '+' && t[0] != '-';
  auto n = digits ? bigint::BigInt::Parse(t, base) : std::nullopt;
  if (!n) throw errors::Panic(format::Errorf("math/big: cannot unmarshal %q into a *big.Int", text));
  return neg ? -*n : *n;
}

}  // namespace zyx::chain::types
