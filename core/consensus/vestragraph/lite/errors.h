// The three error kinds of the light client.
//
// Each kind is made once, wrapped in an error with an empty message and the
// call trace of the place where it was made, so its text reads ": " and the
// kind's text. Recognise a kind with its predicate, which unwraps to the
// innermost cause (through any number of wrappings), never by the text:
//
//   auto fc = trusted->LatestFullCommit(chain_id, 1, h);
//   if (lite::IsErrCommitNotFound(fc.err)) ...   // nothing stored
#pragma once

#include <cstdint>
#include <string>

#include "core/consensus/vestragraph/types/hex_bytes.h"
#include "libs/errors/errors.h"

namespace zyx::vestragraph::lite {

// ": Commit not found by provider".
errors::Error ErrCommitNotFound();
// ": Validator set is different. Got %X want %X".
errors::Error ErrUnexpectedValidators(const types::HexBytes& got, const types::HexBytes& want);
// ": Validators are unknown or missing for chain %s and height %d".
errors::Error ErrUnknownValidators(const std::string& chain_id, int64_t height);

bool IsErrCommitNotFound(const errors::Error& err);
bool IsErrUnexpectedValidators(const errors::Error& err);
bool IsErrUnknownValidators(const errors::Error& err);

}  // namespace zyx::vestragraph::lite
