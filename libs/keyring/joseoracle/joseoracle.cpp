/*
 * Builds and opens five-part compact tokens with direct OpenSSL calls. In both directions the
 * passphrase and the header's p2s and p2c give a key-encryption key, which wraps or unwraps the
 * content key, which in turn drives AES-256-GCM over the text. The encoded header goes into GCM as
 * additional data, so changing one character of it makes decryption fail. The functions share no
 * state; each cipher context lives within one call.
 */
#include "libs/keyring/joseoracle/joseoracle.h"

#include <openssl/evp.h>

#include <cstdint>

namespace zyx::keyring::testing {

// Each three bytes become four characters, and a remainder of one or two bytes becomes two or
// three characters without padding. The single byte 0xFF gives v = 0xFF0000, whose top two 6-bit
// groups are 63 and 48, so the text is "_w".
std::string B64UrlEncode(const std::vector<uint8_t>& in) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap round for inputs shorter than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += abc[(v >> s) & 63];
  }
  if (in.size() - i == 1) {
    uint32_t v = in[i] << 16;
    out += abc[(v >> 18) & 63], out += abc[(v >> 12) & 63];
  } else if (in.size() - i == 2) {
    uint32_t v = (in[i] << 16) | (in[i + 1] << 8);
    out += abc[(v >> 18) & 63], out += abc[(v >> 12) & 63], out += abc[(v >> 6) & 63];
  }
  return out;
}

// Gathers 6 bits a character and emits a byte whenever 8 are there. For "_w" the accumulator is 63
// * 64 + 48 = 4080 with 12 bits; shifted right by 4 it gives 255, and the last 4 bits are dropped.
// A padding "=" is refused like any other foreign character.
std::optional<std::vector<uint8_t>> B64UrlDecode(const std::string& in) {
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '-') v = 62;
    else if (c == '_') v = 63;
    else return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Bits already emitted stay in acc above the wanted byte; the cast cuts them off, and being
      // unsigned acc may overflow on long input without harm.
      out.push_back(static_cast<uint8_t>(acc >> bits));
    }
  }
  return out;
}

namespace {

// The PBKDF2 salt is the algorithm name, a zero byte and then p2s, which ties the derived key to
// this algorithm. The 16 bytes are an AES-128 key.
std::vector<uint8_t> Kek(const std::string& pass, const std::vector<uint8_t>& p2s, int p2c) {
  std::string alg = "PBES2-HS256+A128KW";
  std::vector<uint8_t> salt(alg.begin(), alg.end());
  salt.push_back(0);
  salt.insert(salt.end(), p2s.begin(), p2s.end());
  std::vector<uint8_t> kek(16);
  PKCS5_PBKDF2_HMAC(pass.data(), static_cast<int>(pass.size()), salt.data(), static_cast<int>(salt.size()), p2c,
                    EVP_sha256(), 16, kek.data());
  return kek;
}

// Key wrap adds an 8-byte check value: 32 bytes in give 40 out, and unwrapping reverses that. A
// wrong kek fails the check and gives nullopt.
std::optional<std::vector<uint8_t>> Wrap(const std::vector<uint8_t>& kek, const std::vector<uint8_t>& in, bool enc) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // OpenSSL refuses wrap ciphers through the EVP interface unless this flag is set before the init
  // call.
  EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  std::vector<uint8_t> out(in.size() + 16);
  int n = 0, m = 0;
  bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_wrap(), nullptr, kek.data(), nullptr, enc) == 1 &&
            EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, out.data() + n, &m) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  out.resize(n + m);
  return out;
}

}  // namespace

std::optional<Decoded> OracleDecrypt(const std::string& token, const std::string& pass) {
  std::vector<std::string> parts;
  size_t start = 0, dot;
  while ((dot = token.find('.', start)) != std::string::npos)
    parts.push_back(token.substr(start, dot - start)), start = dot + 1;
  // The text after the last dot is a part too, even when empty, so five parts means exactly four
  // dots.
  parts.push_back(token.substr(start));
  if (parts.size() != 5) return std::nullopt;
  auto h = B64UrlDecode(parts[0]);
  if (!h) return std::nullopt;
  Decoded d;
  d.header = testsupport::Json::parse(std::string(h->begin(), h->end()));
  if (d.header["alg"] != "PBES2-HS256+A128KW" || d.header["enc"] != "A256GCM") return std::nullopt;
  auto p2s = B64UrlDecode(d.header["p2s"].get<std::string>());
  auto ek = B64UrlDecode(parts[1]);
  auto iv = B64UrlDecode(parts[2]);
  auto ct = B64UrlDecode(parts[3]);
  auto tag = B64UrlDecode(parts[4]);
  if (!p2s || !ek || !iv || !ct || !tag || tag->size() != 16) return std::nullopt;
  auto cek = Wrap(Kek(pass, *p2s, d.header["p2c"].get<int>()), *ek, false);
  if (!cek || cek->size() != 32) return std::nullopt;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::vector<uint8_t> out(ct->size() + 16);
  int n = 0, m = 0;
  // The order matters: the cipher is chosen first, then the IV length, and only then are key and
  // IV given. The update with a null output feeds the additional data, which is the header part as
  // received, not a re-encoding. The tag has to be in place before the final call, which checks
  // it.
  bool ok =
      EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv->size()), nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx, nullptr, nullptr, cek->data(), iv->data()) == 1 &&
      EVP_DecryptUpdate(ctx, nullptr, &n, reinterpret_cast<const uint8_t*>(parts[0].data()),
                        static_cast<int>(parts[0].size())) == 1 &&
      EVP_DecryptUpdate(ctx, out.data(), &n, ct->data(), static_cast<int>(ct->size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag->data()) == 1 &&
      EVP_DecryptFinal_ex(ctx, out.data() + n, &m) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  d.plaintext.assign(out.begin(), out.begin() + n + m);
  return d;
}

// The header text goes into the token byte for byte and is parsed only for p2s and p2c, so a test
// may give any member order or spacing. Both members must be present and well formed, since the
// decoded values are used without a check.
std::string OracleEncrypt(const std::string& header_json, const std::string& plaintext, const std::string& pass) {
  auto header = testsupport::Json::parse(header_json);
  auto p2s = *B64UrlDecode(header["p2s"].get<std::string>());
  // Constant key and IV make the token depend on the arguments alone, so equal arguments give
  // equal tokens.
  std::vector<uint8_t> cek(32, 0x42), iv(12, 0x24);
  auto ek = *Wrap(Kek(pass, p2s, header["p2c"].get<int>()), cek, true);
  std::string h64 = B64UrlEncode(std::vector<uint8_t>(header_json.begin(), header_json.end()));
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::vector<uint8_t> out(plaintext.size() + 16), tag(16);
  int n = 0, m = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
  EVP_EncryptInit_ex(ctx, nullptr, nullptr, cek.data(), iv.data());
  EVP_EncryptUpdate(ctx, nullptr, &n, reinterpret_cast<const uint8_t*>(h64.data()), static_cast<int>(h64.size()));
  EVP_EncryptUpdate(
      ctx, out.data(), &n, reinterpret_cast<const uint8_t*>(plaintext.data()), static_cast<int>(plaintext.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
  // GCM has a tag to hand out only once the final call has run.
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
  EVP_CIPHER_CTX_free(ctx);
  out.resize(n + m);
  return h64 + "." + B64UrlEncode(ek) + "." + B64UrlEncode(iv) + "." + B64UrlEncode(out) + "." + B64UrlEncode(tag);
}

}  // namespace zyx::keyring::testing
