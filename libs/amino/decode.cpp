/*
 * Judges the key at the front of a record's next field against the expected number and wire type,
 * moving pos only past a key above last and not above number.
 */
#include "libs/amino/decode.h"

namespace zyx::amino::dec {

FieldStep ReadFieldKey(Window body, size_t& pos, uint32_t last, uint32_t number, Typ3 want, std::string (*type_name)(),
                       errors::Error& err) {
  const Window rest = body.subspan(pos);
  auto key = DecodeFieldNumberAndTyp3(rest);
  const uint32_t knum = key.err ? 0 : key.value.num;
  // The key belongs to a later field, so pos stays put and it is read again there.
  if (!key.err && knum > number) return FieldStep::kAbsent;
  // An unreadable key counts as number 0 and ends here too.
  if (knum <= last) {
    err =
        format::Errorf("encountered fieldnNum: %v, but we have already seen fnum: %v\nbytes:%X", knum, last, Hex(rest));
    return FieldStep::kError;
  }
  pos += key.n;
  if (knum != number) {
    err = format::Errorf("expected field # %v of %v, got %v", number, type_name(), knum);
    return FieldStep::kError;
  }
  if (key.value.typ != static_cast<uint8_t>(want)) {
    err = format::Errorf("expected field type %v for # %v of %v, got %v", Typ3String(want), number, type_name(),
                         Typ3String(key.value.typ));
    return FieldStep::kError;
  }
  return FieldStep::kRead;
}

}  // namespace zyx::amino::dec
