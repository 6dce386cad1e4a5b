// The logfmt encoding of one key-value pair as it appears in a log line
// (internal to the line logger; exposed for its tests).
#pragma once

#include <string>
#include <string_view>

#include "libs/errors/errors.h"
#include "libs/log/value.h"

namespace zyx::log::logfmt {

ZYX_SENTINEL(ErrNilKey, "nil key")
ZYX_SENTINEL(ErrInvalidKey, "invalid key")
ZYX_SENTINEL(ErrUnsupportedKeyType, "unsupported key type")
ZYX_SENTINEL(ErrUnsupportedValueType, "unsupported value type")

// Decodes one UTF-8 sequence at s[i]: the code point and its length, or
// U+FFFD and length 1 for an invalid sequence (overlong forms, surrogates
// and code points above U+10FFFF are invalid).
std::pair<char32_t, size_t> DecodeRune(std::string_view s, size_t i);
// Number of code points, an invalid byte counting as one.
size_t RuneCount(std::string_view s);
// Appends the UTF-8 form of a code point.
void AppendRune(std::string& out, char32_t r);

// Appends "key=value" to `out`, or returns an error and leaves `out`
// unchanged.
errors::Error EncodePair(std::string& out, const Value& key, const Value& value);

}  // namespace zyx::log::logfmt
