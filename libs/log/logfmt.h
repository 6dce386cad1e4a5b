// The logfmt encoding of one key-value pair as it appears in a log line
// (internal to the line logger; exposed for its tests).
#pragma once

#include <string>
#include <string_view>

#include "libs/errors/errors.h"
#include "libs/log/value.h"
#include "libs/utf8/utf8.h"

namespace zyx::log::logfmt {

ZYX_SENTINEL(ErrNilKey, "nil key")
ZYX_SENTINEL(ErrInvalidKey, "invalid key")
ZYX_SENTINEL(ErrUnsupportedKeyType, "unsupported key type")
ZYX_SENTINEL(ErrUnsupportedValueType, "unsupported value type")
// The value the line loggers show for a key given without one.
ZYX_SENTINEL(ErrMissingValue, "(MISSING)")

// The line logger's UTF-8 helpers (rune count for padding, rune encoding).
using utf8::AppendRune;
using utf8::RuneCount;

// Appends "key=value" to `out`, or returns an error and leaves `out`
// unchanged.
errors::Error EncodePair(std::string& out, const Value& key, const Value& value);

}  // namespace zyx::log::logfmt
