/*
 * Encrypts bytes under a passphrase into a five-part compact token, and reads such tokens back.
 * Encrypt draws a random salt, content key and IV, derives a key-encryption key from the
 * passphrase, wraps the content key with it and encrypts the plaintext under the content key.
 * Decrypt checks the form, the header and the part lengths first, then runs the same steps
 * backwards through the shared helpers. The encoded header is authenticated with the ciphertext,
 * so both directions must pass GCM exactly the characters that stand in the token.
 */
#include "libs/keyring/jwe.h"

#include <algorithm>
#include <memory>

#include "libs/crypto/libcrypto/libcrypto.h"
#include "libs/encoding/base64.h"
#include "libs/format/format.h"
#include "libs/json/json.h"
#include "libs/rand/random.h"

namespace zyx::keyring::jwe {

using ::zyx::crypto::libcrypto::LibCrypto;
namespace {

// The size for new tokens only; Decrypt takes any salt of 8 bytes or more.
constexpr size_t kSaltSize = 16;
constexpr size_t kKekSize = 16;  // A128KW
constexpr size_t kCekSize = 32;  // A256GCM
// Decrypt insists on this IV length, and Gcm sets it explicitly from the span it gets.
constexpr size_t kIvSize = 12;
constexpr size_t kTagSize = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The context is freed on every return path of its user. The pointer is null when allocation
// fails, which callers test before use.
CipherCtx NewCtx() { return CipherCtx(LibCrypto().EVP_CIPHER_CTX_new(), LibCrypto().EVP_CIPHER_CTX_free); }

std::span<const uint8_t> Bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

errors::Error Random(std::span<uint8_t> out) {
  if (auto err = rand::ReadSystemRandom(out)) return errors::WrapPrefix("jwe: random source", err);
  return {};
}

// PBKDF2-HMAC-SHA256 over ASCII(alg) || 0x00 || salt.
errors::Result<std::vector<uint8_t>> DeriveKek(std::string_view passphrase, std::span<const uint8_t> salt,
                                               int64_t iterations) {
  // For a new token this is 18 bytes of algorithm name, one zero byte and 16 bytes of salt, 35 in
  // all. Changing the layout would make existing tokens unreadable.
  std::vector<uint8_t> salt_input(kAlg.begin(), kAlg.end());
  salt_input.push_back(0);
  salt_input.insert(salt_input.end(), salt.begin(), salt.end());
  std::vector<uint8_t> kek(kKekSize);
  // The narrowing of iterations to int relies on the callers: Encrypt passes an int, and Decrypt
  // has already refused anything above kMaxIterations, which fits.
  if (LibCrypto().PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()), salt_input.data(),
                                    static_cast<int>(salt_input.size()), static_cast<int>(iterations),
                                    LibCrypto().EVP_sha256(), static_cast<int>(kek.size()), kek.data()) != 1) {
    return errors::Error::New("jwe: key derivation failed");
  }
  return kek;
}

// AES key wrap (RFC 3394) of `in` under `kek`; unwrap when `wrap` is false.
errors::Result<std::vector<uint8_t>> KeyWrap(std::span<const uint8_t> kek, std::span<const uint8_t> in, bool wrap) {
  auto ctx = NewCtx();
  if (!ctx) return errors::Error::New("jwe: out of memory");
  // Without this flag OpenSSL rejects the wrap cipher at the init call below.
  LibCrypto().EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  if (LibCrypto().EVP_CipherInit_ex(
          ctx.get(), LibCrypto().EVP_aes_128_wrap(), nullptr, kek.data(), nullptr, wrap ? 1 : 0) != 1) {
    return errors::Error::New("jwe: key wrap set-up failed");
  }
  // Wrapping yields 8 bytes more than it takes, so a 32-byte content key needs 40; the spare room
  // is cut off by the resize at the end.
  std::vector<uint8_t> out(in.size() + 16);
  int n = 0;
  if (LibCrypto().EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) != 1 || n < 0) {
    // When unwrapping, a failure here is how a wrong passphrase shows itself: the derived key is
    // wrong and the wrap's built-in check value does not match. When wrapping, no such cause
    // exists, so the error is a plain one.
    return wrap ? errors::Error::New("jwe: key wrap failed") : ErrDecrypt();
  }
  int m = 0;
  if (LibCrypto().EVP_CipherFinal_ex(ctx.get(), out.data() + n, &m) != 1) {
    return wrap ? errors::Error::New("jwe: key wrap failed") : ErrDecrypt();
  }
  out.resize(static_cast<size_t>(n + m));
  return out;
}

