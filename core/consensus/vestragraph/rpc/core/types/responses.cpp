#include "core/consensus/vestragraph/rpc/core/types/responses.h"

#include "libs/amino/json/register.h"
#include "libs/crypto/encoding/amino/amino.h"

namespace zyx::vestragraph::rpc::core::types {

void RegisterAmino(amino::Codec& cdc) {
  crypto::encoding::amino::RegisterAmino(cdc);
  cv::RegisterEventDatas(cdc);
}

bool TxIndexEnabled(const ResultStatus* s) { return s != nullptr && s->NodeInfo.Other.TxIndex == "on"; }

namespace {

namespace enc = ::zyx::amino::json::enc;

template <class T>
bool SameValue(const T& a, const T& b) {
  if constexpr (record::IsRecord<T>) {
    return record::ForEachField<T>([&](const auto& f) { return SameValue(f.Get(a), f.Get(b)); });
  } else if constexpr (std::is_same_v<T, crypto::PubKeyPtr>) {
    return a == b || (a && b && a->Equals(*b));
  } else {
    return a == b;
  }
}

// A status answer's text, kept on each serving thread with everything it
// was made from: the record, the writer's flags, depth and layout, and the
// key type's registered name (the only part of the codec it shows). The
// status of a node changes once a block, and writing the record costs more
// than the rest of the answer together; comparing it is cheap.
struct StatusText {
  bool valid = false;
  ResultStatus value;
  std::string key_name;
  uint32_t flags = 0;
  int depth = 0;
  bool laid_out = false;
  std::string prefix;
  std::string indent;
  bool escape_html = false;
  int base = 0;
  std::string text;

  bool Holds(const ResultStatus& v, std::string_view name, uint32_t f, int d, const enc::Layout* l) const {
    if (!valid || flags != f || depth != d || laid_out != (l != nullptr) || key_name != name) return false;
    if (l != nullptr &&
        (prefix != l->prefix || indent != l->indent || escape_html != l->escape_html || base != l->base)) {
      return false;
    }
    return SameValue(value, v);
  }

