/*
 * Builds the command that prints a shell completion script for a command tree. The command keeps a
 * weak pointer to its root, takes hold of it when run, and lets that tree generate the zsh or the
 * bash script.
 */
#include "framework/chain-app/client/completion.h"

#include <memory>
#include <ostream>

#include "libs/cli/registry.h"

namespace zyx::sdk::client {

cli::CommandPtr NewCompletionCmd(const cli::CommandPtr& root, bool hidden) {
  // Weak: the command normally sits inside the root's own tree.
  std::weak_ptr<cli::Command> weak_root = root;
  // A shared pointer in the lambda would close a cycle from root to child and back, and the tree
  // would not be freed.
  auto cmd = cli::NewCommand({
      .use = "completion",
      .short_help = "Generate Bash/Zsh completion script to STDOUT",
      .long_help = "To load completion script run\n\n. <(completion_script)\n\nTo configure your bash shell to load "
                   "completions for each session add to your bashrc\n\n# ~/.bashrc or ~/.profile\n. "
                   "<(completion_script)\n",
      .hidden = hidden,
      .args = cli::NoArgs(),
      .run = [weak_root](cli::Command& c, const cli::Args&) -> errors::Error {
        // The lock keeps the tree alive while the script is written. If the root is already gone,
        // the running command's own root is used.
        auto r = weak_root.lock();
        cli::Command& tree = r ? *r : c.Root();
        if (cli::Config().GetBool(kFlagZsh)) {
          c.OutOrStdout() << tree.GenZshCompletion();
        } else {
          c.OutOrStdout() << tree.GenBashCompletion();
        }
        return {};
      },
  });
  cmd->Flags().Bool(kFlagZsh, false, "Generate Zsh completion script");
  return cmd;
}

}  // namespace zyx::sdk::client
