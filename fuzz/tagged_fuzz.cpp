// The tagged JSON codec on arbitrary text, read into a record with every kind
// of field it handles (quoted 64-bit numbers, floats, byte strings, optional
// and plain lists, maps, times, nested and absent records, an interface
// slot). What decodes, encoded again, decodes to a value whose encoding is
// the same text: after the first round the encoding is a fixed point (the
// reader takes forms the writer never writes: plain numbers for 64-bit
// fields, either case of a key, any time zone).
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "libs/json/tagged/tagged.h"
#include "libs/time/time.h"

namespace {

namespace tagged = zyx::json::tagged;

class Hook {
 public:
  virtual ~Hook() = default;
  ZYX_INTERFACE(Hook, "fuzz.Hook");
};

struct Inner {
  uint64_t Gas = 0;
  std::string Name;
  std::vector<int32_t> Steps;
  ZYX_RECORD(Inner, "fuzz.Inner", ZYX_F(Gas, "gas"), ZYX_F(Name, "name", kOmitEmpty), ZYX_F(Steps, "steps"))
};

struct Outer {
  int64_t Height = 0;
  uint32_t Small = 0;
  bool Flag = false;
  double Ratio = 0;
  std::vector<uint8_t> Data;
  std::optional<std::vector<uint8_t>> Maybe;
  std::array<uint8_t, 4> Fixed{};
  std::map<std::string, std::string> Labels;
  std::vector<Inner> Items;
  std::shared_ptr<Inner> Next;
  zyx::time::Time When = zyx::time::ZeroTime();
  std::shared_ptr<Hook> Tracer;
  int32_t hidden = 0;
  ZYX_RECORD(Outer, "fuzz.Outer", ZYX_F(Height, "height"), ZYX_F(Small, "small", kOmitEmpty), ZYX_F(Flag, "flag"),
             ZYX_F(Ratio, "ratio"), ZYX_F(Data, "data", kOmitEmpty), ZYX_F(Maybe, "maybe", kOmitEmpty),
             ZYX_F(Fixed, "fixed"), ZYX_F(Labels, "labels"), ZYX_F(Items, "items"), ZYX_F(Next, "next", kOmitEmpty),
             ZYX_F(When, "when", kOmitEmpty), ZYX_F(Tracer, "tracer"), ZYX_F(hidden, "hidden"))
};
ZYX_RECORD_DEFINE(Inner)
ZYX_RECORD_DEFINE(Outer)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Outer first;
  if (tagged::Unmarshal(text, &first)) return 0;
  auto written = tagged::Marshal(first);
  if (written.err) return 0;  // a decoded value the writer refuses is not a finding of the reader
  Outer second;
  ZYX_FUZZ_CHECK(!tagged::Unmarshal(written.value, &second));
  auto again = tagged::Marshal(second);
  ZYX_FUZZ_CHECK(!again.err && again.value == written.value);
  return 0;
}