  void Keep(const ResultStatus& v, std::string_view name, uint32_t f, int d, const enc::Layout* l, std::string_view t) {
    value = v;
    key_name.assign(name);
    flags = f;
    depth = d;
    laid_out = l != nullptr;
    if (l != nullptr) {
      prefix.assign(l->prefix);
      indent.assign(l->indent);
      escape_html = l->escape_html;
      base = l->base;
    }
    text.assign(t);
    valid = true;
  }
};

StatusText& ThreadStatusText() {
  thread_local StatusText kept;
  return kept;
}

// Makes `v` equal to `zero` keeping the room its texts and byte lists hold
// (each assigned in place; an empty text just cleared).
template <class T>
void ResetKeepingRoom(T& v, const T& zero) {
  if constexpr (record::IsRecord<T>) {
    record::ForEachField<T>([&](const auto& f) { ResetKeepingRoom(f.Get(v), f.Get(zero)); });
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (zero.empty()) {
      v.clear();
    } else {
      v = zero;
    }
  } else {
    v = zero;
  }
}

ResultStatus& KeptStatus() {
  thread_local ResultStatus kept;
  return kept;
}

}  // namespace

void TakeStatusRoom(ResultStatus& into) {
  static const ResultStatus kZero{};
  into = std::move(KeptStatus());
  ResetKeepingRoom(into, kZero);
}

void KeepResultRoom(ResultStatus&& done) { KeptStatus() = std::move(done); }

errors::Error ResultStatus::ZyxAminoJsonEncode(const amino::Codec& cdc, std::string& out, const ResultStatus& v,
                                               uint32_t flags, int depth) {
  const enc::Layout* layout = (flags & enc::kLaidOut) != 0 ? enc::t_layout : nullptr;
  std::string_view name;
  // The codec shows in the text only through the key's interface and
  // registered name; where either is missing the plain walk gives the error.
  bool cacheable = ((flags & enc::kLaidOut) == 0 || layout != nullptr) &&
                   !cdc.InterfaceInfo(typeid(crypto::PubKey), record::TypeName<crypto::PubKey>()).err;
  if (cacheable && v.ValidatorInfo.PubKey) {
    const amino::TypeInfo* key_type = cdc.ConcreteByType(typeid(*v.ValidatorInfo.PubKey));
    cacheable = key_type != nullptr;
    if (cacheable) name = key_type->reg_name;
  }
  StatusText& kept = ThreadStatusText();
  if (cacheable && kept.Holds(v, name, flags, depth, layout)) {
    out += kept.text;
    return {};
  }
  const size_t start = out.size();
  auto err = enc::Value<ResultStatus, false>(cdc, out, v, flags, depth);
  if (!err && cacheable) kept.Keep(v, name, flags, depth, layout, std::string_view(out).substr(start));
  return err;
}

errors::Error ResultStatus::ZyxAminoJsonDecode(const amino::Codec& cdc, std::string_view raw, ResultStatus& v,
                                               uint32_t flags, int depth) {
  return amino::json::dec::Value<ResultStatus, false>(cdc, raw, v, flags, depth);
}

void ResultStatus::ZyxAminoWalk(amino::Codec& cdc) { amino::detail::Walk<ResultStatus, false>(cdc); }

void ResultStatus::ZyxAminoCheckType() { amino::detail::CheckType<ResultStatus, false>(); }

namespace {

// An ABCI response record in the layout json::AppendIndent gives its own
// JSON text (protowire's mapping, compact) at `level`, written in one pass:
// the query answer is the node's most asked result, and the second pass
// re-read every byte of it. The same bytes as the two passes (json
// escapes and base64 need no re-escaping), so the layout's HTML setting
// does not matter here.
template <class M>
void AppendProtoLaidOut(std::string& out, const M& m, int level);

template <record::IsRecord T>
void AppendProtoRecordLaidOut(std::string& out, const T& v, int level) {
  out += '{';
  bool first = true;
  record::ForEachField<T>([&](const auto& f) {
    if (!first) out += ',';
    first = false;
    enc::LineAt(out, level + 1);
    json::AppendQuoted(out, protowire::JsonName(f.json_name));
    out += ": ";
    AppendProtoLaidOut(out, f.Get(v), level + 1);
  });
  if (!first) enc::LineAt(out, level);
  out += '}';
}

template <class M>
void AppendProtoLaidOut(std::string& out, const M& m, int level) {
  if constexpr (std::is_same_v<M, bool>) {
    out += m ? "true" : "false";
  } else if constexpr (std::is_enum_v<M>) {
    json::AppendInt(out, static_cast<int64_t>(static_cast<std::underlying_type_t<M>>(m)));
  } else if constexpr (std::is_integral_v<M> && sizeof(M) == 8) {
    if constexpr (std::is_signed_v<M>) {
      json::AppendQuotedInt(out, m);
    } else {
      json::AppendQuotedUint(out, m);
    }
  } else if constexpr (std::is_integral_v<M>) {
    if constexpr (std::is_signed_v<M>) {
      json::AppendInt(out, m);
    } else {
      json::AppendUint(out, m);
    }
  } else if constexpr (std::is_same_v<M, std::string>) {
    json::AppendQuoted(out, m);
  } else if constexpr (std::is_same_v<M, std::vector<uint8_t>>) {
    json::AppendBase64(out, m);
  } else if constexpr (std::is_same_v<M, protowire::Bytes>) {
    if (m) {
      json::AppendBase64(out, *m);
    } else {
      out += "null";
    }
  } else if constexpr (record::IsRecord<M>) {
    AppendProtoRecordLaidOut(out, m, level);
  } else if constexpr (record::IsStdOptional<M>::value) {
    if (m) {
      AppendProtoRecordLaidOut(out, *m, level);
    } else {
      out += "null";
    }
  } else {
    static_assert(record::IsStdVector<M>::value, "member kind has no JSON form");
    out += '[';
    for (size_t i = 0; i < m.size(); ++i) {
      if (i > 0) out += ',';
      enc::LineAt(out, level + 1);
      AppendProtoLaidOut(out, m[i], level + 1);
    }
    if (!m.empty()) enc::LineAt(out, level);
    out += ']';
  }
}

// The deepest nesting of a query response's JSON (response, proof, ops,
// an op), with room to spare.
constexpr int kQueryResponseDepth = 8;

}  // namespace

errors::Error ResultABCIQuery::ZyxAminoJsonEncode(const amino::Codec& cdc, std::string& out, const ResultABCIQuery& v,
                                                  uint32_t flags, int depth) {
  const enc::Layout* layout = (flags & enc::kLaidOut) != 0 ? enc::t_layout : nullptr;
  // Near the nesting limit the plain walk gives the text or the error.
  if (layout == nullptr || layout->base + depth + kQueryResponseDepth > errors::kMaxNestingDepth)
    return enc::Value<ResultABCIQuery, false>(cdc, out, v, flags, depth);
  out += '{';
  enc::LineAt(out, layout->base + depth + 1);
  out += "\"response\": ";
  AppendProtoRecordLaidOut(out, v.Response, layout->base + depth + 1);
  enc::CloseAt(out, '}', depth);
  return {};
}

errors::Error ResultABCIQuery::ZyxAminoJsonDecode(const amino::Codec& cdc, std::string_view raw, ResultABCIQuery& v,
                                                  uint32_t flags, int depth) {
  return amino::json::dec::Value<ResultABCIQuery, false>(cdc, raw, v, flags, depth);
}

void ResultABCIQuery::ZyxAminoWalk(amino::Codec& cdc) { amino::detail::Walk<ResultABCIQuery, false>(cdc); }

void ResultABCIQuery::ZyxAminoCheckType() { amino::detail::CheckType<ResultABCIQuery, false>(); }

ResultCommit NewResultCommit(std::shared_ptr<cv::Header> header, std::shared_ptr<cv::Commit> commit, bool canonical) {
  ResultCommit r;
  r.SignedHeader.Header = std::move(header);
  r.SignedHeader.Commit = std::move(commit);
  r.CanonicalCommit = canonical;
  return r;
}

}  // namespace zyx::vestragraph::rpc::core::types

// The codecs of the results that many units encode or decode, compiled here
// once. The results are only ever written and read as JSON (the "result" of
// an RPC answer), so only the JSON bodies are compiled: the binary walk of a
// block, a commit or an ABCI response would double this unit for nothing. A
// unit that wrote one in binary would fail to link, not compile a walk.
ZYX_AMINO_DEFINE_JSON(zyx::vestragraph::rpc::core::types::ResultBlock)
ZYX_AMINO_DEFINE_JSON(zyx::vestragraph::rpc::core::types::ResultCommit)
ZYX_AMINO_DEFINE_JSON(zyx::vestragraph::rpc::core::types::ResultValidators)
ZYX_AMINO_DEFINE_JSON(zyx::vestragraph::rpc::core::types::ResultUnconfirmedTxs)
ZYX_AMINO_DEFINE_JSON(zyx::vestragraph::rpc::core::types::ResultGenesis)
ZYX_AMINO_DEFINE_JSON(zyx::vestragraph::rpc::core::types::ResultTx)
ZYX_AMINO_DEFINE_JSON(zyx::vestragraph::rpc::core::types::ResultEvent)
