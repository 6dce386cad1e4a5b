/*
 * Reads chain ids strictly and big numbers leniently, and holds the error values shared by the
 * chain types. ParseChainID builds its failures through ChainIDError, which registers the code
 * before using it, so callers need no setup call. UnmarshalBigInt follows the wider integer syntax
 * instead, so the two parsers are not interchangeable: "0x10" is 16 there and an error for a chain
 * id.
 */
#include "chain/types/chain_id.h"

#include <mutex>

#include "framework/chain-app/types/errors/errors.h"
#include "framework/chain-app/types/int.h"
#include "libs/format/format.h"
#include "libs/strings/strings.h"

namespace zyx::chain::types {
namespace {

constexpr const char* kCodespace = "evm";
constexpr uint32_t kInvalidChainIDCode = 2;

// The tests compare these texts letter by letter, so a change of spelling breaks them.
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
  std::call_once(once, [] { sdk::types::errors::Register(kCodespace, kInvalidChainIDCode, "invalid chain-id"); });
}

errors::Result<bigint::BigInt> ParseChainID(std::string_view text) {
  const std::string_view id = strings::TrimSpace(text);
  // Measured after trimming and with the sign included, so "-" leaves room for nine digits.
  if (id.size() > 10) return ChainIDError(format::Sprintf("chain-id '%s' cannot exceed 10 chars", id));
  // Base 10 only: a sign and digits, nothing else (no prefixes, no blanks).
  size_t i = (!id.empty() && (id[0] == '+' || id[0] == '-')) ? 1 : 0;
  // False for an empty text and for a lone sign, where no digit follows; the loop then does not
  // run and Parse is not called.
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

// A leading "0" means octal here: "017" gives 15, while ParseChainID reads the same text as 17.
errors::Result<bigint::BigInt> UnmarshalBigInt(std::string_view text) {
  auto n = sdk::types::ParseIntegerSyntax(text);
  if (!n) return format::Errorf("math/big: cannot unmarshal %q into a *big.Int", text);
  return std::move(*n);
}

bigint::BigInt MustUnmarshalBigInt(std::string_view text) { return errors::Must(UnmarshalBigInt(text)); }

}  // namespace zyx::chain::types
