// The 2048-bit log bloom: each of an address and its topics sets three bits
// chosen by the first three pairs of bytes of its Keccak-256.
#pragma once

#include <span>
#include <vector>

#include "libs/ethereum/common.h"

namespace zyx::ethereum {

struct Log;

void BloomAdd(Bloom& bloom, std::span<const uint8_t> data);
bool BloomTest(const Bloom& bloom, std::span<const uint8_t> data);
// Every log's address and topics.
Bloom LogsBloom(const std::vector<Log>& logs);

}  // namespace zyx::ethereum
