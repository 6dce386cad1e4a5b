/*
 * Turns a log value into its type name or its text and compares two values. Each method switches
 * on the stored kind and reads just the field that goes with it; number, truth value and level
 * share one union, so kind and field must stay in step.
 */
#include "libs/log/value.h"

namespace zyx::log {

std::string_view LevelText(Level l) {
  switch (l) {
    case Level::kDebug: return "debug";
    case Level::kInfo: return "info";
    case Level::kError: return "error";
  }
  return "unknown";
}

// An empty error becomes null in the constructor, so the flag stays false for it.
Value Value::Traced(errors::Error e) {
  Value v(std::move(e));
  v.traced_ = v.kind_ == Kind::kError;
  return v;
}

// Integers were widened on construction, so an int8_t also reports int64.
std::string Value::TypeName() const {
  switch (kind_) {
    case Kind::kNull: return "<nil>";
    case Kind::kText: return "string";
    case Kind::kBytes: return "[]uint8";
    case Kind::kBool: return "bool";
    case Kind::kInt: return "int64";
    case Kind::kUint: return "uint64";
    case Kind::kFloat: return "float64";
    case Kind::kError: return "*errors.Error";
    case Kind::kLevel: return "log.Level";
    case Kind::kObject: return obj_->TypeName();
  }
  return "?";
}

std::string Value::ToString() const {
  switch (kind_) {
    case Kind::kNull: return "<nil>";
    case Kind::kText:
    case Kind::kBytes: return text_;
    case Kind::kBool: return b_ ? "true" : "false";
    case Kind::kInt: return std::to_string(i_);
    case Kind::kUint: return std::to_string(u_);
    case Kind::kFloat: return format::ToString(f_);
    case Kind::kError: return traced_ ? err_.Verbose() : err_.Text();
    case Kind::kLevel: return std::string(LevelText(level_));
    case Kind::kObject:
      switch (obj_->kind()) {
        case Object::Kind::kStringer: return obj_->String();
        case Object::Kind::kTextMarshaler: {
          auto r = obj_->MarshalText();
          // A failed marshalling yields the error's text in place of the value.
          return r.err ? r.err.Text() : r.value;
        }
        case Object::Kind::kComposite: return obj_->Verbose();
      }
  }
  return {};
}

// Kinds must match first: signed 1 and unsigned 1 differ. The traced flag is not compared.
bool Value::operator==(const Value& o) const {
  if (kind_ != o.kind_) return false;
  switch (kind_) {
    case Kind::kNull: return true;
    case Kind::kText:
    case Kind::kBytes: return text_ == o.text_;
    case Kind::kBool: return b_ == o.b_;
    case Kind::kInt: return i_ == o.i_;
    case Kind::kUint: return u_ == o.u_;
    // NaN is unequal even to itself.
    case Kind::kFloat: return f_ == o.f_;
    case Kind::kLevel: return level_ == o.level_;
    case Kind::kError: return err_.SameAs(o.err_);
    // Compares pointers: copies of one Value match, separately built ones don't.
    case Kind::kObject: return obj_ == o.obj_;
  }
  return false;
}

}  // namespace zyx::log