// AES-256-GCM; on encryption `tag` is filled, on decryption it is checked.
errors::Result<std::vector<uint8_t>> Gcm(std::span<const uint8_t> key, std::span<const uint8_t> iv,
                                         std::span<const uint8_t> aad, std::span<const uint8_t> in,
                                         std::span<uint8_t> tag, bool encrypt) {
  auto ctx = NewCtx();
  if (!ctx) return errors::Error::New("jwe: out of memory");
  int enc = encrypt ? 1 : 0;
  // Initialised in two steps because the IV length must be set after the cipher is chosen and
  // before the IV itself is read.
  if (LibCrypto().EVP_CipherInit_ex(ctx.get(), LibCrypto().EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) != 1 ||
      LibCrypto().EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) != 1 ||
      LibCrypto().EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data(), enc) != 1) {
    return errors::Error::New("jwe: cipher set-up failed");
  }
  int n = 0;
  // A null output buffer marks the input as additional data: authenticated but not encrypted. It
  // has to come before any of the text.
  if (LibCrypto().EVP_CipherUpdate(ctx.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size())) != 1) {
    return errors::Error::New("jwe: cipher failed");
  }
  std::vector<uint8_t> out(in.size() + 16);
  if (!in.empty() &&
      LibCrypto().EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) != 1) {
    return errors::Error::New("jwe: cipher failed");
  }
  // With no text the second update is skipped and n still holds the length of the additional data.
  // Left so, a header of 100 characters would place the final call 100 bytes into the buffer and
  // return 100 bytes for an empty input.
  if (in.empty()) n = 0;
  // The expected tag must be set before the final call, which does the comparison.
  if (!encrypt &&
      LibCrypto().EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()), tag.data()) != 1) {
    return errors::Error::New("jwe: cipher failed");
  }
  int m = 0;
  // On decryption the text in out is unauthenticated until this succeeds, so it is returned only
  // afterwards; a mismatch gives ErrDecrypt.
  if (LibCrypto().EVP_CipherFinal_ex(ctx.get(), out.data() + n, &m) != 1) {
    return encrypt ? errors::Error::New("jwe: cipher failed") : ErrDecrypt();
  }
  out.resize(static_cast<size_t>(n + m));
  // The tag is computed by the final call, so it can be fetched only now. It goes into the
  // caller's span, whose size sets how many bytes are taken.
  if (encrypt &&
      LibCrypto().EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag.size()), tag.data()) != 1) {
    return errors::Error::New("jwe: cipher failed");
  }
  return out;
}

const encoding::Base64& B64() { return encoding::Base64::RawUrl(); }

// `what` names the part in the error, so a caller can tell a damaged tag from a damaged header.
errors::Result<std::vector<uint8_t>> DecodePart(std::string_view part, std::string_view what) {
  auto r = B64().Decode(part, /*strict=*/true);
  if (r.err) return errors::WrapPrefix(format::Sprintf("jwe: malformed %s", what), r.err);
  return r;
}

}  // namespace

// Salt, content key and IV are new on each call, so encrypting the same text twice gives different
// tokens and a GCM key and IV pair is not reused. extra_headers must not hold alg, enc, p2s or
// p2c, as nothing here merges duplicates.
errors::Result<std::string> Encrypt(std::span<const uint8_t> plaintext, std::string_view passphrase,
                                    const std::vector<std::pair<std::string, std::string>>& extra_headers,
                                    int iterations) {
  std::vector<uint8_t> salt(kSaltSize), cek(kCekSize), iv(kIvSize), tag(kTagSize);
  // tag is left out because Gcm fills it.
  for (auto* buf : {&salt, &cek, &iv}) {
    if (auto err = Random(*buf)) return err;
  }
  // Members in byte order of their names, as a canonical header.
  std::vector<std::pair<std::string, std::string>> texts = extra_headers;
  texts.emplace_back("alg", std::string(kAlg));
  texts.emplace_back("enc", std::string(kEnc));
  texts.emplace_back("p2s", B64().Encode(salt));
  std::sort(texts.begin(), texts.end());
  json::Writer w;
  w.BeginObject();
  bool wrote_p2c = false;
  for (const auto& [k, v] : texts) {
    // p2c is a number and the others are strings, so it is slipped in where the sorted names pass
    // it. With one extra header "created" the order is alg, created, enc, p2c, p2s: p2c is written
    // when the loop reaches p2s.
    if (!wrote_p2c && k > "p2c") {
      w.Key("p2c");
      w.Int(iterations);
      wrote_p2c = true;
    }
    w.Key(k);
    w.String(v);
  }
  if (!wrote_p2c) {
    w.Key("p2c");
    w.Int(iterations);
  }
  w.EndObject();
  // The encoded form is kept because it serves twice, as the token's first part and as GCM's
  // additional data.
  std::string header = B64().Encode(Bytes(w.Str()));

  auto kek = DeriveKek(passphrase, salt, iterations);
  if (kek.err) return kek.err;
  auto ek = KeyWrap(*kek, cek, true);
  if (ek.err) return ek.err;
  auto ct = Gcm(cek, iv, Bytes(header), plaintext, tag, true);
  if (ct.err) return ct.err;
  return header + "." + B64().Encode(*ek) + "." + B64().Encode(iv) + "." + B64().Encode(*ct) + "." + B64().Encode(tag);
}

