/*
 * Checks the stored fork schedule and converts it into the one the EVM library reads. Validate is
 * meant to run before EthereumConfig: HeightOf turns an unset height and a negative one alike into
 * "absent", so after conversion a forgotten height looks like a fork that is switched off. The
 * chain id takes a separate way through IntToWord, which keeps its sign. Both conversions only
 * read the record, and the result is a separate value.
 */
#include "chain/x/evm/types/chain_config.h"

#include "chain/x/evm/types/errors.h"
#include "framework/chain-app/types/errors/errors.h"
#include "framework/chain-app/types/yaml_record.h"
#include "libs/strings/strings.h"
#include "libs/amino/json/register.h"

namespace zyx::chain::evm::types {
namespace {

// The tests compare this wording exactly.
constexpr const char* kUninitialized =
    "cannot use uninitialized or nil values for Int, set a negative Int value if you want to define a nil Ethereum "
    "block";

// Only an unset height fails. Each wrap adds its text behind the earlier one, so the field name
// ends the message, and the result still matches ErrInvalidChainConfig.
errors::Error ValidateHeight(const Int& v, const char* name) {
  if (!v.IsNil()) return {};
  return sdk::types::errors::Wrap(sdk::types::errors::Wrap(ErrInvalidChainConfig(), kUninitialized), name);
}

}  // namespace

ChainConfig DefaultChainConfig() {
  ChainConfig c;
  const Int zero = sdk::types::NewInt(0);
  c.HomesteadBlock = zero;
  c.DAOForkBlock = zero;
  c.DAOForkSupport = true;
  c.EIP150Block = zero;
  // 64 zero digits after the prefix, a full 32-byte hash.
  c.EIP150Hash = "0x" + std::string(64, '0');
  c.EIP155Block = zero;
  c.EIP158Block = zero;
  c.ByzantiumBlock = zero;
  c.ConstantinopleBlock = zero;
  c.PetersburgBlock = zero;
  c.IstanbulBlock = zero;
  c.MuirGlacierBlock = zero;
  // Minus one turns the fork off and still passes Validate, which an unset Int would not.
  c.YoloV2Block = sdk::types::NewInt(-1);
  c.EWASMBlock = sdk::types::NewInt(-1);
  return c;
}

errors::Error ChainConfig::Validate() const {
  // The heights are split into two lists so that the hash is checked at its place in the field
  // order; the first failure is the one reported. The names are those used in messages and differ
  // from the JSON keys, as "homesteadBlock" does from "homestead_block".
  const std::pair<const Int*, const char*> first[] = {
      {&HomesteadBlock, "homesteadBlock"}, {&DAOForkBlock, "daoForkBlock"}, {&EIP150Block, "eip150Block"}};
  for (const auto& [v, name] : first) {
    if (auto err = ValidateHeight(*v, name)) return err;
  }
  if (!EIP150Hash.empty() && strings::TrimSpace(EIP150Hash).empty()) {
    return sdk::types::errors::Wrap(ErrInvalidChainConfig(), "hash cannot be blank");
  }
  const std::pair<const Int*, const char*> rest[] = {
      {&EIP155Block, "eip155Block"},
      {&EIP158Block, "eip158Block"},
      {&ByzantiumBlock, "byzantiumBlock"},
      {&ConstantinopleBlock, "constantinopleBlock"},
      {&PetersburgBlock, "petersburgBlock"},
      {&IstanbulBlock, "istanbulBlock"},
      {&MuirGlacierBlock, "muirGlacierBlock"},
      {&YoloV2Block, "yoloV2Block"},
      {&EWASMBlock, "eWASMBlock"}};
  for (const auto& [v, name] : rest) {
    if (auto err = ValidateHeight(*v, name)) return err;
  }
  return {};
}

std::optional<uint64_t> HeightOf(const Int& v) {
  if (v.IsNil() || v.IsNegative()) return std::nullopt;
  // Capped instead of cut to 64 bits: 2^64 would otherwise become 0 and switch the fork on at
  // once.
  if (!v.IsUint64()) return UINT64_MAX;
  return v.Uint64();
}

ethereum::Word IntToWord(const Int& v) {
  // The 256-bit two's complement of the value (an Int has at most 255 bits).
  ethereum::Word w{};
  if (v.IsNil() || v.IsZero()) return w;
  const auto big = v.BigInt();
  uint64_t words[4] = {0, 0, 0, 0};
  // The lowest limb comes first, and limbs the number lacks stay zero. This copies the magnitude;
  // the sign is dealt with next.
  for (size_t i = 0; i < big.size() && i < 4; ++i) words[i] = big.limbs()[i];
  // Inverts the limbs and adds one, carrying on only while a limb wraps to zero. For -5 the lowest
  // limb 5 becomes 0xff...fb, the carry ends there, and the other three become all ones.
  if (big.IsNegative()) {
    bool carry = true;
    for (auto& x : words) {
      x = ~x;
      if (carry) {
        ++x;
        carry = (x == 0);
      }
    }
  }
  // Writes the lowest byte last: chain id 8 ends up in w[31], and i = 8 takes the lowest byte of
  // words[1] to w[23].
  for (size_t i = 0; i < 32; ++i) {
    w[31 - i] = static_cast<uint8_t>(words[i / 8] >> (8 * (i % 8)));
  }
  return w;
}

ethereum::ChainConfig ChainConfig::EthereumConfig(const Int& chain_id) const {
  ethereum::ChainConfig c;
  c.ChainID = IntToWord(chain_id);
  c.HomesteadBlock = HeightOf(HomesteadBlock);
  c.DAOForkBlock = HeightOf(DAOForkBlock);
  c.DAOForkSupport = DAOForkSupport;
  c.EIP150Block = HeightOf(EIP150Block);
  c.EIP150Hash = ethereum::HexToHash(EIP150Hash);
  c.EIP155Block = HeightOf(EIP155Block);
  c.EIP158Block = HeightOf(EIP158Block);
  c.ByzantiumBlock = HeightOf(ByzantiumBlock);
  c.ConstantinopleBlock = HeightOf(ConstantinopleBlock);
  c.PetersburgBlock = HeightOf(PetersburgBlock);
  c.IstanbulBlock = HeightOf(IstanbulBlock);
  c.MuirGlacierBlock = HeightOf(MuirGlacierBlock);
  c.YoloV2Block = HeightOf(YoloV2Block);
  c.EWASMBlock = HeightOf(EWASMBlock);
  return c;
}

bool ChainConfig::IsHomestead() const { return !HomesteadBlock.IsNil() && !HomesteadBlock.IsNegative(); }
bool ChainConfig::IsIstanbul() const { return !IstanbulBlock.IsNil() && !IstanbulBlock.IsNegative(); }

std::string ChainConfig::String() const {
  // An unset height has no text, and then neither has the record.
  bool unset = false;
  // Goes by the record's field list, so an Int added there is covered as well. The compile-time
  // test keeps IsNil away from the bool and string fields.
  record::ForEachField<ChainConfig>([&](const auto& f) {
    if constexpr (std::is_same_v<typename std::remove_cvref_t<decltype(f)>::Type, Int>) unset |= f.Get(*this).IsNil();
  });
  return unset ? std::string() : errors::Must(sdk::types::RecordYAML(*this));
}

}  // namespace zyx::chain::evm::types

// The codecs of the records that many units encode, compiled here once.
ZYX_AMINO_DEFINE(zyx::chain::evm::types::ChainConfig)
