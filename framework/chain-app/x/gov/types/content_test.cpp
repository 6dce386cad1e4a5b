/*
 * Checks the content limits, the text proposal's printed forms, the type registry and the error
 * table, mostly by comparing exact texts. Validation runs over a table of cases, and failing cases
 * are also checked for the error's identity and code. The type set and the error registrations are
 * process-wide, so what one test adds is still there for the next.
 */
#include "framework/chain-app/x/gov/types/content.h"

#include <gtest/gtest.h>

#include "framework/chain-app/x/gov/types/codec.h"
#include "framework/chain-app/x/gov/types/errors.h"
// After the amount headers (see content.cpp).
#include "framework/chain-app/types/errors/errors.h"

namespace zyx::sdk::gov::types {
namespace {

TEST(ContentTest, ValidateAbstractLimits) {
  RegisterModule();
  const std::string t140(140, 't'), d5000(5000, 'd');
  struct Case {
    std::string name, title, description, want;  // want "" passes
  };
  // Both sides of each limit are covered: 140 and 5000 bytes pass, 141 and 5001 fail. With both
  // fields empty the title error is expected, since the title is checked first.
  const std::vector<Case> cases = {
      {"limits exactly", t140, d5000, ""},
      {"single-space description", "t", " ", ""},
      {"title of 141 bytes", t140 + "t", "d",
       "invalid proposal content: proposal title is longer than max length of 140"},
      {"spaces-only title", "   \t", "d", "invalid proposal content: proposal title cannot be blank"},
      {"empty title", "", "", "invalid proposal content: proposal title cannot be blank"},
      {"empty description", "t", "", "invalid proposal content: proposal description cannot be blank"},
      {"description of 5001 bytes", "t", d5000 + "d",
       "invalid proposal content: proposal description is longer than max length of 5000"},
  };
  for (const Case& c : cases) {
    auto err = TextProposal(c.title, c.description).ValidateBasic();
    if (c.want.empty()) {
      EXPECT_FALSE(err) << c.name << ": " << err.Text();
      continue;
    }
    EXPECT_EQ(err.Text(), c.want) << c.name;
    // Wrapping adds text but keeps the identity: Is finds the root error, and ABCIInfo still
    // reports its codespace and code 4.
    EXPECT_TRUE(err.Is(ErrInvalidProposalContent())) << c.name;
    auto info = sdk::types::errors::ABCIInfo(err);
    EXPECT_EQ(info.codespace, "gov");
    EXPECT_EQ(info.code, 4u);
  }
  // The limit counts bytes: 70 two-byte letters pass, 71 do not.
  std::string e70;
  // Each letter is the two bytes c3 a9, so 70 of them make 140 bytes and 71 make 142.
  for (int i = 0; i < 70; ++i) e70 += "\xc3\xa9";
  EXPECT_FALSE(ValidateAbstract(TextProposal(e70, "d")));
  EXPECT_TRUE(ValidateAbstract(TextProposal(e70 + "\xc3\xa9", "d")));
}

TEST(ContentTest, TextProposalAndTypeRegistry) {
  auto p = NewTextProposal("My title", "Some words");
  EXPECT_EQ(p->String(), "Text Proposal:\n  Title:       My title\n  Description: Some words\n");
  EXPECT_EQ(p->ProposalRoute(), "gov");
  EXPECT_EQ(p->ProposalType(), "Text");
  EXPECT_EQ(p->MarshalYAML(), "title: My title\ndescription: Some words\n");

  EXPECT_TRUE(IsValidProposalType("Text"));
  // Types are compared byte for byte, so case matters.
  EXPECT_FALSE(IsValidProposalType("text"));
  try {
    RegisterProposalType("Text");
    ADD_FAILURE();
  } catch (const errors::Panic& e) {
    EXPECT_EQ(std::string(e.what()), "already registered proposal type: Text");
  }
  // Registering a type twice panics and the set lasts as long as the process, so this guard lets
  // the test be repeated within one process.
  if (!IsValidProposalType("ContentTestKind")) RegisterProposalType("ContentTestKind");
  EXPECT_TRUE(IsValidProposalType("ContentTestKind"));
}

TEST(ContentTest, ErrorTable) {
  const std::vector<std::pair<errors::Error, std::string>> table = {
      {ErrUnknownProposal(), "unknown proposal"},
      {ErrInactiveProposal(), "inactive proposal"},
      {ErrAlreadyActiveProposal(), "proposal already active"},
      {ErrInvalidProposalContent(), "invalid proposal content"},
      {ErrInvalidProposalType(), "invalid proposal type"},
      {ErrInvalidVote(), "invalid vote option"},
      {ErrInvalidGenesis(), "invalid genesis state"},
      {ErrNoProposalHandlerExists(), "no handler exists for proposal type"},
  };
  // Codes start at 1, so the entry at index 0 must carry code 1 and the one at index 7 code 8.
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].first.Text(), table[i].second);
    auto info = sdk::types::errors::ABCIInfo(table[i].first);
    EXPECT_EQ(info.codespace, "gov");
    EXPECT_EQ(info.code, i + 1);
  }
}

}  // namespace
}  // namespace zyx::sdk::gov::types
