// A codec whose registrations are made by its first use, for a program that
// holds a codec it may never use (a command that encodes nothing pays
// nothing for it):
//
//   auto cdc = amino::MakeCodecOnFirstUse([](amino::Codec& c) { RegisterEverything(c); });
//   cdc->MustMarshalBinaryBare(value);  // the registrations run here, once
//
// The first registration, seal, lookup, encode or decode, from any thread,
// runs `build` on it exactly once before going on; uses from other threads
// wait for it. What the codec then holds and answers is what a codec built
// at once by `build` would. A registration `build` refuses (a duplicate
// name) ends the process at that first use, wherever it happens: a caller
// that catches panics must not go on with a codec half made.
#pragma once

#include <memory>

namespace zyx::amino {

class Codec;

std::shared_ptr<Codec> MakeCodecOnFirstUse(void (*build)(Codec&));

}  // namespace zyx::amino
