/*
 * Loads a node's identity key from its JSON file, or creates and saves one. An existing file is
 * read whole, decoded with the package codec and then checked for a usable public half; otherwise
 * a new key is encoded, written and returned. Failures come back as values, without a key.
 */
#include "core/consensus/vestragraph/p2p/key.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/consensus/vestragraph/p2p/codec.h"
#include "libs/amino/json/json.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/encoding/hex.h"
#include "libs/os/os.h"

namespace zyx::vestragraph::p2p {

namespace {

errors::Result<std::string> ReadWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os::PathError("open", path, errno);
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal can interrupt read before it delivers data; that is no failure, so the read is
      // retried.
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      const int e = errno;
      ::close(fd);
      return os::PathError("read", path, e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// A key whose public half cannot be taken (absent, or an ed25519 key without
// its public bytes) is refused here rather than failing later.
errors::Error CheckUsable(const NodeKey& key) {
  if (!key.PrivKey) return errors::Error::New("no private key");
  if (const auto* ed = dynamic_cast<const crypto::ed25519::PrivKeyEd25519*>(key.PrivKey.get())) {
    // The public half starts at byte 32, after the 32 secret bytes. Other key types skip this
    // check.
    if (std::all_of(ed->bytes.begin() + 32, ed->bytes.end(), [](uint8_t b) { return b == 0; })) {
      return errors::Error::New("Expected PrivKeyEd25519 to include concatenated pubkey bytes");
    }
  }
  return {};
}

}  // namespace

p2p::ID PubKeyToID(const crypto::PubKey& pubKey) { return encoding::HexEncode(pubKey.Address().Bytes()); }

errors::Result<NodeKey> LoadOrGenNodeKey(const std::string& filePath) {
  // A file that exists but cannot be decoded ends in an error; it is not replaced, since a new key
  // would change the node's ID.
  if (os::FileExists(filePath)) return LoadNodeKey(filePath);
  return detail::genNodeKey(filePath);
}

errors::Result<NodeKey> LoadNodeKey(const std::string& filePath) {
  auto text = ReadWholeFile(filePath);
  if (text.err) return text.err;
  NodeKey key;
  errors::Error err = amino::json::UnmarshalJSON(Cdc(), text.value, &key);
  // Checked only after a successful decode, so a decoding error is kept and both kinds get the
  // same prefix below.
  if (!err) err = CheckUsable(key);
  if (err) return format::Errorf("error reading NodeKey from %v: %v", filePath, err);
  return key;
}

namespace detail {

errors::Result<NodeKey> genNodeKey(const std::string& filePath) {
  NodeKey key{std::make_shared<const crypto::ed25519::PrivKeyEd25519>(crypto::ed25519::GenPrivKey())};
  auto text = amino::json::MarshalJSON(Cdc(), key);
  if (text.err) return text.err;
  // A key that could not be saved is not handed out: the next start would not find it and would
  // generate a different identity.
  if (auto err = os::WriteFile(filePath, text.value, 0600)) return err;
  return key;
}

}  // namespace detail

}  // namespace zyx::vestragraph::p2p
