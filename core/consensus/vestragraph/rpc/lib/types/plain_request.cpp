// The one-pass reading of a request of the common shape (see types.h).
#include <cstdint>
#include <cstring>

#include "core/consensus/vestragraph/rpc/lib/types/types.h"
#include "libs/json/scanner.h"

namespace zyx::vestragraph::rpc::lib::types {

namespace {

// Steps over a text of the common shape; each step is false where the text
// leaves it (the full reading then decides, and names any fault).
struct CommonShapeReader {
  const char* p;
  const char* end;

  void Blanks() {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
  }
  bool Eat(char c) {
    if (p == end || *p != c) return false;
    ++p;
    return true;
  }
  bool Word(std::string_view w) {
    if (static_cast<size_t>(end - p) < w.size() || std::memcmp(p, w.data(), w.size()) != 0) return false;
    p += w.size();
    return true;
  }

  // A string literal of plain ASCII without escapes (from the blank to
  // 0x7f); its text between the quotes.
  bool Text(std::string_view* inner) {
    if (!Eat('"')) return false;
    const char* const start = p;
    p += json::detail::PlainStringRun(std::string_view(p, static_cast<size_t>(end - p)), 0);
    if (p == end || *p != '"') return false;
    *inner = std::string_view(start, static_cast<size_t>(p - start));
    ++p;
    return true;
  }

  // -?(0|[1-9][0-9]*) with no fraction or exponent; its digits.
  bool Integer(bool* negative, std::string_view* digits) {
    *negative = Eat('-');
    const char* const start = p;
    if (p == end || *p < '0' || *p > '9') return false;
    if (*p++ != '0') {
      while (p < end && *p >= '0' && *p <= '9') ++p;
    }
    if (p < end && ((*p >= '0' && *p <= '9') || *p == '.' || *p == 'e' || *p == 'E')) return false;
    *digits = std::string_view(start, static_cast<size_t>(p - start));
    return true;
  }

  // A plain text, a whole number or a literal word.
  bool Scalar() {
    if (p == end) return false;
    switch (*p) {
      case '"': {
        std::string_view t;
        return Text(&t);
      }
      case 'n': return Word("null");
      case 't': return Word("true");
      case 'f': return Word("false");
      default: {
        bool negative = false;
        std::string_view digits;
        return Integer(&negative, &digits);
      }
    }
  }

  // A scalar, or an object or array of scalars (the parameters of most
  // calls).
  bool Value() {
    if (p == end) return false;
    const char open = *p;
    if (open != '{' && open != '[') return Scalar();
    const char close = open == '{' ? '}' : ']';
    ++p;
    Blanks();
    if (Eat(close)) return true;
    while (true) {
      if (open == '{') {
        std::string_view key;
        if (!Text(&key)) return false;
        Blanks();
        if (!Eat(':')) return false;
        Blanks();
      }
      if (!Scalar()) return false;
      Blanks();
      if (Eat(close)) return true;
      if (!Eat(',')) return false;
      Blanks();
    }
  }

  // A text or null ("" then), for "jsonrpc" and "method".
  bool TextOrNull(std::string_view* text) {
    *text = {};
    if (p < end && *p == 'n') return Word("null");
    return Text(text);
  }
};

enum class RequestMember { kJSONRPC, kID, kMethod, kParams, kOther };

}  // namespace

bool ReadCommonRequest(std::string_view text, RPCRequest& out) {
  CommonShapeReader r{text.data(), text.data() + text.size()};
  std::string_view jsonrpc, method, params, id_text;
  bool has_jsonrpc = false, has_method = false, has_params = false, has_id = false;
  // The id's kind: none (absent or null), a text, or an integer.
  enum class IDKind { kNone, kText, kInteger } id_kind = IDKind::kNone;
  int64_t id_value = 0;
  r.Blanks();
  if (!r.Eat('{')) return false;
  r.Blanks();
  if (!r.Eat('}')) {
    while (true) {
      // Only the members' own names, each once, compared with their quotes
      // straight from the bytes: a name in another case, any other name or
      // one given twice takes the full reading, which decides what counts.
      if (r.p == r.end || *r.p != '"' || r.end - r.p < 2) return false;
      RequestMember member;
      switch (r.p[1]) {
        case 'j': member = r.Word("\"jsonrpc\"") ? RequestMember::kJSONRPC : RequestMember::kOther; break;
        case 'i': member = r.Word("\"id\"") ? RequestMember::kID : RequestMember::kOther; break;
        case 'm': member = r.Word("\"method\"") ? RequestMember::kMethod : RequestMember::kOther; break;
        case 'p': member = r.Word("\"params\"") ? RequestMember::kParams : RequestMember::kOther; break;
        default: member = RequestMember::kOther;
      }
      if (member == RequestMember::kOther) return false;
      r.Blanks();
      if (!r.Eat(':')) return false;
      r.Blanks();
      switch (member) {
        case RequestMember::kJSONRPC:
          if (has_jsonrpc) return false;
          has_jsonrpc = true;
          if (r.Word("\"2.0\"")) {
            jsonrpc = "2.0";
          } else if (!r.TextOrNull(&jsonrpc)) {
            return false;
          }
          break;
        case RequestMember::kMethod:
          if (has_method || !r.TextOrNull(&method)) return false;
          has_method = true;
          break;
        case RequestMember::kID:
          if (has_id || r.p == r.end) return false;
          has_id = true;
          if (*r.p == '"') {
            if (!r.Text(&id_text)) return false;
            id_kind = IDKind::kText;
          } else if (*r.p == 'n') {
            if (!r.Word("null")) return false;
          } else {
            // Up to 15 digits: exact as a double, so the value the full
            // reading's float conversion gives.
            bool negative = false;
            std::string_view digits;
            if (!r.Integer(&negative, &digits) || digits.size() > 15) return false;
            int64_t v = 0;
            for (const char c : digits) v = v * 10 + (c - '0');
            id_value = negative ? -v : v;
            id_kind = IDKind::kInteger;
          }
          break;
        case RequestMember::kParams: {
          if (has_params) return false;
          has_params = true;
          const char* const start = r.p;
          if (!r.Value()) return false;
          params = std::string_view(start, static_cast<size_t>(r.p - start));
          break;
        }
        case RequestMember::kOther: return false;
      }
      r.Blanks();
      if (r.Eat('}')) break;
      if (!r.Eat(',')) return false;
      r.Blanks();
    }
  }
  r.Blanks();
  if (r.p != r.end) return false;
  out.JSONRPC.assign(jsonrpc);
  out.Method.assign(method);
  out.Params.assign(params);
  switch (id_kind) {
    case IDKind::kNone: out.ID.reset(); break;
    case IDKind::kText: out.ID = JSONRPCStringID(std::string(id_text)); break;
    case IDKind::kInteger: out.ID = JSONRPCIntID(id_value); break;
  }
  return true;
}

}  // namespace zyx::vestragraph::rpc::lib::types
