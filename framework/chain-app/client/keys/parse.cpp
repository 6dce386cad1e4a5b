/*
 * Converts a key string between bech32 and hexadecimal, working out the direction from the input
 * itself. The trimmed argument is tried as bech32 first and as hexadecimal second; whichever
 * decodes first decides the record that is printed. Input that fits neither gives an error, with a
 * hint beforehand if a leading 0x was the obstacle.
 */
#include <sstream>

#include "framework/chain-app/client/keys/keys.h"
#include "framework/chain-app/client/keys/utils.h"
#include "framework/chain-app/types/config.h"
#include "framework/chain-app/types/yaml_record.h"
#include "libs/bech32/bech32.h"
#include "libs/cli/registry.h"
#include "libs/encoding/hex.h"
#include "libs/format/format.h"

namespace zyx::sdk::client::keys {

namespace {

struct hexOutput {
  std::string Human;
  std::string Bytes;
  std::string String() const { return format::Sprintf("Human readable part: %v\nBytes (hex): %s", Human, Bytes); }
  ZYX_RECORD(hexOutput, "keys.hexOutput", ZYX_F(Human, "human"), ZYX_F(Bytes, "bytes"));
};

struct bech32Output {
  std::vector<std::string> Formats;
  ZYX_RECORD(bech32Output, "keys.bech32Output", ZYX_F(Formats, "formats"));
};

// The order here is the order of the printed formats. The prefixes are read from the config on
// every call, so they follow what the application has configured.
std::vector<std::string> bech32Prefixes() {
  const auto& c = types::GetConfig();
  return {c.GetBech32AccountAddrPrefix(),  c.GetBech32AccountPubPrefix(),    c.GetBech32ValidatorAddrPrefix(),
          c.GetBech32ValidatorPubPrefix(), c.GetBech32ConsensusAddrPrefix(), c.GetBech32ConsensusPubPrefix()};
}

// Works for both record types above, as each carries the field list the encoders need. An output
// setting other than text or json leaves the text empty, and a bare newline is written.
template <class R>
void displayParseKeyInfo(cli::Command& cmd, const R& rec) {
  std::string output = cli::Config().GetString("output");
  std::string text;
  if (output == "text") {
    text = errors::Must(types::MarshalRecordYAML(rec));
  } else if (output == "json") {
    auto js = MarshalKeysJSON(rec);
    if (js.err) throw errors::Panic(js.err);
    text = js.value;
  }
  cmd.OutOrStdout() << text << "\n";
  cmd.OutOrStdout().flush();
}

errors::Error parseKey(cli::Command& cmd, const cli::Args& args) {
  std::string addr = input::TrimSpace(args.at(0));
  if (addr.empty()) return errors::Error::New("couldn't parse empty input");
  if (auto dec = bech32::DecodeAndConvert(addr); !dec.err) {
    displayParseKeyInfo(cmd, hexOutput{dec.value.hrp, encoding::HexEncodeUpper(dec.value.data)});
    return {};
  }
  // The decoded bytes are not checked for length or kind, so the same data is written under all
  // six prefixes and the reader picks the one that applies. An encoding failure here is treated as
  // a broken invariant, not as bad input.
  if (auto bz = encoding::HexDecode(addr); !bz.err) {
    bech32Output out;
    for (const auto& prefix : bech32Prefixes()) {
      auto text = bech32::ConvertAndEncode(prefix, bz.value);
      if (text.err) throw errors::Panic(text.err);
      out.Formats.push_back(text.value);
    }
    displayParseKeyInfo(cmd, out);
    return {};
  }
  // Addresses are shown with "0x"; parse takes the digits alone. The error
  // stays as it is, standard error says what to type.
  if (addr.size() > 2 && (addr.starts_with("0x") || addr.starts_with("0X")) &&
      !encoding::HexDecode(addr.substr(2)).err) {
    cmd.ErrOrStderr() << "hexadecimal data goes without the leading 0x: keys parse " << addr.substr(2) << "\n";
  }
  return errors::Error::New("couldn't find valid bech32 nor hex data");
}

}  // namespace

cli::CommandPtr ParseKeyStringCommand() {
  auto cmd = cli::NewCommand({
      .use = "parse <hex-or-bech32-address>",
      .short_help = "Parse address from hex to bech32 and vice versa",
      .long_help = "Convert and print to stdout key addresses and fingerprints from\n"
                   "hexadecimal into bech32 halden prefixed format and vice versa.\n",
      .args = cli::ExactArgs(1),
      .run = parseKey,
  });
  cmd->Flags().Bool(kFlagIndent, false, "Indent JSON output");
  return cmd;
}

}  // namespace zyx::sdk::client::keys
