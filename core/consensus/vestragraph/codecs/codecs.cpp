#include "core/consensus/vestragraph/codecs/codecs.h"

#include "core/abci/types/registry.h"
#include "core/consensus/vestragraph/blockchain/messages.h"
#include "core/consensus/vestragraph/consensus/messages.h"
#include "core/consensus/vestragraph/mempool/codec.h"
#include "core/consensus/vestragraph/p2p/codec.h"
#include "core/consensus/vestragraph/p2p/conn/packets.h"
#include "core/consensus/vestragraph/p2p/pex/messages.h"
#include "core/consensus/vestragraph/privval/file_pv.h"
#include "core/consensus/vestragraph/rpc/grpc/types.h"
#include "core/consensus/vestragraph/state/state.h"
#include "core/consensus/vestragraph/store/block_store.h"
#include "core/consensus/vestragraph/types/codec.h"
#include "core/consensus/vestragraph/version/version.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/crypto/multisig/multisig.h"
#include "libs/crypto/secp256k1/secp256k1.h"
#include "libs/crypto/sr25519/keys.h"
#include "libs/rand/random.h"
#include "libs/state-db/cv-db/registry.h"

namespace zyx::vestragraph::codecs {

void RegisterKeys(PackageCodecs codecs) {
  rand::RegisterRand();
  if (codecs == PackageCodecs::kBuildNow) {
    crypto::ed25519::RegisterCodec();
    crypto::sr25519::RegisterCodec();
    crypto::secp256k1::RegisterCodec();
  }
  // The threshold keys' codec and the key codec take other packages' key
  // types later in the start-up: made now in either case.
  crypto::multisig::RegisterCodec();
  crypto::encoding::amino::RegisterCodec();
}

void RegisterEngine(PackageCodecs codecs) {
  state_db::cv_db::RegisterBackends();
  // The application-interface schema, then the broadcast schema that
  // imports it.
  abci::types::RegisterTypes();
  rpc::grpc::RegisterTypes();
  // The engine: its release history before anything reads the release, the
  // engine codec (with the event queries and the key-type table), the
  // peer-to-peer codec, the peer links' codec (key types and packets), the
  // peer exchange's messages, the mempool reactor's, then the chain state's
  // and the block store's codecs (key types), the consensus gossip codec
  // (messages, then key types), the fast-sync messages and the private
  // validator files' codec (key types).
  version::RegisterVersion();
  if (codecs == PackageCodecs::kOnFirstUse) return;
  types::RegisterTypes();
  p2p::RegisterCodec();
  p2p::conn::RegisterCodec();
  p2p::pex::RegisterCodec();
  mempool::RegisterCodec();
  state::RegisterCodec();
  store::RegisterCodec();
  consensus::RegisterCodec();
  blockchain::RegisterCodec();
  privval::RegisterCodec();
}

}  // namespace zyx::vestragraph::codecs
