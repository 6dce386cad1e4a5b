/*
 * Answers a group command that was given no known sub-command, with either its help or an error
 * built from the first command word.
 */
#include "framework/chain-app/client/validate_cmd.h"

#include <string>

#include "libs/format/format.h"

namespace zyx::sdk::client {

errors::Error ValidateCmd(cli::Command& cmd, const cli::Args& args) {
  bool help = false;
  // Looks at the raw arguments, so help wins even next to an unknown word, as in `query foo -h`.
  for (const auto& a : args) help = help || a == "--help" || a == "-h";
  // Flag values are no command words: `query staking --node tcp://x:1`.
  const cli::Args words = cli::CommandWords(args, cmd);
  if (help || words.empty()) return cmd.Help();

  const std::string& unknown = words.front();
  std::string text = format::Sprintf("unknown command \"%s\" for \"%s\"", unknown, cmd.CalledAs());
  std::vector<std::string> suggestions = cmd.SuggestionsFor(unknown);
  if (!suggestions.empty()) {
    text += "\n\nDid you mean this?\n";
    for (const auto& s : suggestions) text += format::Sprintf("\t%v\n", s);
  }
  return errors::Error::NewWithStack(std::move(text));
}

}  // namespace zyx::sdk::client
