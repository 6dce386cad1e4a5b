/*
 * Defines typed command-line flags, parses arguments into them and prints their help. Each kind of
 * flag has a FlagValue subclass that holds the current value; the typed definers pass one to Add,
 * which checks the names, records the default as text and registers the Flag through AddFlag.
 * Parse finds flags by long name or letter and stores text through SetFlag, which also marks the
 * flag changed. Most getters check the type and read the value back as a Setting. Flags are held
 * by shared pointer, so sets can share one. They must be defined before Parse, which rejects
 * unknown names.
 */
#include "libs/cli/flagset.h"

#include <algorithm>

#include "libs/cli/parse.h"

namespace zyx::cli {
namespace {

class StringValue final : public FlagValue {
 public:
  explicit StringValue(std::string v) : v_(std::move(v)) {}
  std::string String() const override { return v_; }
  errors::Error Set(std::string_view t) override {
    v_ = std::string(t);
    return {};
  }
  std::string Type() const override { return "string"; }
  Setting AsSetting() const override { return Setting(v_); }

 private:
  std::string v_;
};

class BoolValue final : public FlagValue {
 public:
  explicit BoolValue(bool v) : v_(v) {}
  std::string String() const override { return v_ ? "true" : "false"; }
  errors::Error Set(std::string_view t) override {
    auto r = ParseBool(t);
    // A text that does not parse returns here, before v_ changes, so the old value stays. The
    // number and duration kinds work the same way.
    if (r.err) return r.err;
    v_ = r.value;
    return {};
  }
  std::string Type() const override { return "bool"; }
  Setting AsSetting() const override { return Setting(v_); }

 private:
  bool v_;
};

// A signed or unsigned integer flag of a given width, parsed with Go's rules.
template <class T, errors::Result<T> (*Parse)(std::string_view, int)>
class IntegerValue final : public FlagValue {
 public:
  // bits is the width given to Parse on each Set and may be less than that of T: a uint32 flag
  // holds a uint64_t but parses with 32. type is the name that help and the typed getters go by.
  IntegerValue(T v, int bits, std::string type) : v_(v), bits_(bits), type_(std::move(type)) {}
  std::string String() const override { return std::to_string(v_); }
  errors::Error Set(std::string_view t) override {
    auto r = Parse(t, bits_);
    if (r.err) return r.err;
    v_ = r.value;
    return {};
  }
  std::string Type() const override { return type_; }
  Setting AsSetting() const override { return Setting(v_); }

 private:
  T v_;
  int bits_;
  std::string type_;
};
using IntValue = IntegerValue<int64_t, &ParseInt>;
using UintValue = IntegerValue<uint64_t, &ParseUint>;

class FloatValue final : public FlagValue {
 public:
  explicit FloatValue(double v) : v_(v) {}
  std::string String() const override { return FormatFloat(v_); }
  errors::Error Set(std::string_view t) override {
    auto r = ParseFloat(t);
    if (r.err) return r.err;
    v_ = r.value;
    return {};
  }
  std::string Type() const override { return "float64"; }
  Setting AsSetting() const override { return Setting(v_); }

 private:
  double v_;
};

class DurationValue final : public FlagValue {
 public:
  explicit DurationValue(std::chrono::nanoseconds v) : v_(v) {}
  std::string String() const override { return FormatDuration(v_); }
  errors::Error Set(std::string_view t) override {
    auto r = ParseDuration(t);
    if (r.err) return r.err;
    v_ = r.value;
    return {};
  }
  std::string Type() const override { return "duration"; }
  Setting AsSetting() const override { return Setting(v_); }

