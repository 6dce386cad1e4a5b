/*
 * Unpacks the tracer scripts embedded in the program and serves them by file name or tracer name.
 * A lookup by file name goes through Bindata to a loader, which inflates and hashes the script
 * again on each call. Registry loads the whole set once and keeps the text under camel-case names.
 * The tables are function-local statics, built on first use and only read afterwards. The
 * big-integer script is not compressed and bypasses the loaders.
 */
#include "chain/gateway/ethereum/rpc/namespaces/debug/tracers/assets.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>

#include "libs/crypto/sha256/sha256.h"
#include "libs/format/format.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::debug::tracers {

// The compressed files and big-integer's script, generated at build time.
std::span<const uint8_t> EmbeddedBigInteger();
// An identifier cannot begin with a digit, hence the leading underscore; the file name in Bindata
// has none.
std::span<const uint8_t> _4byte_tracerJsGz();
std::span<const uint8_t> bigram_tracerJsGz();
std::span<const uint8_t> call_tracerJsGz();
std::span<const uint8_t> evmdis_tracerJsGz();
std::span<const uint8_t> noop_tracerJsGz();
std::span<const uint8_t> opcount_tracerJsGz();
std::span<const uint8_t> prestate_tracerJsGz();
std::span<const uint8_t> trigram_tracerJsGz();
std::span<const uint8_t> unigram_tracerJsGz();

// Inflates in chunks of up to 16384 bytes until zlib reports the end of the stream. Any other
// final state is an error, so partial text is never returned.
errors::Result<std::string> bindataRead(std::span<const uint8_t> data, std::string_view name) {
  z_stream zs{};
  auto fail = [&](const char* why) {
    return errors::Error::New(format::Sprintf("read %q: %v", std::string(name), std::string(why)));
  };
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer rather than its own
  // format.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return fail("gzip: cannot initialise");
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    // avail_out is the space left in the buffer, so the difference is what this round produced;
    // the last chunk is usually shorter.
    out.append(buf, sizeof buf - zs.avail_out);
    // Input ran out before the end of the stream. Truncated or empty data ends here and is
    // reported as "unexpected EOF".
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
  }
  // Copied before inflateEnd, while the stream state is still in place.
  std::string why = zs.msg ? zs.msg : "";
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) return fail(rc == Z_BUF_ERROR ? "unexpected EOF" : ("gzip: " + why).c_str());
  return out;
}

namespace {

errors::Result<asset> Load(std::span<const uint8_t> gz, const char* name) {
  auto text = bindataRead(gz, name);
  if (text.err) return text.err;
  asset a;
  a.bytes = std::move(text.value);
  a.info.name = name;
  // The digest covers the decompressed text, not the embedded gzip bytes. In info only the name is
  // set; size and mode keep their zero defaults.
  zyx::crypto::sha256::Sum(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(a.bytes.data()), a.bytes.size()), a.digest.data());
  return a;
}

}  // namespace

errors::Result<asset> _4byte_tracerJs() { return Load(_4byte_tracerJsGz(), "4byte_tracer.js"); }
errors::Result<asset> bigram_tracerJs() { return Load(bigram_tracerJsGz(), "bigram_tracer.js"); }
errors::Result<asset> call_tracerJs() { return Load(call_tracerJsGz(), "call_tracer.js"); }
errors::Result<asset> evmdis_tracerJs() { return Load(evmdis_tracerJsGz(), "evmdis_tracer.js"); }
errors::Result<asset> noop_tracerJs() { return Load(noop_tracerJsGz(), "noop_tracer.js"); }
errors::Result<asset> opcount_tracerJs() { return Load(opcount_tracerJsGz(), "opcount_tracer.js"); }
errors::Result<asset> prestate_tracerJs() { return Load(prestate_tracerJsGz(), "prestate_tracer.js"); }
errors::Result<asset> trigram_tracerJs() { return Load(trigram_tracerJsGz(), "trigram_tracer.js"); }
errors::Result<asset> unigram_tracerJs() { return Load(unigram_tracerJsGz(), "unigram_tracer.js"); }

// The map sorts by file name, which also fixes the order of AssetNames and of the loop in
// Registry.
const std::map<std::string, AssetLoader>& Bindata() {
  static const std::map<std::string, AssetLoader> bindata = {
      {"4byte_tracer.js", _4byte_tracerJs},      {"bigram_tracer.js", bigram_tracerJs},
      {"call_tracer.js", call_tracerJs},         {"evmdis_tracer.js", evmdis_tracerJs},
      {"noop_tracer.js", noop_tracerJs},         {"opcount_tracer.js", opcount_tracerJs},
      {"prestate_tracer.js", prestate_tracerJs}, {"trigram_tracer.js", trigram_tracerJs},
      {"unigram_tracer.js", unigram_tracerJs},
  };
  return bindata;
}

const bintree& BinTree() {
  static const bintree tree = [] {
    bintree root;
    // The names contain no slash, so the tree is one level deep: the root has no loader and each
    // child is a leaf.
    for (const auto& [name, loader] : Bindata()) root.Children[name].Func = loader;
    return root;
  }();
  return tree;
}

errors::Result<std::string> Asset(std::string_view name) {
  std::string canonical(name);
  std::replace(canonical.begin(), canonical.end(), '\\', '/');
  auto it = Bindata().find(canonical);
  // Errors quote the name as the caller wrote it, not the form with slashes replaced.
  if (it == Bindata().end()) return errors::Error::New(format::Sprintf("Asset %s not found", std::string(name)));
  auto a = it->second();
  if (a.err) {
    return errors::Error::New(format::Sprintf("Asset %s can't read by error: %v", std::string(name), a.err.Text()));
  }
  return std::move(a.value.bytes);
}

std::string MustAsset(std::string_view name) {
  auto a = Asset(name);
  if (a.err) throw errors::Panic("asset: Asset(" + std::string(name) + "): " + a.err.Text());
  return std::move(a.value);
}

std::vector<std::string> AssetNames() {
  std::vector<std::string> names;
  for (const auto& [name, loader] : Bindata()) names.push_back(name);
  return names;
}

std::string camel(std::string_view snake) {
  std::string out;
  bool first = true;
  size_t start = 0;
  while (true) {
    size_t end = snake.find('_', start);
    std::string_view piece = snake.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // The first piece keeps its case. An empty piece, as between two underscores, must not reach
    // piece[0]; "a__b" becomes "aB".
    if (first || piece.empty()) {
      out.append(piece);
    } else {
      out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(piece[0]))));
      out.append(piece.substr(1));
    }
    first = false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

const std::map<std::string, std::string>& Registry() {
  static const std::map<std::string, std::string> all = [] {
    std::map<std::string, std::string> m;
    for (const std::string& name : AssetNames()) {
      std::string_view base = name;
      if (base.size() >= 3 && base.substr(base.size() - 3) == ".js") base.remove_suffix(3);
      // "call_tracer.js" loses its suffix and is stored as "callTracer". If a script cannot be
      // read, MustAsset throws, the static stays uninitialised, and the next call tries again.
      m[camel(base)] = MustAsset(name);
    }
    return m;
  }();
  return all;
}

// Returns a view of the embedded bytes without copying them, so callers must not assume a
// terminating zero.
std::string_view BigIntegerScript() {
  auto b = EmbeddedBigInteger();
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::debug::tracers
