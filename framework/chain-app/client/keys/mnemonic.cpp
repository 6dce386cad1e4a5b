
/*
 * Makes a bip39 mnemonic and prints it on standard error. The entropy comes from one of two
 * places: 256 fresh bits from the bip39 library, or a line the user types, which is
 * length-checked, confirmed and hashed. Both paths fill the same byte vector, so the mnemonic step
 * does not depend on the source.
 */
#include "framework/chain-app/client/keys/keys.h"
#include "framework/chain-app/client/keys/utils.h"
#include "libs/bip39/bip39.h"
#include "libs/crypto/sha256/sha256.h"
#include "libs/format/format.h"

namespace zyx::sdk::client::keys {

namespace {

constexpr char kFlagUserEntropy[] = "unsafe-entropy";
// The length of 256 bits in Base-64.
constexpr size_t kMinEntropyChars = 43;

errors::Error runMnemonicCmd(cli::Command& cmd, const cli::Args&) {
  auto user_entropy = cmd.Flags().GetBool(kFlagUserEntropy);
  if (user_entropy.err) return user_entropy.err;
  std::vector<uint8_t> entropy;
  if (!user_entropy.value) {
    auto e = bip39::NewEntropy(256);
    if (e.err) return e.err;
    entropy = std::move(e.value);
  } else {
    input::Reader in(cmd.InOrStdin());
    auto text = input::GetString("> WARNING: Generate at least 256-bits of entropy and enter the results here:", in);
    if (text.err) return text.err;
    // 256 bits at 6 bits a character is 42.67, hence 43. The test counts bytes typed and does not
    // judge how random they are.
    if (text.value.size() < kMinEntropyChars) {
      return format::Errorf(
          "256-bits is 43 characters in Base-64, and 100 in Base-6. You entered %v, and probably want more",
          text.value.size());
    }
    auto ok = input::GetConfirmation(format::Sprintf("> Input length: %d", text.value.size()), in);
    if (ok.err) return ok.err;
    // Declining is not a failure: the command ends without an error and without a mnemonic.
    if (!ok.value) return {};
    // Hashing folds input of whatever length into 32 bytes, the same 256 bits the other branch
    // asks for.
    const auto sum =
        zyx::crypto::sha256::Sum(std::span(reinterpret_cast<const uint8_t*>(text.value.data()), text.value.size()));
    entropy.assign(sum.begin(), sum.end());
  }
  auto mnemonic = bip39::NewMnemonic(entropy);
  if (mnemonic.err) return mnemonic.err;
  PrintErr(cmd, mnemonic.value + "\n");
  return {};
}

}  // namespace

cli::CommandPtr MnemonicKeyCommand() {
  auto cmd = cli::NewCommand({
      .use = "mnemonic",
      .short_help = "Compute the bip39 mnemonic for some input entropy",
      .long_help = "Create a bip39 mnemonic, sometimes called a seed phrase, by reading from the system entropy. To "
                   "pass your own entropy, use --unsafe-entropy",
      .args = cli::ArbitraryArgs(),
      .run = runMnemonicCmd,
  });
  cmd->Flags().Bool(
      kFlagUserEntropy, false, "Prompt the user to supply their own entropy, instead of relying on the system");
  return cmd;
}

}  // namespace zyx::sdk::client::keys
