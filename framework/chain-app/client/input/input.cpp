/*
 * Answers prompts from one of two sources, chosen by whether descriptor 0 is a terminal. Hidden
 * entries on a terminal go straight to ReadHiddenLine and bypass the Reader; the other answers go
 * through ReadLine and then TrimSpace, so padding is dropped from them but kept in hidden entries.
 * Text for the user goes out through WriteAll on standard error. Failures travel as the err half
 * of a Result, with an empty or false value except for a too-short password.
 */
#include "framework/chain-app/client/input/input.h"

#include <iostream>
#include <unistd.h>

#include "framework/chain-app/client/input/terminal.h"
#include "libs/format/format.h"
#include "libs/strings/strings.h"

namespace zyx::sdk::client::input {

namespace {

errors::Result<std::string> ReadTrimmedLine(Reader& in) {
  auto line = in.ReadLine();
  if (line.err) return {std::string(), line.err};
  return TrimSpace(line.value);
}

}  // namespace

errors::Result<std::string> Reader::ReadLine() {
  std::string line;
  // getline succeeds on an unterminated last line but sets eofbit, so that case is told apart
  // below: "a\nb" gives "a", then ErrEOF.
  if (!std::getline(*in_, line)) {
    if (in_->bad()) return {std::string(), errors::Error::New("read error on input")};
    return {std::string(), errors::ErrEOF()};
  }
  // Text after the last line feed is no answer.
  if (in_->eof()) return {std::string(), errors::ErrEOF()};
  return line;
}

Reader& Stdin() {
  static Reader shared(std::cin);
  return shared;
}

bool StdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

std::string TrimSpace(std::string_view s) { return std::string(strings::TrimSpace(s)); }

errors::Result<std::string> GetPassword(std::string_view prompt, Reader& in) {
  errors::Result<std::string> entry;
  if (StdinIsTerminal()) {
    entry = ReadHiddenLine(STDIN_FILENO, STDERR_FILENO, prompt);
    // With echo off the user's Enter does not move the cursor, so the line break is written here,
    // after a failed read too.
    WriteAll(STDERR_FILENO, "\n");
  } else {
    entry = ReadTrimmedLine(in);
  }
  if (entry.err) return {std::string(), entry.err};
  if (entry.value.size() < kMinPassLength) {
    // The rejected text goes back with the error, so callers must test err before using value.
    // Seven bytes fail, eight pass.
    return {std::move(entry.value), format::Errorf("password must be at least %d characters", kMinPassLength)};
  }
  return entry;
}

errors::Result<std::string> GetCheckPassword(std::string_view prompt, std::string_view repeat_prompt, Reader& in) {
  // A pipe is read once: a second read would take the line meant for the next prompt.
  if (!StdinIsTerminal()) return GetPassword(prompt, in);
  auto first = GetPassword(prompt, in);
  if (first.err) return {std::string(), first.err};
  auto second = GetPassword(repeat_prompt, in);
  if (second.err) return {std::string(), second.err};
  if (first.value != second.value) return {std::string(), errors::Error::New("passphrases don't match")};
  return first;
}

errors::Result<std::string> GetHiddenString(std::string_view prompt, Reader& in) {
  if (!StdinIsTerminal()) return ReadTrimmedLine(in);
  auto entry = ReadHiddenLine(STDIN_FILENO, STDERR_FILENO, prompt);
  WriteAll(STDERR_FILENO, "\n");
  if (entry.err) return {std::string(), entry.err};
  return entry;
}

errors::Result<bool> GetConfirmation(std::string_view prompt, Reader& in) {
  // Asked whether or not a terminal answers: an answer piped in must not
  // confirm a question nobody saw.
  WriteAll(STDERR_FILENO, format::Sprintf("%s [y/N]: ", prompt));
  auto answer = ReadTrimmedLine(in);
  if (answer.err.Is(errors::ErrEOF())) {
    WriteAll(STDERR_FILENO, "\n");
    return {
        false, errors::Wrap(answer.err, format::Sprintf("%s: a confirmation is needed, but the input ended", prompt))};
  }
  if (answer.err) return {false, answer.err};
  if (answer.value.empty()) return false;
  char first = answer.value[0];
  return first == 'y' || first == 'Y';
}

errors::Result<std::string> GetString(std::string_view prompt, Reader& in) {
  if (StdinIsTerminal() && !prompt.empty()) PrintPrefixed(prompt);
  return ReadTrimmedLine(in);
}

void PrintPrefixed(std::string_view msg) {
  std::string line = "> ";
  line += msg;
  line += '\n';
  WriteAll(STDERR_FILENO, line);
}

}  // namespace zyx::sdk::client::input
