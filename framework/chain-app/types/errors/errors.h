// The process-wide error registry: every error with a chain-wide meaning is
// registered once under a codespace and a code, so node and client agree on
// what the numbers mean. Registering one (codespace, code) twice is a broken
// invariant (errors::Panic). Wrap and Wrapf put a message after a cause
// ("cause: message"), record the call stack once per chain and keep the
// cause's codespace and code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libs/errors/errors.h"
#include "libs/format/format.h"

namespace zyx::sdk::types::errors {

using Error = ::zyx::errors::Error;

// The codespaces of the framework's own table.
inline constexpr const char* kRootCodespace = "sdk";
inline constexpr const char* kUndefinedCodespace = "undefined";

// Registers and returns a new error whose text is `description`. Throws
// errors::Panic("error with code %d is already registered: %q") with the
// first description when the codespace already holds the code.
Error Register(std::string codespace, uint32_t code, std::string description);

// Start-up: registers the framework's table (codespace "undefined" codes 1
// and 111222, "sdk" codes 2 to 23), in its fixed order. Idempotent; every
// accessor below calls it, so the registry never lacks the table.
void RegisterErrors();

Error ErrInternal();  // undefined:1 "internal"
Error ErrTxDecode();
Error ErrInvalidSequence();
Error ErrUnauthorized();
Error ErrInsufficientFunds();
Error ErrUnknownRequest();
Error ErrInvalidAddress();
Error ErrInvalidPubKey();
Error ErrUnknownAddress();
Error ErrInvalidCoins();
Error ErrOutOfGas();
Error ErrMemoTooLarge();
Error ErrInsufficientFee();
Error ErrTooManySignatures();
Error ErrNoSignatures();
Error ErrJSONMarshal();
Error ErrJSONUnmarshal();
Error ErrInvalidRequest();
Error ErrTxInMempoolCache();
Error ErrMempoolIsFull();
Error ErrTxTooLarge();
Error ErrTxGasPriceTooLow();
Error ErrInvalidHeight();
Error ErrPanic();  // undefined:111222 "panic"

// "cause: description". No error gives no error. Call it qualified
// (`sdkerrors::Wrap`): unqualified, argument lookup also finds zyx::errors::Wrap. A stack is recorded here
// only when no error on the cause's chain carries one. The result carries
// the codespace and code of the first registered error on the chain.
Error Wrap(const Error& err, std::string_view description);
template <class... Args>
Error Wrapf(const Error& err, std::string_view fmt, const Args&... args) {
  if (!err) return {};
  return errors::Wrap(err, format::Sprintf(fmt, args...));
}

// The codespace and code of an error: those of the first error on its chain
// that carries them; an error with none reads as "undefined" 1 (internal),
// no error as "" 0.
struct CodeInfo {
  std::string codespace;
  uint32_t code = 0;
};
CodeInfo ABCIInfo(const Error& err);

// The frames `%+v` prints of a recorded stack (outermost call last): those
// of the wrapping itself at the front and those of the process start-up,
// the test runner and frames without a symbol at the back are dropped (at
// least one frame is kept); a frame without a symbol left in between reads
// "unknown", as does a missing file.
std::vector<Error::Frame> TrimFrames(std::vector<Error::Frame> frames);

}  // namespace zyx::sdk::types::errors
