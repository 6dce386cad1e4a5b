// Terminal input for interactive commands: hidden password entry, the
// yes/no confirmation, free text and the "> " notice.
//
// Lines come through a Reader over the command's input. Hand the same
// Reader to every prompt of a command: what it has read ahead stays in it.
//
//   input::Reader in(cmd.InOrStdin());
//   auto pass = input::GetCheckPassword("Enter a passphrase:", "Repeat the passphrase:", in);
//   auto ok = input::GetConfirmation("confirm transaction before signing and broadcasting", in);
//
// Whether standard input is a terminal decides the behaviour: on a terminal
// a password or passphrase is read directly from it with echo off (the
// prompt and a line break go to standard error) and GetString's prompt goes
// to standard error; from a pipe or file nothing of that is written and
// every answer is a trimmed line of the Reader. The confirmation question
// goes to standard error in both cases.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>

#include "libs/errors/errors.h"

namespace zyx::sdk::client::input {

// In bytes.
inline constexpr size_t kMinPassLength = 8;

// Reads whole lines from a stream. The stream keeps the read-ahead, so
// every Reader over one stream shares it.
class Reader {
 public:
  explicit Reader(std::istream& in) : in_(&in) {}

  // The next line with its line feed removed (nothing else trimmed).
  // Input that ends before a line feed gives errors::ErrEOF() and the
  // partial line is dropped; a failing stream gives a read error.
  errors::Result<std::string> ReadLine();

 private:
  std::istream* in_;
};

// The process-wide reader over standard input.
Reader& Stdin();

// Standard input is a terminal.
bool StdinIsTerminal();

// Blanks as the text functions see them: ASCII white space and the Unicode
// space characters, cut from both ends.
std::string TrimSpace(std::string_view s);

// On a terminal: hidden entry (the line as typed, without its line feed and
// one trailing carriage return, not trimmed). Otherwise a trimmed line of
// `in`. An entry shorter than kMinPassLength comes back with the error
// "password must be at least 8 characters"; a failed read gives "" and the
// read's error.
errors::Result<std::string> GetPassword(std::string_view prompt, Reader& in);

// Not on a terminal: exactly GetPassword(prompt). On a terminal: two hidden
// entries, "" and the error when either fails (the repeat prompt is not
// shown after a failed first entry), "" and "passphrases don't match" when
// they differ.
errors::Result<std::string> GetCheckPassword(std::string_view prompt, std::string_view repeat_prompt, Reader& in);

// A secret without a length rule (a BIP-39 passphrase may be empty): on a
// terminal hidden entry as GetPassword's, otherwise a trimmed line of `in`.
errors::Result<std::string> GetHiddenString(std::string_view prompt, Reader& in);

// Writes "<prompt> [y/N]: " to standard error, terminal or not, and reads a
// line: true when its lower-cased, trimmed text starts with "y"; an empty
// answer and every other answer are false. Input that ends first is the
// error "<prompt>: a confirmation is needed, but the input ended" (it Is
// errors::ErrEOF()).
errors::Result<bool> GetConfirmation(std::string_view prompt, Reader& in);

// On a terminal and with a non-empty prompt, PrintPrefixed(prompt). Then a
// trimmed line ("" and the error when the read fails).
errors::Result<std::string> GetString(std::string_view prompt, Reader& in);

// "> <msg>\n" to standard error in one write.
void PrintPrefixed(std::string_view msg);

}  // namespace zyx::sdk::client::input
