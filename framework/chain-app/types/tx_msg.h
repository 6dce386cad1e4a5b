// The interfaces every module's messages and transactions implement, and
// their registration on a codec.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/chain-app/types/address.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"

namespace zyx::amino {
class Codec;
}

namespace zyx::sdk::types {

class Msg {
 public:
  ZYX_INTERFACE(Msg, "types.Msg");
  virtual ~Msg() = default;
  // The bytes the signers sign.
  virtual std::vector<uint8_t> GetSignBytes() const = 0;
  // The required signers, in order.
  virtual std::vector<AccAddress> GetSigners() const = 0;
  // The name of the module that handles the message.
  virtual std::string Route() const = 0;
  // A short lower-case word naming the message.
  virtual std::string Type() const = 0;
  // A fault found without reading state, or no error.
  virtual zyx::errors::Error ValidateBasic() const = 0;
};

class Tx {
 public:
  ZYX_INTERFACE(Tx, "types.Tx");
  virtual ~Tx() = default;
  virtual std::vector<std::shared_ptr<Msg>> GetMsgs() const = 0;
  virtual zyx::errors::Error ValidateBasic() const = 0;
};

// Registers the interfaces Msg and Tx on `cdc`.
void RegisterCodec(amino::Codec& cdc);

}  // namespace zyx::sdk::types
