// The ABI texts of the system contracts (Ethereum ABI JSON arrays).
#pragma once

namespace zyx::chain::evm::contracts {

extern const char* const kStakingABI;       // 20 functions and a constructor
extern const char* const kIAMABI;           // 4 functions
extern const char* const kDistributionABI;  // 13 functions and a constructor
extern const char* const kSubCoinABI;       // the token ABI of the five sub-coins

}  // namespace zyx::chain::evm::contracts
