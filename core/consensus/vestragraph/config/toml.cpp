/*
 * Turns a Config into commented TOML text and reads such text, or single settings from a lookup,
 * back into a Config. A static list in Tables() ties each key to a function that returns a
 * reference to its Config field, and rendering, parsing and overriding all walk that list and
 * branch on the kind of field with std::visit. Keys that are absent from the input leave their
 * fields as they were, so callers fill in a Config first and then layer the file and the settings
 * over it. Reading stops at the first error and keeps the fields already set. EnsureRoot prepares
 * the home directories and writes a default file only where none exists.
 */
#include "core/consensus/vestragraph/config/toml.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <toml++/toml.h>
#include <variant>
#include <vector>

#include "libs/os/os.h"
#include "libs/utf8/utf8.h"

namespace zyx::vestragraph::config {

namespace {

// ---------------------------------------------------------------- escapes

const char kHex[] = "0123456789ABCDEF";

void AppendU4(std::string& out, uint32_t r) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(r >> shift) & 0xF];
}

// The eight-digit form for runes that do not fit in 16 bits: 0xF0000 becomes \U000F0000. TOML
// wants exactly eight digits after \U, hence the leading zeros.
void AppendU8(std::string& out, uint32_t r) {
  out += "\\U";
  for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(r >> shift) & 0xF];
}

// Printable outside ASCII: everything but the C1 controls, the format
// characters, the separators other than the blank, private use and the
// non-characters. Both spellings read back alike, so a rune counted
// printable here that a Unicode table would not only keeps its own bytes.
bool IsPrintRune(char32_t r) {
  // ASCII is not tested here: a newline would count as printable. EscapeJSForTOML calls this only
  // for decoded runes whose first byte is 0x80 or more and deals with ASCII itself.
  if (r >= 0x80 && r <= 0x9F) return false;
  if (r == 0xA0 || r == 0xAD || r == 0x61C || r == 0x6DD || r == 0x70F || r == 0x1680 || r == 0x180E || r == 0x202F ||
      r == 0x205F || r == 0x3000 || r == 0xFEFF)
    return false;
  if (r >= 0x600 && r <= 0x605) return false;
  if (r >= 0x2000 && r <= 0x200F) return false;
  if (r >= 0x2028 && r <= 0x202E) return false;
  if (r >= 0x2060 && r <= 0x206F) return false;
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  // Covers the private use planes 15 and 16 in one test, along with whatever lies above them.
  if (r >= 0xF0000) return false;
  if (r >= 0xFDD0 && r <= 0xFDEF) return false;
  // The mask ignores the lowest bit and the plane number, so the last two code points of each
  // plane match: both 0x1FFFE and 0x1FFFF give 0xFFFE.
  if ((r & 0xFFFE) == 0xFFFE) return false;
  return true;
}

}  // namespace

