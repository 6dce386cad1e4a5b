// The BIP-39 English word list as one text, each word followed by a line
// feed (generated into english.cpp by gen_wordlist.py).
#pragma once

#include <cstddef>
#include <string_view>

#include "libs/errors/errors.h"

namespace zyx::bip39::internal {

extern const char kEnglishText[];
extern const size_t kEnglishTextSize;

// An error unless the CRC-32 of the untrimmed text is that of the published
// list ("englishWordList checksum invalid").
errors::Error CheckWordListText(std::string_view text);

}  // namespace zyx::bip39::internal