 private:
  std::chrono::nanoseconds v_;
};

// Comma-separated values with double-quoted fields ("a,\"b,c\"").
errors::Result<std::vector<std::string>> ReadCSV(std::string_view s) {
  // Reads one record. Empty text gives no fields, while a pair of quotes gives one empty field;
  // a,"b,c" gives a and b,c.
  std::vector<std::string> out;
  if (s.empty()) return out;
  std::string cur;
  size_t i = 0;
  while (true) {
    cur.clear();
    if (i < s.size() && s[i] == '"') {
      ++i;
      bool closed = false;
      while (i < s.size()) {
        if (s[i] == '"') {
          if (i + 1 < s.size() && s[i + 1] == '"') {
            cur += '"';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        cur += s[i++];
      }
      // After the closing quote only a comma or the end may follow: "a"b fails at column 4.
      if (!closed || (i < s.size() && s[i] != ',')) {
        return errors::Error::New(
            "parse error on line 1, column " + std::to_string(i + 1) + ": extraneous or missing \" in quoted-field");
      }
    } else {
      while (i < s.size() && s[i] != ',') {
        if (s[i] == '"') {
          return errors::Error::New(
              "parse error on line 1, column " + std::to_string(i + 1) + ": bare \" in non-quoted-field");
        }
        cur += s[i++];
      }
    }
    out.push_back(cur);
    if (i >= s.size()) break;
    ++i;  // the comma
    if (i == s.size()) {
      out.emplace_back();
      break;
    }
  }
  return out;
}

std::string WriteCSV(const std::vector<std::string>& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    const std::string& f = v[i];
    // Quotes whatever ReadCSV would otherwise split or refuse, plus line breaks and a leading
    // blank or tab. Inner quotes are doubled, which ReadCSV undoes.
    bool quote = f.find_first_of(",\"\r\n") != std::string::npos || (!f.empty() && (f[0] == ' ' || f[0] == '\t'));
    if (!quote) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

class StringSliceValue final : public FlagValue {
 public:
  explicit StringSliceValue(std::vector<std::string> v) : v_(std::move(v)) {}
  // The brackets are for display and for the stored default text; Set does not strip them, so it
  // wants the bare list.
  std::string String() const override { return "[" + WriteCSV(v_) + "]"; }
  // The first value given replaces the default; later ones append.
  errors::Error Set(std::string_view t) override {
    auto r = ReadCSV(t);
    if (r.err) return r.err;
    // With the default x, the values a,b and then c give a,b,c. A text that fails to parse leaves
    // changed_ unset, so the next good one still replaces the default.
    if (!changed_) {
      v_ = std::move(r.value);
    } else {
      v_.insert(v_.end(), r.value.begin(), r.value.end());
    }
    changed_ = true;
    return {};
  }
  std::string Type() const override { return "stringSlice"; }
  Setting AsSetting() const override { return Setting(v_); }

 private:
  std::vector<std::string> v_;
  bool changed_ = false;
};

// Tells Usages whether to leave the default out. It compares text, so each zero must match what
// String() of that kind returns; types from Var that have no case here fall to the last line.
bool DefaultIsZero(const Flag& f) {
  std::string t = f.value->Type();
  const std::string& d = f.default_value;
  if (t == "bool") return d == "false";
  if (t == "duration") return d == "0" || d == "0s";
  if (t == "int" || t == "int64" || t == "uint" || t == "uint32" || t == "uint64" || t == "float64") return d == "0";
  if (t == "string") return d.empty();
  if (t == "stringSlice") return d == "[]";
  return d.empty() || d == "false" || d == "0" || d == "<nil>";
}

// The placeholder after the flag name in help: a `backquoted` word of the
// usage, else a name for the kind.
std::pair<std::string, std::string> UnquoteUsage(const Flag& f) {
  // Returns the placeholder and the usage without the backquotes: write to `file` now gives file
  // and write to file now. A single backquote is left alone and the type decides. A bool has no
  // placeholder, as it needs no value.
  std::string usage = f.usage;
  size_t a = usage.find('`');
  if (a != std::string::npos) {
    size_t b = usage.find('`', a + 1);
    if (b != std::string::npos) {
      std::string name = usage.substr(a + 1, b - a - 1);
      return {name, usage.substr(0, a) + name + usage.substr(b + 1)};
    }
  }
  std::string t = f.value->Type();
  if (t == "bool") return {"", usage};
  if (t == "float64") return {"float", usage};
  if (t == "int64") return {"int", usage};
  if (t == "uint64") return {"uint", usage};
  if (t == "stringSlice") return {"strings", usage};
  return {t, usage};
}

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

Flag& FlagSet::Add(std::unique_ptr<FlagValue> v, const std::string& name, const std::string& shorthand,
                   const std::string& usage) {
  // Mistakes in a definition throw, while bad command-line input comes back from Parse as an
  // error. The checks have to come before AddFlag, which drops a repeated name silently; the
  // caller would then hold a Flag that no lookup finds.
  if (name.empty()) throw errors::Panic("flag without a name");
  if (shorthand.size() > 1) throw errors::Panic("flag shorthand \"" + shorthand + "\" is more than one letter");
  if (by_name_.count(name)) throw errors::Panic("flag redefined: " + name);
  if (!shorthand.empty() && by_short_.count(shorthand)) {
    throw errors::Panic("unable to redefine shorthand \"" + shorthand + "\" for flag " + name);
  }
  auto f = std::make_shared<Flag>();
  f->name = name;
  f->shorthand = shorthand;
  f->usage = usage;
  // Read before v is moved below, and not updated by later Sets, so help shows the default even
  // after parsing.
  f->default_value = v->String();
  // Lets --all stand for --all=true. It also means that Parse does not take the next argument: in
  // --all false the word false is positional.
  if (v->Type() == "bool") f->no_opt_default = "true";
  f->value = std::move(v);
  AddFlag(f);
  return *f;
}

void FlagSet::AddFlag(const FlagPtr& f) {
  if (by_name_.count(f->name)) return;  // the nearer definition stays
  flags_.push_back(f);
  by_name_.emplace(f->name, f);
  // A letter already taken stays with the earlier flag, and this one is then found by its long
  // name alone.
  if (!f->shorthand.empty() && !by_short_.count(f->shorthand)) by_short_.emplace(f->shorthand, f);
}

// Each plain definer calls its P form with an empty shorthand, which Add takes as none.
Flag& FlagSet::String(const std::string& n, const std::string& d, const std::string& u) { return StringP(n, "", d, u); }
Flag& FlagSet::StringP(const std::string& n, const std::string& s, const std::string& d, const std::string& u) {
  return Add(std::make_unique<StringValue>(d), n, s, u);
}
Flag& FlagSet::Bool(const std::string& n, bool d, const std::string& u) { return BoolP(n, "", d, u); }
Flag& FlagSet::BoolP(const std::string& n, const std::string& s, bool d, const std::string& u) {
  return Add(std::make_unique<BoolValue>(d), n, s, u);
}
Flag& FlagSet::Int(const std::string& n, int d, const std::string& u) { return IntP(n, "", d, u); }
Flag& FlagSet::IntP(const std::string& n, const std::string& s, int d, const std::string& u) {
  // Parses with 64 bits although the default is an int; int and int64 flags differ only in the
  // type name, and GetInt64 reads both.
  return Add(std::make_unique<IntValue>(d, 64, "int"), n, s, u);
}
Flag& FlagSet::Int64(const std::string& n, int64_t d, const std::string& u) { return Int64P(n, "", d, u); }
Flag& FlagSet::Int64P(const std::string& n, const std::string& s, int64_t d, const std::string& u) {
  return Add(std::make_unique<IntValue>(d, 64, "int64"), n, s, u);
}
Flag& FlagSet::Uint(const std::string& n, unsigned d, const std::string& u) { return UintP(n, "", d, u); }
Flag& FlagSet::UintP(const std::string& n, const std::string& s, unsigned d, const std::string& u) {
  return Add(std::make_unique<UintValue>(d, 64, "uint"), n, s, u);
}
Flag& FlagSet::Uint32(const std::string& n, uint32_t d, const std::string& u) { return Uint32P(n, "", d, u); }
Flag& FlagSet::Uint32P(const std::string& n, const std::string& s, uint32_t d, const std::string& u) {
  return Add(std::make_unique<UintValue>(d, 32, "uint32"), n, s, u);
}
Flag& FlagSet::Uint64(const std::string& n, uint64_t d, const std::string& u) { return Uint64P(n, "", d, u); }
Flag& FlagSet::Uint64P(const std::string& n, const std::string& s, uint64_t d, const std::string& u) {
  return Add(std::make_unique<UintValue>(d, 64, "uint64"), n, s, u);
}
Flag& FlagSet::Float64(const std::string& n, double d, const std::string& u) { return Float64P(n, "", d, u); }
Flag& FlagSet::Float64P(const std::string& n, const std::string& s, double d, const std::string& u) {
  return Add(std::make_unique<FloatValue>(d), n, s, u);
}
Flag& FlagSet::Duration(const std::string& n, std::chrono::nanoseconds d, const std::string& u) {
  return DurationP(n, "", d, u);
}
Flag& FlagSet::DurationP(const std::string& n, const std::string& s, std::chrono::nanoseconds d, const std::string& u) {
  return Add(std::make_unique<DurationValue>(d), n, s, u);
}
Flag& FlagSet::StringSlice(const std::string& n, const std::vector<std::string>& d, const std::string& u) {
  return StringSliceP(n, "", d, u);
}
Flag& FlagSet::StringSliceP(const std::string& n, const std::string& s, const std::vector<std::string>& d,
                            const std::string& u) {
  return Add(std::make_unique<StringSliceValue>(d), n, s, u);
}
// Takes usage before shorthand, while Add takes them the other way round; both are strings, so the
// compiler would not notice a swap. The value must not be null, since Add asks it for its text.
Flag& FlagSet::Var(std::unique_ptr<FlagValue> value, const std::string& name, const std::string& usage,
                   const std::string& shorthand) {
  return Add(std::move(value), name, shorthand, usage);
}

FlagPtr FlagSet::Lookup(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}
FlagPtr FlagSet::ShorthandLookup(std::string_view s) const {
  auto it = by_short_.find(s);
  return it == by_short_.end() ? nullptr : it->second;
}

// Uses the same test as Usages, so false means that Usages returns an empty string.
bool FlagSet::HasAvailable() const {
  return std::any_of(
      flags_.begin(), flags_.end(), [](const FlagPtr& f) { return !f->hidden && f->deprecated.empty(); });
}

// Both Parse and Set store values through here. changed is set only after the value accepts the
// text, even if that text equals the default. as_given is the spelling shown in the error, such as
// -p, --port.
errors::Error FlagSet::SetFlag(Flag& f, std::string_view text, std::string_view as_given) {
  if (errors::Error err = f.value->Set(text)) {
    return errors::Error::New("invalid argument " + Quote(std::string(text)) + " for " + Quote(std::string(as_given)) +
                              " flag: " + err.Text());
  }
  f.changed = true;
  return {};
}

errors::Error FlagSet::Set(std::string_view name, std::string_view text) {
  FlagPtr f = Lookup(name);
  if (!f) return errors::Error::New("no such flag -" + std::string(name));
  return SetFlag(*f, text, "--" + std::string(name));
}

errors::Error FlagSet::MarkRequired(std::string_view name) {
  FlagPtr f = Lookup(name);
  if (!f) return errors::Error::New("no such flag -" + std::string(name));
  // Only leaves a mark; Parse does not check it.
  f->required = true;
  return {};
}

bool FlagSet::Changed(std::string_view name) const {
  FlagPtr f = Lookup(name);
  return f && f->changed;
}

namespace {
// Shared by the typed getters. The flag's type name must be in types, whose first entry is the one
// the error message names; fn then converts the Setting.
template <class T, class Fn>
errors::Result<T> Typed(const FlagSet& fs, std::string_view name, std::initializer_list<std::string_view> types,
                        Fn fn) {
  FlagPtr f = fs.Lookup(name);
  if (!f) return errors::Error::New("flag accessed but not defined: " + std::string(name));
  std::string t = f->value->Type();
  if (std::find(types.begin(), types.end(), t) == types.end()) {
    return errors::Error::New("trying to get " + std::string(*types.begin()) + " value of flag of type " + t);
  }
  return fn(f->value->AsSetting());
}
}  // namespace

errors::Result<std::string> FlagSet::GetString(std::string_view name) const {
  FlagPtr f = Lookup(name);
  if (!f) return errors::Error::New("flag accessed but not defined: " + std::string(name));
  // No type check here: any flag gives its text, so an int flag of 5 gives 5 and a slice of a and
  // b gives [a,b].
  return f->value->String();
}
errors::Result<bool> FlagSet::GetBool(std::string_view name) const {
  return Typed<bool>(*this, name, {"bool"}, [](const Setting& s) { return s.AsBool(); });
}
errors::Result<int64_t> FlagSet::GetInt64(std::string_view name) const {
  return Typed<int64_t>(*this, name, {"int64", "int"}, [](const Setting& s) { return s.AsInt64(); });
}
errors::Result<uint64_t> FlagSet::GetUint64(std::string_view name) const {
  return Typed<uint64_t>(*this, name, {"uint64", "uint", "uint32"}, [](const Setting& s) { return s.AsUint64(); });
}
errors::Result<double> FlagSet::GetFloat64(std::string_view name) const {
  return Typed<double>(*this, name, {"float64"}, [](const Setting& s) { return s.AsFloat64(); });
}
errors::Result<std::chrono::nanoseconds> FlagSet::GetDuration(std::string_view name) const {
  return Typed<std::chrono::nanoseconds>(*this, name, {"duration"}, [](const Setting& s) { return s.AsDuration(); });
}
errors::Result<std::vector<std::string>> FlagSet::GetStringSlice(std::string_view name) const {
  return Typed<std::vector<std::string>>(
      *this, name, {"stringSlice"},
      [](const Setting& s) -> errors::Result<std::vector<std::string>> { return s.AsStringSlice(); });
}

// Flags and positional arguments may mix, and the positional ones come back in order. The first
// error ends the pass, but flags set before it keep their new values.
errors::Result<std::vector<std::string>> FlagSet::Parse(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    // An empty argument and a lone dash count as positional.
    if (s.size() < 2 || s[0] != '-') {
      positional.push_back(s);
      continue;
    }
    if (s == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    if (s[1] == '-') {
      std::string body = s.substr(2);
      if (body.empty() || body[0] == '-' || body[0] == '=') return errors::Error::New("bad flag syntax: " + s);
      // Only the first = splits, so --a=b=c sets b=c and --a= sets empty text. Without one, npos
      // makes substr take the whole body.
      size_t eq = body.find('=');
      std::string name = body.substr(0, eq);
      FlagPtr f = Lookup(name);
      if (!f) return errors::Error::New("unknown flag: --" + name);
      if (eq != std::string::npos) {
        if (auto err = SetFlag(*f, body.substr(eq + 1), "--" + name)) return err;
      } else if (!f->no_opt_default.empty()) {
        if (auto err = SetFlag(*f, f->no_opt_default, "--" + name)) return err;
      } else if (i + 1 < args.size()) {
        // The next argument is taken whatever it looks like: --port --x gives port the text --x.
        // The increment keeps the loop from reading it again.
        if (auto err = SetFlag(*f, args[++i], "--" + name)) return err;
      } else {
        return errors::Error::New("flag needs an argument: --" + name);
      }
      continue;
    }
    // Shorthands: "-abc" is -a -b -c while they are bool flags; a flag
    // that needs a value takes the rest ("-ofile", "-o=file") or the next
    // argument.
    std::string shorts = s.substr(1);
    for (size_t k = 0; k < shorts.size(); ++k) {
      std::string c(1, shorts[k]);
      FlagPtr f = ShorthandLookup(c);
      std::string given = "-" + c + ", --" + (f ? f->name : "");
      if (!f) return errors::Error::New("unknown shorthand flag: '" + c + "' in -" + shorts);
      std::string rest = shorts.substr(k + 1);
      // Tested before no_opt_default, so that -v=false can turn a bool off; the = would otherwise
      // be read as the next letter.
      if (!rest.empty() && rest[0] == '=') {
        if (auto err = SetFlag(*f, rest.substr(1), given)) return err;
        break;
      }
      if (!f->no_opt_default.empty()) {
        if (auto err = SetFlag(*f, f->no_opt_default, given)) return err;
        // Goes on to the next letter; the other branches consume the rest and leave the loop. In
        // -vp5, with v a bool and p a number, v becomes true and p 5.
        continue;
      }
      if (!rest.empty()) {
        if (auto err = SetFlag(*f, rest, given)) return err;
        break;
      }
      // Only the last letter of a group gets this far.
      if (i + 1 < args.size()) {
        if (auto err = SetFlag(*f, args[++i], given)) return err;
        break;
      }
      return errors::Error::New("flag needs an argument: '" + c + "' in -" + shorts);
    }
  }
  return positional;
}

std::string FlagSet::Usages() const {
  std::vector<FlagPtr> sorted;
  for (const auto& f : flags_)
    if (!f->hidden && f->deprecated.empty()) sorted.push_back(f);
  std::sort(sorted.begin(), sorted.end(), [](const FlagPtr& a, const FlagPtr& b) { return a->name < b->name; });
  std::vector<std::pair<std::string, std::string>> lines;
  size_t width = 0;
  for (const auto& f : sorted) {
    // The six blanks are as wide as the indent, -p and its comma and blank, so the long names line
    // up.
    std::string left = f->shorthand.empty() ? "      --" + f->name : "  -" + f->shorthand + ", --" + f->name;
    auto [varname, usage] = UnquoteUsage(*f);
    if (!varname.empty()) left += " " + varname;
    // A value in [=...] marks a flag that may stand without one; a bool whose bare form means true
    // is left plain.
    if (!f->no_opt_default.empty() && !(f->value->Type() == "bool" && f->no_opt_default == "true")) {
      left += f->value->Type() == "string" ? "[=\"" + f->no_opt_default + "\"]" : "[=" + f->no_opt_default + "]";
    }
    if (!DefaultIsZero(*f)) {
      usage += f->value->Type() == "string" ? " (default " + Quote(f->default_value) + ")"
                                            : " (default " + f->default_value + ")";
    }
    width = std::max(width, left.size());
    lines.emplace_back(std::move(left), std::move(usage));
  }
  std::string out;
  for (auto& [left, usage] : lines) {
    // width is the largest left part, so the subtraction cannot go below zero: with a width of 14,
    // a left part of 10 gets 7 blanks and one of 14 gets 3.
    out += left + std::string(width - left.size() + 3, ' ') + usage + "\n";
  }
  return out;
}

}  // namespace zyx::cli
