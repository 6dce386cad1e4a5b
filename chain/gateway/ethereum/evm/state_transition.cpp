/*
 * Runs one call or contract creation on the EVM and settles its gas with the request's meter. A
 * gas limit below the intrinsic gas ends the run before the state database is used. Otherwise run
 * gives the database a context with a separate meter, swaps in the stated nonce, executes, puts
 * the stored nonce back and gathers logs and bloom. A VM error then charges the intrinsic gas
 * alone, while success charges execution and store gas, refunds what is left and finalises unless
 * simulating. The database's earlier context is not restored on return.
 */
#include "chain/gateway/ethereum/evm/state_transition.h"

#include <algorithm>
#include <iostream>

#include "chain/gateway/ethereum/evm/keys.h"
#include "chain/gateway/ethereum/evm/params.h"
#include "chain/gateway/ethereum/evm/return_data.h"
#include "framework/chain-app/store/types/gas.h"
#include "framework/chain-app/types/errors/errors.h"
#include "libs/encoding/hex.h"
#include "libs/ethereum/bloom.h"
#include "libs/evm/evm.h"

namespace zyx::chain::gateway::ethereum::evm {

namespace {

using sdk::types::BigInteger;
using ::zyx::evm::Uint256;

// The EVM block's fixed difficulty.
constexpr uint64_t kDifficulty = 0x30000;

// The 4-byte selector of Solidity's Error(string).
constexpr uint8_t kRevertSelector[4] = {0x08, 0xc3, 0x79, 0xa0};

const char* const kOutOfGasMsg = "execution went out of gas";

// The revert reason of Solidity's Error(string) return data, if any.
std::optional<std::string> RevertReason(const eth::Bytes& ret) {
  // The text starts at byte 68, after 4 selector bytes, a 32-byte offset word and a 32-byte length
  // word. Requiring more than 68 bytes also keeps the read at bytes 60 to 67 and the subtraction
  // below in range.
  if (ret.size() <= 68 || !std::equal(std::begin(kRevertSelector), std::end(kRevertSelector), ret.begin())) {
    return std::nullopt;
  }
  // The low 64 bits of the length word (bytes 36 to 67).
  const uint64_t n = eth::BigEndianToUint64(std::span<const uint8_t>(ret.data() + 60, 8));
  // Comparing n with the bytes that remain avoids computing 68 + n, which could wrap for a huge
  // length word.
  if (n > ret.size() - 68) return std::nullopt;
  return std::string(ret.begin() + 68, ret.begin() + 68 + static_cast<std::ptrdiff_t>(n));
}

}  // namespace

// A non-negative integer as an EVM word; one of 256 bits or more
// saturates (no balance reaches it, so a transfer of it fails as one).
::zyx::evm::Uint256 WordOf(const BigInteger& v) {
  if (v.IsNegative()) throw errors::Panic("negative amount for the EVM: " + v.str());
  // A value of exactly 256 bits still fits and is copied below; saturation starts at 2^256, which
  // has 257 bits.
  if (v.BitLen() > 256) return ::zyx::evm::Uint256::Max();
  ::zyx::evm::Uint256 r;
  for (size_t i = 0; i < v.size() && i < 4; ++i) r.w[i] = v.limbs()[i];
  return r;
}

TransitionOutcome StateTransition::TransitionCSDB(const Context& ctx, bool, std::string_view) const {
  return run(ctx, nullptr);
}

TransitionOutcome StateTransition::TransitionCSDBForTrace(const Context& ctx, ::zyx::evm::EVM& vmenv) const {
  return run(ctx, &vmenv);
}

TransitionOutcome StateTransition::run(const Context& given, ::zyx::evm::EVM* vmenv) const {
  if (!Csdb) throw errors::Panic("state transition without a state database");
  // A context without a meter counts nothing, as an unlimited one would.
  const Context ctx = given.GasMeter() ? given : given.WithGasMeter(sdk::store::types::NewInfiniteGasMeter());
  const auto& meter = ctx.GasMeter();
  const auto& logger = ctx.Logger();
  CommitStateDB& csdb = *Csdb;
  TransitionOutcome out;

  logger.Debug("current gas meter", {"gas consume", meter->GasConsumed()});
  // The EVM's own store accesses are counted apart and charged at the end.
  auto evmGasMeter = sdk::store::types::NewInfiniteGasMeter();

  auto intrinsic = ::zyx::evm::IntrinsicGas(Payload, !Recipient, true, false);
  if (intrinsic.err || GasLimit < intrinsic.value) {
    const char* msg = intrinsic.err ? "invalid intrinsic gas for transaction" : "intrinsic gas too low for transaction";
    out.res.ErrMsg = msg;
    out.vmerr = errors::Error::New(msg);
    return out;
  }
  const uint64_t intrinsicGas = intrinsic.value;

  csdb.WithContext(ctx);
  logger.Info("before state_transition",
              {" gas consumed ", meter->GasConsumed(), " intrisgas ", intrinsicGas, "simulate ", Simulate});
  // Cannot wrap, since a GasLimit below the intrinsic gas has already returned.
  const uint64_t leftOverGas = GasLimit - intrinsicGas;

  // From here the database's store accesses count on evmGasMeter. Its total reaches the request's
  // meter only on the success path; a VM error drops it.
  csdb.WithContext(ctx.WithGasMeter(evmGasMeter));
  csdb.UpdateAccounts();

  // Creation derives the contract address from the sender's nonce, so AccountNonce has to be in
  // place before the EVM runs. With 5 stored and 3 stated, the address comes from 3 and the 5 is
  // put back after execution.
  const uint64_t currentNonce = csdb.GetNonce(Sender);
  csdb.SetNonce(Sender, AccountNonce);

  // Declared outside the block below so that the EVM built there lives as long as vm points at it.
  std::optional<::zyx::evm::EVM> own;
  ::zyx::evm::EVM* vm = vmenv;
  if (vm == nullptr) {
    ::zyx::evm::BlockContext block;
    block.GetHash = GetHashFn(ctx, Csdb);
    block.GasLimit = leftOverGas;
    block.BlockNumber = static_cast<uint64_t>(ctx.BlockHeight());
    block.Time = static_cast<uint64_t>(ctx.BlockTime().Unix());
    block.Difficulty = Uint256(kDifficulty);
    ::zyx::evm::TxContext tx;
    tx.Origin = Sender;
    const auto& prices = ctx.MinGasPrices();
    // The EVM sees the context's minimum price; the Price field is used for the refund alone.
    if (!prices.Empty()) tx.GasPrice = WordOf(prices.AmountOf("zyx").BigInt());
    const auto chainConfig = GenerateChainConfig(sdk::types::NewIntFromBigInt(ChainID));
    own.emplace(std::move(block), std::move(tx), csdb, chainConfig, ::zyx::evm::Config{});
    vm = &*own;
  }

  const Uint256 value = WordOf(Amount);
  eth::Address contractAddr{};
  eth::Bytes ret;
  uint64_t gasLeft = 0;
  errors::Error vmErr;
  if (Recipient) {
    // Raised for calls only. Doing the same ahead of Create would turn a stated nonce of 3 into 4
    // and change the contract's address.
    csdb.SetNonce(Sender, csdb.GetNonce(Sender) + 1);
    auto r = vm->Call(Sender, *Recipient, Payload, leftOverGas, value);
    ret = std::move(r.Ret);
    gasLeft = r.LeftOverGas;
    vmErr = r.Err;
  } else {
    auto r = vm->Create(Sender, Payload, leftOverGas, value);
    ret = std::move(r.Ret);
    contractAddr = r.ContractAddr;
    gasLeft = r.LeftOverGas;
    vmErr = r.Err;
  }
  // Comes before the error check, so both the VM error path and the finalised state see the stored
  // nonce.
  csdb.SetNonce(Sender, currentNonce);

  // Logs are looked up by transaction hash, so THash must be the hash the caller gave to Prepare.
  out.logs = csdb.GetLogs(THash).value;
  eth::Bloom bloom{};
  std::optional<BigInteger> bloomInt;
  if (!out.logs.empty()) {
    // The block's bloom so far is combined bit by bit with this transaction's: 0x80 from earlier
    // and 0x01 from here give 0x81. Only the local copy changes now; the transient one is written
    // at the very end.
    bloom = eth::BytesToBloom(BigIntToBytes(csdb.GetBlockBloomTransient()));
    const eth::Bloom own_logs = eth::LogsBloom(out.logs);
    for (size_t i = 0; i < bloom.size(); ++i) bloom[i] |= own_logs[i];
    bloomInt = BigIntFromBytes(bloom);
  }
  // Built ahead of the error check because a VM error hands back the encoded data as well. The
  // contract address stays zero for a call.
  eth::Bytes returnData = EncodeReturnData(contractAddr, bloom, ret);

  if (vmErr) {
    const bool outOfGas = vmErr.Is(::zyx::evm::ErrOutOfGas()) || vmErr.Is(::zyx::evm::ErrCodeStoreOutOfGas());
    out.res.ErrMsg = outOfGas ? "EVM execution went out of gas" : vmErr.Text();
    std::cout << "transaction with vmerr and ret data 0x" << ' ' << encoding::HexEncode(ret) << ' ' << "tx is " << ' '
              << eth::HashHex(THash) << ' ' << "sender is " << ' ' << eth::AddressHex(Sender) << '\n';
    out.res.Data = std::move(returnData);
    errors::Error returned = vmErr;
    // Wrapping keeps the original error, so Is still matches it, while the text gains the reason,
    // as in "execution reverted:boom". ErrMsg keeps the text without the reason.
    if (auto reason = RevertReason(ret)) returned = errors::Wrap(vmErr, vmErr.Text() + ":" + *reason);
    // The context's simulate flag decides here, whereas the Simulate field governs the refund and
    // finalising.
    if (vmenv == nullptr && !ctx.IsSimulate()) csdb.SaveTxErr(eth::HashHex(THash), returned.Text());
    meter->ConsumeGas(intrinsicGas, "EVM execution consumption");
    out.vmerr = returned;
    return out;
  }

  // A failure from here on (a meter refusing a charge, an amount out of
  // range) ends the transaction as out of gas.
  try {
    logger.Info("after state_transition", {"gas consumed ", meter->GasConsumed(), "simulate ", Simulate});
    logger.Info("add evm execution ", {"gas cost ", GasLimit - gasLeft, "simulate ", Simulate});
    // The difference already includes the intrinsic gas: a limit of 100000 with 70000 left charges
    // 30000, of which 21000 is intrinsic for a call without payload.
    meter->ConsumeGas(GasLimit - gasLeft, "EVM execution consumption");
    meter->ConsumeGas(evmGasMeter->GasConsumed(), "EVM excution consumption");
    const uint64_t total = meter->GasConsumed();
    logger.Info("transaction ", {"total cost gas", total, "refund gas ", GasLimit - total, "simulate ", Simulate});
    if (!Simulate) {
      // The refund precedes Finalise so that the credited balance is among the changes finalised.
      auto refunded = refundGas(gasLeft);
      if (refunded.err) {
        // Leaves vmerr, Data and bloom unset, so the caller learns of this failure from ErrMsg
        // alone. The gas has been charged by now.
        out.res.ErrMsg = refunded.err.Text();
        return out;
      }
      csdb.Finalise(true);
    }
    // Done last, so a refused charge or a failed refund leaves the block's bloom as it was. A
    // simulated run updates it too.
    if (bloomInt) csdb.SetBlockBloomTransient(*bloomInt);
    out.bloom = std::move(bloomInt);
    out.res.Data = std::move(returnData);
    return out;
  } catch (const std::exception&) {
    // Bloom and result are cleared, but out.logs keeps what was read after execution.
    out.bloom.reset();
    out.res = {};
    out.res.ErrMsg = kOutOfGasMsg;
    out.vmerr = errors::Error::New(kOutOfGasMsg);
    return out;
  }
}

errors::Result<uint64_t> StateTransition::refundGas(uint64_t leftOverGas) const {
  BigInteger refund(leftOverGas);
  // With 70000 left and a price of 2 the sender is credited 140000. The sign of the product
  // follows Price, as the leftover gas is unsigned.
  refund *= Price;
  if (refund.IsNegative()) return {leftOverGas, sdk::types::errors::ErrOutOfGas()};
  // A product beyond the range NewIntFromBigInt accepts panics here, and run's handler reports
  // that as out of gas.
  if (!refund.is_zero()) Csdb->AddBalance(Sender, IntToAmount(sdk::types::NewIntFromBigInt(refund)));
  return {leftOverGas, {}};
}

std::function<eth::Hash(uint64_t)> GetHashFn(const Context& ctx, std::shared_ptr<CommitStateDB> csdb) {
  // Holds its own copy of ctx and a share of the database, so the function can outlive the
  // caller's variables.
  return [ctx, csdb = std::move(csdb)](uint64_t height) -> eth::Hash {
    const auto h = static_cast<int64_t>(height);
    if (ctx.BlockHeight() == h) return csdb->BlockHash();
    if (ctx.BlockHeight() < h) return {};
    csdb->WithContext(ctx);
    return csdb->GetHeightHash(height);
  };
}

}  // namespace zyx::chain::gateway::ethereum::evm
