#include "libs/crypto/armor/armor.h"

namespace zyx::crypto::armor {

std::string EncodeArmor(std::string_view block_type, const Headers& headers, std::span<const uint8_t> data) {
  std::string text;
  auto fail = [](const errors::Error& err) { throw errors::Panic("could not encode ascii armor: " + err.Text()); };
  auto w = Encode(
      [&text](std::string_view s) {
        text += s;
        return errors::Error();
      },
      block_type, headers);
  if (w.err) fail(w.err);
  if (auto r = w.value->Write(data); r.err) fail(r.err);
  if (auto err = w.value->Close()) fail(err);
  return text;
}

errors::Result<Armored> DecodeArmor(std::string_view text) {
  auto block = Decode(text);
  if (block.err) return block.err;
  auto data = block->body.ReadAll();
  if (data.err) return data.err;
  return Armored{std::move(block->type), std::move(block->header), std::move(data.value)};
}

}  // namespace zyx::crypto::armor
