// What every ABCI record header shares: the schema file (embedded at build
// time), the byte-string type, the check kind and the decoders' failure
// values. The records themselves are in params.h, validator.h, event.h,
// header.h, requests.h, responses.h and envelopes.h; types.h includes them
// all.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "libs/protowire/codec.h"
#include "libs/protowire/message.h"

namespace zyx::abci::types {

using protowire::Bytes;
using protowire::MessageDescriptor;

// The check kind of RequestCheckTx; any other 32-bit value is carried as is.
enum class CheckTxType : int32_t { New = 0, Recheck = 1 };

// Value to name {0: "New", 1: "Recheck"} and its inverse.
const std::map<int32_t, std::string>& CheckTxType_name();
const std::map<std::string, int32_t>& CheckTxType_value();
// "New", "Recheck", or nothing for a value without a name.
std::optional<std::string_view> ProtoEnumName(CheckTxType t);
// The name, or the value as a signed decimal number.
std::string String(CheckTxType t);
// The compressed schema file and the enum's path in it ({0}).
MessageDescriptor EnumDescriptor(CheckTxType t);

// The gzip-compressed serialized file descriptor of
// "core/abci/types/types.proto", embedded at build time.
std::span<const uint8_t> FileDescriptorGzipped();
// The top-level index in that file of the message with this short name, or
// -1 (generated with the file).
int MessageIndex(std::string_view name);

// The decoders' shared failure values.
inline const errors::Error& ErrInvalidLengthTypes() { return protowire::ErrInvalidLength(); }
inline const errors::Error& ErrIntOverflowTypes() { return protowire::ErrIntOverflow(); }
inline const errors::Error& ErrUnexpectedEndOfGroupTypes() { return protowire::ErrUnexpectedEndOfGroup(); }

}  // namespace zyx::abci::types
