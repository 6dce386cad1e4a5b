// An account address as gov's records hand it to the amino codec.
#pragma once

#include "framework/chain-app/types/address.h"
#include "framework/chain-app/types/amino_address.h"

namespace zyx::sdk::gov::types {

using AminoAccAddress = sdk::types::AminoAddress<sdk::types::AccAddress>;

}  // namespace zyx::sdk::gov::types