// The cheap checks all come before the key derivation, so a malformed token is refused without
// paying for its iterations.
errors::Result<std::vector<uint8_t>> Decrypt(std::string_view token, std::string_view passphrase) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = token.find('.', start);
    // Empty parts are kept, so "a..b" counts as three, and an empty ciphertext still leaves five
    // parts.
    parts.push_back(token.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 5) return errors::Error::New("jwe: not a compact token of five parts");
  auto header = DecodePart(parts[0], "header");
  if (header.err) return header.err;
  std::string_view header_text(reinterpret_cast<const char*>(header->data()), header->size());
  auto members = json::ObjectMembers(header_text, "JWE header");
  if (members.err) return errors::WrapPrefix("jwe: malformed header", members.err);
  std::string alg, enc;
  std::vector<uint8_t> salt;
  int64_t p2c = 0;
  for (const auto& m : *members) {
    if (m.key == "alg" || m.key == "enc") {
      auto s = json::ParseString(m.raw);
      if (s.err) return errors::WrapPrefix("jwe: malformed header", s.err);
      (m.key == "alg" ? alg : enc) = *s;
    } else if (m.key == "p2s") {
      auto s = json::ParseString(m.raw);
      if (s.err) return errors::WrapPrefix("jwe: malformed header", s.err);
      auto b = DecodePart(*s, "p2s");
      if (b.err) return b.err;
      salt = std::move(*b);
    } else if (m.key == "p2c") {
      auto n = json::ParseInt(m.raw, 64, "int");
      if (n.err) return errors::WrapPrefix("jwe: malformed header", n.err);
      p2c = *n;
    } else if (m.key == "crit" || m.key == "zip") {
      // Both change how a token must be read: crit lists extensions the reader has to understand,
      // and zip says the plaintext is compressed. Other unknown members, such as "created", are
      // passed over.
      return format::Errorf("jwe: unsupported header %q", m.key);
    }
  }
  if (alg != kAlg) return format::Errorf("jwe: unsupported key management algorithm %q", alg);
  if (enc != kEnc) return format::Errorf("jwe: unsupported content encryption %q", enc);
  if (salt.size() < 8) return errors::Error::New("jwe: PBES2 salt missing or shorter than 8 bytes");
  // A header without p2c leaves it at 0, so the lower bound also catches a missing count.
  if (p2c < 1 || p2c > kMaxIterations) return format::Errorf("jwe: PBES2 iteration count %d out of range", p2c);

  auto ek = DecodePart(parts[1], "encrypted key");
  if (ek.err) return ek.err;
  auto iv = DecodePart(parts[2], "initialization vector");
  if (iv.err) return iv.err;
  auto ct = DecodePart(parts[3], "ciphertext");
  if (ct.err) return ct.err;
  auto tag = DecodePart(parts[4], "authentication tag");
  if (tag.err) return tag.err;
  // The wrapped key is the 32-byte content key plus the wrap's 8-byte check value, 40 bytes.
  if (ek->size() != kCekSize + 8) return errors::Error::New("jwe: encrypted key has the wrong length");
  if (iv->size() != kIvSize) return errors::Error::New("jwe: initialization vector has the wrong length");
  if (tag->size() != kTagSize) return errors::Error::New("jwe: authentication tag has the wrong length");

  auto kek = DeriveKek(passphrase, salt, p2c);
  if (kek.err) return kek.err;
  auto cek = KeyWrap(*kek, *ek, false);
  if (cek.err) return cek.err;
  if (cek->size() != kCekSize) return ErrDecrypt();
  // The header part goes in as received; encoding the parsed header again could give other
  // characters and fail the tag.
  return Gcm(*cek, *iv, Bytes(parts[0]), *ct, *tag, false);
}

}  // namespace zyx::keyring::jwe