// Returns s as a complete TOML basic string, quotes included; an empty s gives two quotes. Valid
// UTF-8 beyond ASCII keeps its bytes, while quotes, backslashes and control characters are
// escaped. Used for texts, list items and durations; paths take EscapeJSForTOML instead.
std::string QuoteTOML(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // The view starts at byte i and is never empty here, so the decoder sees the lead byte and
      // whatever follows it.
      const auto d = utf8::DecodeRune(s.substr(i));
      if (d.valid) {
        out.append(s.substr(i, d.size));
      } else {
        // This is lossy: the bad bytes are replaced by the escape for kRuneError, so such a string
        // does not read back as it was.
        AppendU4(out, utf8::kRuneError);  // TOML holds only valid UTF-8
      }
      // The step applies to invalid input too, so the loop relies on DecodeRune reporting a size
      // of at least one there. The continue skips the ++i below, which is meant for single ASCII
      // bytes.
      i += d.size;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          AppendU4(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string EscapeJSForTOML(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const auto d = utf8::DecodeRune(s.substr(i));
      if (!d.valid) {
        AppendU4(out, utf8::kRuneError);
      } else if (IsPrintRune(d.rune)) {
        out.append(s.substr(i, d.size));
      } else if (d.rune > 0xFFFF) {
        // A rune this large needs the \U form; AppendU4 would cut off its upper bits and name a
        // different character.
        AppendU8(out, d.rune);
      } else {
        AppendU4(out, d.rune);
      }
      i += d.size;
      continue;
    }
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      // A JavaScript literal writes \' here, which TOML does not know.
      case '\'': AppendU4(out, c); break;
      case '<':
      case '>':
      case '&':
      case '=': AppendU4(out, c); break;
      default:
        if (c < 0x20 || c == 0x7F) {
          AppendU4(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out;
}

namespace {

// ---------------------------------------------------------------- the keys

using TextField = std::string& (*)(Config&);
using BoolField = bool& (*)(Config&);
using IntField = int64_t& (*)(Config&);
using DurationField = time::Duration& (*)(Config&);
using ListField = std::vector<std::string>& (*)(Config&);

// Wraps the same accessor type as TextField so that the variant has a separate alternative for
// paths and std::visit can tell them apart. The difference matters only in RenderValue, which
// escapes paths with EscapeJSForTOML; reading treats both as plain texts.
struct Path {
  TextField field;
};

using Field = std::variant<TextField, Path, BoolField, IntField, DurationField, ListField>;

// One line of the file: a key with the comment lines before it, or (when
// `key` is null) a table header with its banner.
struct Entry {
  // Used as it stands for the name in the file, for the lookup in the parsed table and as the last
  // part of a setting's key. It is written without quotes, so it has to be a valid bare TOML key,
  // and it must be unique within its table.
  const char* key;
  const char* comment;  // whole lines, each ending in '\n'
  // The alternative chosen here fixes both the accepted TOML type and the way the value is
  // written.
  Field field;
};

// These macros turn an expression into a plain function pointer, which works because the lambda
// captures nothing. The expression has to name the Config as c, the lambda's parameter. The
// reference type must match the field exactly: an int field under ZYX_INT would not compile, since
// int64_t& cannot bind to it.
#define ZYX_TEXT(expr) TextField([](Config& c) -> std::string& { return expr; })
#define ZYX_PATH(expr) \
  Path { ZYX_TEXT(expr) }
#define ZYX_BOOL(expr) BoolField([](Config& c) -> bool& { return expr; })
#define ZYX_INT(expr) IntField([](Config& c) -> int64_t& { return expr; })
#define ZYX_DUR(expr) DurationField([](Config& c) -> time::Duration& { return expr; })
#define ZYX_LIST(expr) ListField([](Config& c) -> std::vector<std::string>& { return expr; })

// One section of the file. The entries are written in the order in which they are listed.
struct Table {
  // Also the prefix of the setting keys: "rpc" with "laddr" gives rpc.laddr. The prefix is what
  // keeps it apart from p2p.laddr.
  const char* name;  // "" for the top level
  const char* banner;
  std::vector<Entry> entries;
};

// The single place that says which keys exist. A new entry here is rendered, parsed and open to
// overriding without further code. The accessors follow pointers such as c.RPC and c.P2P without a
// check, so the sections of a Config must be set before it is passed to a function that walks this
// list.
const std::vector<Table>& Tables() {
  // Built on the first call and shared afterwards; initialisation of a local static is
  // thread-safe. The unnamed table must stay first: in TOML a key after a [header] belongs to that
  // header's table, so top-level keys written later would end up inside another section. An entry
  // with an empty comment sits directly below the one before it, as dial_timeout does below
  // handshake_timeout.
  static const std::vector<Table> tables = {
      {"",
       "# This is a TOML config file.\n"
       "# For more information, see https://github.com/toml-lang/toml\n"
       "\n"
       "# NOTE: Any path below can be absolute (e.g. \"/var/node/data\") or\n"
       "# relative to the home directory (e.g. \"data\"), which the --home flag\n"
       "# of the node's commands gives.\n"
       "\n"
       "##### main base config options #####\n",
       {
           {"proxy_app",
            "\n# TCP or UNIX socket address of the ABCI application,\n"
            "# or the name of an ABCI application compiled in with the node binary\n",
            ZYX_TEXT(c.ProxyApp)},
           {"moniker", "\n# A custom human readable name for this node\n", ZYX_TEXT(c.Moniker)},
           {"fast_sync",
            "\n# If this node is many blocks behind the tip of the chain, FastSync\n"
            "# allows them to catchup quickly by downloading blocks in parallel\n"
            "# and verifying their commits\n",
            ZYX_BOOL(c.FastSyncMode)},
           {"db_backend", "\n# Database backend: goleveldb\n", ZYX_TEXT(c.DBBackend)},
           {"db_dir", "\n# Database directory\n", ZYX_PATH(c.DBPath)},
           {"log_level", "\n# Output level for logging, including package level options\n", ZYX_TEXT(c.LogLevel)},
           {"log_format", "\n# Output format: 'plain' (colored text) or 'json'\n", ZYX_TEXT(c.LogFormat)},
           {"genesis_file",
            "\n##### additional base config options #####\n\n# Path to the JSON file containing the initial validator set and other meta data\n",
            ZYX_PATH(c.Genesis)},
           {"priv_validator_key_file",
            "\n# Path to the JSON file containing the private key to use as a validator in the consensus protocol\n",
            ZYX_PATH(c.PrivValidatorKey)},
           {"priv_validator_state_file", "\n# Path to the JSON file containing the last sign state of a validator\n",
            ZYX_PATH(c.PrivValidatorState)},
           {"priv_validator_laddr",
            "\n# TCP or UNIX socket address for the node to listen on for connections from an external PrivValidator process\n",
            ZYX_TEXT(c.PrivValidatorListenAddr)},
           {"node_key_file",
            "\n# Path to the JSON file containing the private key to use for node authentication in the p2p protocol\n",
            ZYX_PATH(c.NodeKey)},
           {"abci", "\n# Mechanism to connect to the ABCI application: socket | grpc\n", ZYX_TEXT(c.ABCI)},
           {"prof_laddr", "\n# TCP or UNIX socket address for the profiling server to listen on\n",
            ZYX_TEXT(c.ProfListenAddress)},
           {"filter_peers",
            "\n# If true, query the ABCI app on connecting to a new peer\n"
            "# so the app can decide if we should keep the connection or not\n",
            ZYX_BOOL(c.FilterPeers)},
       }},
      {"rpc",
       "\n\n##### advanced configuration options #####\n\n##### rpc server configuration options #####\n",
       {
           {"laddr", "\n# TCP or UNIX socket address for the RPC server to listen on\n",
            ZYX_TEXT(c.RPC->ListenAddress)},
           {"cors_allowed_origins",
            "\n# A list of origins a cross-domain request can be executed from\n"
            "# Default value '[]' disables cors support\n"
            "# Use '[\"*\"]' to allow any origin\n",
            ZYX_LIST(c.RPC->CORSAllowedOrigins)},
           {"cors_allowed_methods", "\n# A list of methods the client is allowed to use with cross-domain requests\n",
            ZYX_LIST(c.RPC->CORSAllowedMethods)},
           {"cors_allowed_headers",
            "\n# A list of non simple headers the client is allowed to use with cross-domain requests\n",
            ZYX_LIST(c.RPC->CORSAllowedHeaders)},
           {"grpc_laddr",
            "\n# TCP or UNIX socket address for the gRPC server to listen on\n"
            "# NOTE: This server only supports /broadcast_tx_commit\n",
            ZYX_TEXT(c.RPC->GRPCListenAddress)},
           {"grpc_max_open_connections",
            "\n# Maximum number of simultaneous connections.\n"
            "# Does not include RPC (HTTP&WebSocket) connections. See max_open_connections\n"
            "# 0 - unlimited.\n",
            ZYX_INT(c.RPC->GRPCMaxOpenConnections)},
           {"unsafe", "\n# Activate unsafe RPC commands like /dial_seeds and /unsafe_flush_mempool\n",
            ZYX_BOOL(c.RPC->Unsafe)},
           {"max_open_connections",
            "\n# Maximum number of simultaneous connections (including WebSocket).\n"
            "# Does not include gRPC connections. See grpc_max_open_connections\n"
            "# 0 - unlimited.\n",
            ZYX_INT(c.RPC->MaxOpenConnections)},
           {"max_subscription_clients", "\n# Maximum number of unique clientIDs that can /subscribe\n",
            ZYX_INT(c.RPC->MaxSubscriptionClients)},
           {"max_subscriptions_per_client", "\n# Maximum number of unique queries a given client can /subscribe to\n",
            ZYX_INT(c.RPC->MaxSubscriptionsPerClient)},
           {"timeout_broadcast_tx_commit",
            "\n# How long to wait for a tx to be committed during /broadcast_tx_commit.\n",
            ZYX_DUR(c.RPC->TimeoutBroadcastTxCommit)},
           {"max_body_bytes", "\n# Maximum size of request body, in bytes\n", ZYX_INT(c.RPC->MaxBodyBytes)},
           {"max_header_bytes", "\n# Maximum size of request header, in bytes\n", ZYX_INT(c.RPC->MaxHeaderBytes)},
           {"max_batch_calls", "\n# Maximum number of calls in one JSON-RPC batch (0: no limit)\n",
            ZYX_INT(c.RPC->MaxBatchCalls)},
           {"max_batch_response_bytes",
            "\n# Maximum size of the answer to one JSON-RPC batch, in bytes (0: no limit)\n",
            ZYX_INT(c.RPC->MaxBatchResponseBytes)},
           {"tls_cert_file",
            "\n# The path to a file containing certificate that is used to create the HTTPS server.\n"
            "# Might be either absolute path or path related to the config directory.\n"
            "# NOTE: both tls_cert_file and tls_key_file must be present for the node to serve HTTPS.\n",
            ZYX_TEXT(c.RPC->TLSCertFile)},
           {"tls_key_file",
            "\n# The path to a file containing matching private key that is used to create the HTTPS server.\n"
            "# Might be either absolute path or path related to the config directory.\n",
            ZYX_TEXT(c.RPC->TLSKeyFile)},
       }},
      {"p2p",
       "\n##### peer to peer configuration options #####\n",
       {
           {"laddr", "\n# Address to listen for incoming connections\n", ZYX_TEXT(c.P2P->ListenAddress)},
           {"external_address",
            "\n# Address to advertise to peers for them to dial\n"
            "# If empty, will use the same port as the laddr\n",
            ZYX_TEXT(c.P2P->ExternalAddress)},
           {"seeds", "\n# Comma separated list of seed nodes to connect to\n", ZYX_TEXT(c.P2P->Seeds)},
           {"persistent_peers", "\n# Comma separated list of nodes to keep persistent connections to\n",
            ZYX_TEXT(c.P2P->PersistentPeers)},
           {"upnp", "\n# UPNP port forwarding\n", ZYX_BOOL(c.P2P->UPNP)},
           {"addr_book_file", "\n# Path to address book\n", ZYX_PATH(c.P2P->AddrBook)},
           {"addr_book_strict",
            "\n# Set true for strict address routability rules\n"
            "# Set false for private or local networks\n",
            ZYX_BOOL(c.P2P->AddrBookStrict)},
           {"max_num_inbound_peers", "\n# Maximum number of inbound peers\n", ZYX_INT(c.P2P->MaxNumInboundPeers)},
           {"max_num_outbound_peers",
            "\n# Maximum number of outbound peers to connect to, excluding persistent peers\n",
            ZYX_INT(c.P2P->MaxNumOutboundPeers)},
           {"unconditional_peer_ids",
            "\n# List of node IDs, to which a connection will be (re)established ignoring any existing limits\n",
            ZYX_TEXT(c.P2P->UnconditionalPeerIDs)},
           {"persistent_peers_max_dial_period",
            "\n# Maximum pause when redialing a persistent peer (if zero, exponential backoff is used)\n",
            ZYX_DUR(c.P2P->PersistentPeersMaxDialPeriod)},
           {"flush_throttle_timeout", "\n# Time to wait before flushing messages out on the connection\n",
            ZYX_DUR(c.P2P->FlushThrottleTimeout)},
           {"max_packet_msg_payload_size", "\n# Maximum size of a message packet payload, in bytes\n",
            ZYX_INT(c.P2P->MaxPacketMsgPayloadSize)},
           {"send_rate", "\n# Rate at which packets can be sent, in bytes/second\n", ZYX_INT(c.P2P->SendRate)},
           {"recv_rate", "\n# Rate at which packets can be received, in bytes/second\n", ZYX_INT(c.P2P->RecvRate)},
           {"pex", "\n# Set true to enable the peer-exchange reactor\n", ZYX_BOOL(c.P2P->PexReactor)},
           {"seed_mode",
            "\n# Seed mode, in which node constantly crawls the network and looks for\n"
            "# peers. If another node asks it for addresses, it responds and disconnects.\n"
            "#\n"
            "# Does not work if the peer-exchange reactor is disabled.\n",
            ZYX_BOOL(c.P2P->SeedMode)},
           {"private_peer_ids",
            "\n# Comma separated list of peer IDs to keep private (will not be gossiped to other peers)\n",
            ZYX_TEXT(c.P2P->PrivatePeerIDs)},
           {"allow_duplicate_ip", "\n# Toggle to disable guard against peers connecting from the same ip.\n",
            ZYX_BOOL(c.P2P->AllowDuplicateIP)},
           {"handshake_timeout", "\n# Peer connection configuration.\n", ZYX_DUR(c.P2P->HandshakeTimeout)},
           {"dial_timeout", "", ZYX_DUR(c.P2P->DialTimeout)},
       }},
      {"mempool",
       "\n##### mempool configuration options #####\n",
       {
           {"recheck", "\n", ZYX_BOOL(c.Mempool->Recheck)},
           {"broadcast", "", ZYX_BOOL(c.Mempool->Broadcast)},
           {"wal_dir", "", ZYX_PATH(c.Mempool->WalPath)},
           {"size", "\n# Maximum number of transactions in the mempool\n", ZYX_INT(c.Mempool->Size)},
           {"max_txs_bytes",
            "\n# Limit the total size of all txs in the mempool.\n"
            "# This only accounts for raw transactions (e.g. given 1MB transactions and\n"
            "# max_txs_bytes=5MB, mempool will only accept 5 transactions).\n",
            ZYX_INT(c.Mempool->MaxTxsBytes)},
           {"cache_size", "\n# Size of the cache (used to filter transactions we saw earlier) in transactions\n",
            ZYX_INT(c.Mempool->CacheSize)},
           {"max_tx_bytes",
            "\n# Maximum size of a single transaction.\n"
            "# NOTE: the max size of a tx transmitted over the network is {max_tx_bytes} + {amino overhead}.\n",
            ZYX_INT(c.Mempool->MaxTxBytes)},
       }},
      {"fastsync",
       "\n##### fast sync configuration options #####\n",
       {
           {"version",
            "\n# Fast Sync version to use:\n"
            "#   1) \"v0\" (default) - the legacy fast sync implementation\n"
            "#   2) \"v1\" - refactor of v0 version for better testability\n",
            ZYX_TEXT(c.FastSync->Version)},
       }},
      {"consensus",
       "\n##### consensus configuration options #####\n",
       {
           {"create_empty_events", "\n# EmptyEvents mode and possible interval between empty events\n",
            ZYX_BOOL(c.Consensus->CreateEmptyEvents)},
           {"create_empty_events_interval", "", ZYX_DUR(c.Consensus->CreateEmptyEventsInterval)},
           {"peer_gossip_sleep_duration", "\n# Reactor sleep duration parameters\n",
            ZYX_DUR(c.Consensus->PeerGossipSleepDuration)},
       }},
      {"tx_index",
       "\n##### transactions indexer configuration options #####\n",
       {
           {"indexer",
            "\n# What indexer to use for transactions\n"
            "#\n"
            "# Options:\n"
            "#   1) \"null\"\n"
            "#   2) \"kv\" (default) - the simplest possible indexer, backed by key-value storage.\n",
            ZYX_TEXT(c.TxIndex->Indexer)},
           {"index_keys",
            "\n# Comma-separated list of event keys to index (by default the only key is \"tx.hash\")\n"
            "# Remember that Event has the following structure: type.key\n"
            "# You can also index transactions by height by adding \"tx.height\" key here.\n"
            "#\n"
            "# It's recommended to index only a subset of keys due to possible memory\n"
            "# bloat. This is, of course, depends on the indexer's DB and the volume of\n"
            "# transactions.\n",
            ZYX_TEXT(c.TxIndex->IndexKeys)},
           {"index_all_keys",
            "\n# When set to true, tells indexer to index all event keys (predefined keys:\n"
            "# \"tx.hash\", \"tx.height\" and all keys from DeliverTx responses).\n"
            "#\n"
            "# Note this may be not desirable (see the comment above). index_keys has a\n"
            "# precedence over index_all_keys (i.e. when given both, index_keys will be\n"
            "# indexed).\n",
            ZYX_BOOL(c.TxIndex->IndexAllKeys)},
       }},
      {"instrumentation",
       "\n##### instrumentation configuration options #####\n",
       {
           {"prometheus",
            "\n# When true, Prometheus metrics are served under /metrics on\n"
            "# PrometheusListenAddr.\n"
            "# Check out the documentation for the list of available metrics.\n",
            ZYX_BOOL(c.Instrumentation->Prometheus)},
           {"prometheus_listen_addr", "\n# Address to listen for Prometheus collector(s) connections\n",
            ZYX_TEXT(c.Instrumentation->PrometheusListenAddr)},
           {"max_open_connections",
            "\n# Maximum number of simultaneous connections.\n"
            "# If you want to accept a larger number than the default, make sure\n"
            "# you increase your OS limits.\n"
            "# 0 - unlimited.\n",
            ZYX_INT(c.Instrumentation->MaxOpenConnections)},
           {"namespace", "\n# Instrumentation namespace\n", ZYX_TEXT(c.Instrumentation->Namespace)},
       }},
      {"extra",
       "\n##### extra configuration options #####\n",
       {
           {"save_tx_err", "\n# Record the error message of each failed transaction in Redis\n",
            ZYX_BOOL(c.ExtraParam->SaveTxErr)},
           {"save_tx_redis", "\n# Address of the Redis server that keeps them\n",
            ZYX_TEXT(c.ExtraParam->SaveTxRedisServer)},
           {"save_tx_redis_password", "\n# Password of that Redis server\n",
            ZYX_TEXT(c.ExtraParam->SaveTxRedisPassword)},
       }},
  };
  // Returned by const reference, so the accessors and texts cannot be changed through it and the
  // walkers below copy nothing.
  return tables;
}

#undef ZYX_TEXT
#undef ZYX_PATH
#undef ZYX_BOOL
#undef ZYX_INT
#undef ZYX_DUR
#undef ZYX_LIST

// Joins several lambdas into one callable for std::visit. The using line puts their call operators
// into one overload set; without it a call would be ambiguous between the base classes. An
// alternative of Field that no lambda accepts fails to compile, so a new kind has to be handled in
// each visitor.
template <class... Ts>
struct Overload : Ts... {
  using Ts::operator()...;
};
// The deduction guide lets Overload{...} work out its base types from the lambdas; C++17 does not
// deduce them for an aggregate by itself.
template <class... Ts>
Overload(Ts...) -> Overload<Ts...>;

// Gives the text to the right of the equals sign. std::visit needs the same return type from each
// lambda, which is why the bool case builds a std::string rather than returning a literal. A
// duration is written as quoted text, which ReadValue hands to ParseDuration when the file is
// read.
std::string RenderValue(const Field& field, Config& c) {
  return std::visit(
      Overload{
          [&](TextField f) { return QuoteTOML(f(c)); },
          [&](Path p) { return "\"" + EscapeJSForTOML(p.field(c)) + "\""; },
          [&](BoolField f) { return std::string(f(c) ? "true" : "false"); },
          [&](IntField f) { return std::to_string(f(c)); },
          [&](DurationField f) { return QuoteTOML(f(c).String()); },
          [&](ListField f) {
            // Each item is followed by a comma, the last one too, which TOML allows in arrays: GET
            // and POST give ["GET", "POST", ], and an empty list gives [].
            std::string out = "[";
            for (const auto& item : f(c)) out += QuoteTOML(item) + ", ";
            return out + "]";
          },
      },
      field);
}

// Names the key with its table, so "rpc" and "laddr" give "config key rpc.laddr: expected a text".
// A top-level key has an empty table name and gets no dot.
errors::Error WrongType(const std::string& table, const char* key, const char* want) {
  const std::string name = table.empty() ? std::string(key) : table + "." + key;
  return errors::Error::New("config key " + name + ": expected " + want);
}

// Stores one parsed node in the field of e. The type is checked before the assignment, so a failed
// read leaves that field as it was. The explicit is_ checks are needed because value<T>() in
// toml++ also converts between some types; without them a boolean could pass for an integer.
errors::Error ReadValue(const toml::node& node, const std::string& table, const Entry& e, Config& c) {
  return std::visit(
      Overload{
          [&](TextField f) -> errors::Error {
            auto v = node.value<std::string>();
            if (!node.is_string() || !v) return WrongType(table, e.key, "a text");
            f(c) = *v;
            return {};
          },
          [&](Path p) -> errors::Error {
            auto v = node.value<std::string>();
            if (!node.is_string() || !v) return WrongType(table, e.key, "a text");
            p.field(c) = *v;
            return {};
          },
          [&](BoolField f) -> errors::Error {
            if (!node.is_boolean()) return WrongType(table, e.key, "true or false");
            f(c) = *node.value<bool>();
            return {};
          },
          [&](IntField f) -> errors::Error {
            if (!node.is_integer()) return WrongType(table, e.key, "an integer");
            f(c) = *node.value<int64_t>();
            return {};
          },
          [&](DurationField f) -> errors::Error {
            // A bare integer is taken as a raw count in the unit of time::Duration, with no
            // scaling. A text goes through ParseDuration and carries its own units.
            if (node.is_integer()) {
              f(c) = time::Duration(*node.value<int64_t>());
              return {};
            }
            if (!node.is_string()) return WrongType(table, e.key, "a duration");
            auto d = time::ParseDuration(*node.value<std::string>());
            // Builds the same key prefix as WrongType but keeps the parser's own reason, since
            // here the type is right and the content is not.
            if (d.err) return errors::WrapPrefix("config key " + (table.empty() ? "" : table + ".") + e.key, d.err);
            f(c) = d.value;
            return {};
          },
          [&](ListField f) -> errors::Error {
            const auto* arr = node.as_array();
            if (arr == nullptr) return WrongType(table, e.key, "a list of texts");
            // Collected apart from the field, so a wrong item halfway through leaves the old list
            // whole. On success the new list replaces the old one and is not appended to it; an
            // empty array clears it.
            std::vector<std::string> items;
            for (const auto& item : *arr) {
              if (!item.is_string()) return WrongType(table, e.key, "a list of texts");
              items.push_back(*item.value<std::string>());
            }
            f(c) = std::move(items);
            return {};
          },
      },
      e.field);
}

}  // namespace

// Writes for each table its banner, its header and then its entries, each as comment, key, " = "
// and value; max_body_bytes holding 1000 gives the line max_body_bytes = 1000. The comments bring
// their own line breaks, so no blank lines are added here.
std::string RenderConfigFile(const Config& cfg) {
  // The accessors take a Config& because the readers assign through the same ones.
  Config& c = const_cast<Config&>(cfg);  // the accessors only read here
  std::string out;
  for (const auto& table : Tables()) {
    out += table.banner;
    // The top-level table gets a banner but no header, as its keys belong to the root of the
    // document.
    if (*table.name != '\0') {
      out += "[";
      out += table.name;
      out += "]\n";
    }
    for (const auto& e : table.entries) {
      out += e.comment;
      out += e.key;
      out += " = ";
      out += RenderValue(e.field, c);
      out += '\n';
    }
  }
  return out;
}

// Replaces the whole file, so comments and unlisted keys added by hand are lost. The mode limits
// it to the owner, as the text holds values such as save_tx_redis_password.
void WriteConfigFile(const std::string& path, const Config& cfg) {
  // Rendered before the file is touched, so an exception during rendering leaves the old file in
  // place.
  const std::string text = RenderConfigFile(cfg);
  // O_CREAT's mode applies only to a new file: narrow an old one first.
  if (os::FileExists(path)) ::chmod(path.c_str(), 0600);
  os::MustWriteFile(path, text, 0600);
}

// Can be run again on an existing home directory. A directory that cannot be set up ends in a
// thrown Panic, not in a returned error.
void EnsureRoot(const std::string& root) {
  // The root comes first because the other two lie inside it. The config directory must be there
  // before the file is written below.
  for (const std::string& dir : {root, root + "/config", root + "/data"}) {
    if (auto err = os::EnsureDir(dir, 0700)) throw errors::Panic(err);
  }
  const std::string path = root + "/config/config.toml";
  // An existing file is left alone whatever it holds, so later changes to the defaults do not
  // reach it.
  if (!os::FileExists(path)) WriteConfigFile(path, DefaultConfig());
}

// Lays the text over cfg: keys found in it are assigned, missing ones keep their values, and
// unknown ones are ignored without an error. A syntax error is found before cfg is touched, but a
// wrong type may come up after earlier keys were stored, so cfg can be half updated when an error
// is returned.
errors::Error ParseConfigTOML(std::string_view text, Config& cfg) {
  // Declared outside the try block because the loop below still reads from it.
  toml::table doc;
  try {
    doc = toml::parse(text);
  } catch (const toml::parse_error& e) {
    // The position type of toml++ is turned into text through its stream operator, hence the
    // string stream.
    std::ostringstream where;
    where << e.source().begin;
    return errors::Error::New("config file: " + std::string(e.description()) + " at " + where.str());
  }
  for (const auto& table : Tables()) {
    // Top-level keys are looked up in the document itself; a named table moves t to its own node.
    const toml::table* t = &doc;
    const std::string name = table.name;
    if (!name.empty()) {
      const toml::node* n = doc.get(name);
      // A section left out altogether is fine and keeps its fields.
      if (n == nullptr) continue;
      t = n->as_table();
      // The name exists but holds something else, such as rpc = 1. Skipping it would hide the
      // mistake and quietly keep the old values.
      if (t == nullptr) return errors::Error::New("config key " + name + ": expected a table");
    }
    for (const auto& e : table.entries) {
      const toml::node* n = t->get(e.key);
      if (n == nullptr) continue;
      if (auto err = ReadValue(*n, name, e, cfg)) return err;
    }
  }
  // The test switches are not in the written file but may be set by hand.
  if (const toml::table* p2p = doc["p2p"].as_table()) {
    // These two do not go through ReadValue: a value that cannot be read as a bool is passed over
    // without an error. Since they are not in Tables(), ApplySettings does not ask for them
    // either.
    if (auto v = (*p2p)["test_dial_fail"].value<bool>()) cfg.P2P->TestDialFail = *v;
    if (auto v = (*p2p)["test_fuzz"].value<bool>()) cfg.P2P->TestFuzz = *v;
  }
  return {};
}

// Asks the lookup for each key in Tables() and stores what it returns over the current value, so
// it has to run after ReadConfigFile if the settings are to win over the file. The first value
// that fails to convert ends the walk; fields set before it keep their new values.
errors::Error ApplySettings(const SettingLookup& lookup, Config& cfg) {
  for (const auto& table : Tables()) {
    // Gives full keys such as p2p.laddr, while top-level ones stay bare, as in moniker. Names like
    // max_open_connections occur in two tables, so the bare name would not be enough.
    const std::string prefix = *table.name == '\0' ? std::string() : std::string(table.name) + ".";
    for (const auto& e : table.entries) {
      const std::string key = prefix + e.key;
      const std::optional<cli::Setting> s = lookup(key);
      // No setting for this key: the field keeps its value from the file or the defaults. This
      // differs from a setting that is present but empty, which is still applied.
      if (!s) continue;
      // Holds key by reference, so it may be used only within this turn of the loop.
      auto bad = [&](const errors::Error& why) { return errors::WrapPrefix("config key " + key, why); };
      errors::Error err = std::visit(
          Overload{
              [&](TextField f) -> errors::Error {
                f(cfg) = s->AsString();
                return {};
              },
              [&](Path p) -> errors::Error {
                p.field(cfg) = s->AsString();
                return {};
              },
              [&](BoolField f) -> errors::Error {
                auto v = s->AsBool();
                if (v.err) return bad(v.err);
                f(cfg) = v.value;
                return {};
              },
              [&](IntField f) -> errors::Error {
                auto v = s->AsInt64();
                if (v.err) return bad(v.err);
                f(cfg) = v.value;
                return {};
              },
              [&](DurationField f) -> errors::Error {
                auto v = s->AsDuration();
                if (v.err) return bad(v.err);
                // Carries the bare tick count over without converting it, so both duration types
                // have to count in the same unit.
                f(cfg) = time::Duration(v.value.count());
                return {};
              },
              [&](ListField f) -> errors::Error {
                // Replaces the list as a whole; items from the file are not merged with those of
                // the setting.
                f(cfg) = s->AsStringSlice();
                return {};
              },
          },
          e.field);
      if (err) return err;
    }
  }
  return {};
}

// Returns either the error from opening the file or the one from ParseConfigTOML; cfg is untouched
// if the file cannot be opened.
errors::Error ReadConfigFile(const std::string& path, Config& cfg) {
  // Binary mode hands the parser the bytes as they are, with no translation of line ends.
  std::ifstream in(path, std::ios::binary);
  // errno is read straight after the failed open, before another call can overwrite it.
  if (!in) return os::PathError("open", path, errno);
  std::ostringstream buf;
  // For an empty file this sets the fail bit on buf, as nothing was inserted, but str() still
  // returns an empty text. That parses as an empty document and leaves cfg unchanged.
  buf << in.rdbuf();
  return ParseConfigTOML(buf.str(), cfg);
}

}  // namespace zyx::vestragraph::config
