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
ZYX_AMINO_DEFINE_JSON(zyx::vestragraph::rpc::core::types::ResultABCIQuery)
ZYX_AMINO_DEFINE_JSON(zyx::vestragraph::rpc::core::types::ResultBlock)
ZYX_AMINO_DEFINE_JSON(zyx::vestragraph::rpc::core::types::ResultCommit)
ZYX_AMINO_DEFINE_JSON(zyx::vestragraph::rpc::core::types::ResultValidators)
ZYX_AMINO_DEFINE_JSON(zyx::vestragraph::rpc::core::types::ResultUnconfirmedTxs)
ZYX_AMINO_DEFINE_JSON(zyx::vestragraph::rpc::core::types::ResultGenesis)
ZYX_AMINO_DEFINE_JSON(zyx::vestragraph::rpc::core::types::ResultTx)
ZYX_AMINO_DEFINE_JSON(zyx::vestragraph::rpc::core::types::ResultEvent)
