// The node's identity key and its file.
//
//   auto key = p2p::LoadOrGenNodeKey(config.NodeKeyFile());   // creates it (mode 0600) on first start
//   if (key.err) return key.err;
//   p2p::ID id = key->ID();                                   // 40 lower-case hex characters
//
// The file is the compact amino JSON of the record:
// {"priv_key":{"type":"zyx/PrivKeyEd25519","value":"<base64 of 64 bytes>"}}.
#pragma once

#include <string>

#include "core/consensus/vestragraph/p2p/netaddress.h"
#include "libs/crypto/crypto.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"

namespace zyx::vestragraph::p2p {

// Lower-case hexadecimal of the key's address.
p2p::ID PubKeyToID(const crypto::PubKey& pubKey);

struct NodeKey {
  crypto::PrivKeyPtr PrivKey;

  p2p::ID ID() const { return PubKeyToID(*PubKey()); }
  crypto::PubKeyPtr PubKey() const { return PrivKey->PubKey(); }

  ZYX_RECORD(NodeKey, "p2p.NodeKey", ZYX_F(PrivKey, "priv_key"));
};

// LoadNodeKey when a file is at the path, else a new key saved there.
errors::Result<NodeKey> LoadOrGenNodeKey(const std::string& filePath);
// The read error as it is, or "error reading NodeKey from <path>: <why>"
// for a file that is not a node key.
errors::Result<NodeKey> LoadNodeKey(const std::string& filePath);
namespace detail {
// A new ed25519 key written to the path with mode 0600; on failure the
// error and no key (LoadOrGenNodeKey's second half).
errors::Result<NodeKey> genNodeKey(const std::string& filePath);
}  // namespace detail

}  // namespace zyx::vestragraph::p2p
