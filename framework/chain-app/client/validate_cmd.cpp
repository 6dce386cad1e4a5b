#include "framework/chain-app/client/validate_cmd.h"

#include <string>

#include "libs/format/format.h"

namespace zyx::sdk::client {

errors::Error ValidateCmd(cli::Command& cmd, const cli::Args& args) {
  bool help = false;
  const std::string* unknown = nullptr;
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      help = true;
    } else if (!a.empty() && a[0] != '-' && !unknown) {
      unknown = &a;
    }
  }
  if (help || !unknown) return cmd.Help();

  std::string text = format::Sprintf("unknown command \"%s\" for \"%s\"", *unknown, cmd.CalledAs());
  std::vector<std::string> suggestions = cmd.SuggestionsFor(*unknown);
  if (!suggestions.empty()) {
    text += "\n\nDid you mean this?\n";
    for (const auto& s : suggestions) text += format::Sprintf("\t%v\n", s);
  }
  return errors::Error::NewWithStack(std::move(text));
}

}  // namespace zyx::sdk::client
