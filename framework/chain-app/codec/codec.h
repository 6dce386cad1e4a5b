// The framework's codec helpers: New for a fresh amino codec,
// RegisterCrypto for the key types, and the sealed codec Cdc that prints
// message logs, REST error bodies, node status and blocks as amino JSON.
//
//   auto cdc = codec::New();
//   codec::RegisterCrypto(*cdc);
//   auto text = amino::json::MarshalJSON(codec::Cdc(), value);
#pragma once

#include <memory>

#include "libs/amino/amino.h"

namespace zyx::sdk::codec {

// A new, empty, unsealed codec.
std::unique_ptr<amino::Codec> New();

// The key types of RegisterAmino, under the framework's name.
void RegisterCrypto(amino::Codec& cdc);

// Builds Cdc: New, RegisterCrypto, Seal. Idempotent; a start-up step after
// the key-registration codec.
void RegisterCodec();

// The sealed framework codec.
const amino::Codec& Cdc();

}  // namespace zyx::sdk::codec
