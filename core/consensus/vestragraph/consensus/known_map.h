// The gossip's two channels and what a node announces on the first: per
// validator address (upper-case hex), the highest event index it holds.
// Apart from messages.h so that the reactor's header names them without
// the message records.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace zyx::vestragraph::consensus {

inline constexpr uint8_t KnownsChannel = 0x20;
inline constexpr uint8_t SyncChannel = 0x21;

using KnownMap = std::map<std::string, int64_t>;

struct Known;  // an element of an announced or requested list (messages.h)

}  // namespace zyx::vestragraph::consensus
