// libsecp256k1, opened by the first key, signature or recovery call rather
// than linked: most runs of the client (`version`, help, a query) never
// sign or verify, and each linked library costs every run its mapping,
// relocations and page faults. Only the sources that call it include this
// header (it brings the library's own headers).
//
//   const auto& s = libsecp256k1::LibSecp256k1();
//   s.secp256k1_ecdsa_verify(ctx, &sig, hash, &pub);
//
// A program without libsecp256k1 ends at that first call with "cannot load
// libsecp256k1.so.1: ..." on standard error and exit code 1: no key of this
// kind can be used without it, and no caller can mend it.
#pragma once

#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <string>

namespace zyx::crypto::libsecp256k1 {

// clang-format off
#define ZYX_LIBSECP256K1_FUNCTIONS(X)                                                                 \
  X(secp256k1_context_create) X(secp256k1_context_randomize) X(secp256k1_ec_seckey_verify)           \
  X(secp256k1_ec_pubkey_create) X(secp256k1_ec_pubkey_parse) X(secp256k1_ec_pubkey_serialize)        \
  X(secp256k1_ecdsa_sign) X(secp256k1_ecdsa_verify) X(secp256k1_ecdsa_signature_normalize)           \
  X(secp256k1_ecdsa_signature_parse_compact) X(secp256k1_ecdsa_signature_serialize_compact)          \
  X(secp256k1_ecdsa_signature_serialize_der) X(secp256k1_ecdsa_sign_recoverable)                     \
  X(secp256k1_ecdsa_recover) X(secp256k1_ecdsa_recoverable_signature_parse_compact)                  \
  X(secp256k1_ecdsa_recoverable_signature_serialize_compact)
// clang-format on

struct LibSecp256k1Api {
#define ZYX_LIBSECP256K1_MEMBER(name) decltype(&::name) name = nullptr;
  ZYX_LIBSECP256K1_FUNCTIONS(ZYX_LIBSECP256K1_MEMBER)
#undef ZYX_LIBSECP256K1_MEMBER
};

// Opened and bound by the first call, from any thread; never closed. Ends
// the process (the message above) where the library or one of its
// functions is missing.
const LibSecp256k1Api& LibSecp256k1();

// Why the library could not be opened, empty when every function is bound;
// opens it like LibSecp256k1() but never ends the process.
const std::string& LibSecp256k1Error();

}  // namespace zyx::crypto::libsecp256k1
