#include "core/consensus/vestragraph/node/startup.h"

#include "core/abci/types/registry.h"
#include "core/consensus/vestragraph/blockchain/messages.h"
#include "core/consensus/vestragraph/consensus/messages.h"
#include "core/consensus/vestragraph/mempool/codec.h"
#include "core/consensus/vestragraph/p2p/codec.h"
#include "core/consensus/vestragraph/p2p/conn/packets.h"
#include "core/consensus/vestragraph/p2p/pex/messages.h"
#include "core/consensus/vestragraph/privval/file_pv.h"
#include "core/consensus/vestragraph/rpc/grpc/client.h"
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

namespace zyx::vestragraph::node {

void Startup() {
  // The engine's part of the client's start-up, in the same order.
  rand::RegisterRand();
  crypto::ed25519::RegisterCodec();
  crypto::sr25519::RegisterCodec();
  crypto::secp256k1::RegisterCodec();
  crypto::multisig::RegisterCodec();
  crypto::encoding::amino::RegisterCodec();
  state_db::cv_db::RegisterBackends();
  abci::types::RegisterTypes();
  rpc::grpc::RegisterTypes();
  version::RegisterVersion();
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

}  // namespace zyx::vestragraph::node
