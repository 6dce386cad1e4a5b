/*
 * Writes each record as one JSON object on its own line. The line logger passes a record to the
 * inherited LogRecord, which joins its parts and calls Log; Log gathers the pairs in a sorted map
 * and encodes them through WriteValue. The writer is called once, after every value has encoded,
 * so a failed record leaves no partial line.
 */
#include <map>

#include "libs/json/json.h"
#include "libs/log/cv_logger.h"
#include "libs/log/logfmt.h"

namespace zyx::log {
namespace {

// A std::exception thrown while the text is made becomes the text itself, as in "PANIC:boom", so
// the record is still written.
std::string SafeString(const Value& v) {
  try {
    return v.ToString();
  } catch (const std::exception& e) {
    return std::string("PANIC:") + e.what();
  }
}

errors::Error WriteValue(json::Writer& w, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull: w.Null(); return {};
    case Value::Kind::kText: w.String(v.text()); return {};
    case Value::Kind::kBytes: {
      const auto* p = reinterpret_cast<const uint8_t*>(v.text().data());
      w.Bytes(std::span<const uint8_t>(p, v.text().size()));
      return {};
    }
    case Value::Kind::kBool: w.Bool(v.boolean()); return {};
    case Value::Kind::kInt: w.Int(v.int64()); return {};
    case Value::Kind::kUint: w.Uint(v.uint64()); return {};
    // The one number kind that can fail, since JSON has no infinity.
    case Value::Kind::kFloat: return w.Float(v.float64());
    case Value::Kind::kError:
    case Value::Kind::kLevel: w.String(SafeString(v)); return {};
    case Value::Kind::kObject: {
      const Object* o = v.object();
      if (auto j = o->MarshalJSON()) {
        if (j->err) {
          return errors::Wrap(
              j->err, "json: error calling MarshalJSON for type " + o->TypeName() + ": " + j->err.Text());
        }
        // The object's own JSON is checked and compacted: {"x": 1} is written as {"x":1}, while {x
        // is an error.
        return w.RawChecked(j->value);
      }
      if (o->kind() == Object::Kind::kTextMarshaler) {
        auto t = o->MarshalText();
        if (t.err) return t.err;
        w.String(t.value);
        return {};
      }
      w.String(SafeString(v));
      return {};
    }
  }
  return {};
}

class JSONRecordLogger final : public RecordLogger {
 public:
  explicit JSONRecordLogger(WriterPtr w) : w_(std::move(w)) {}
  errors::Error Log(std::span<const Value> items) const override {
    std::map<std::string, const Value*> members;
    static const Value missing{logfmt::ErrMissingValue()};
    for (size_t i = 0; i < items.size(); i += 2) {
      std::string key = items[i].IsText() ? items[i].text() : SafeString(items[i]);
      // Assignment lets a later pair replace an earlier one with the same key. The pointers refer
      // into items, so the map must not outlive this call.
      members[key] = i + 1 < items.size() ? &items[i + 1] : &missing;
    }
    json::Writer w(/*escape_html=*/false);
    w.BeginObject();
    for (const auto& [k, v] : members) {
      w.Key(k);
      if (errors::Error err = WriteValue(w, *v)) return err;
    }
    w.EndObject();
    std::string line = w.Take();
    line += '\n';
    return w_->Write(line);
  }

 private:
  WriterPtr w_;
};

}  // namespace

RecordLoggerPtr NewCVJSONRecordLogger(WriterPtr w) { return std::make_shared<JSONRecordLogger>(std::move(w)); }

Logger NewCVJSONLogger(WriterPtr w) { return NewCVLoggerOver(NewCVJSONRecordLogger(std::move(w))); }

}  // namespace zyx::log
