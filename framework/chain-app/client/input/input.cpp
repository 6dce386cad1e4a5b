#include "framework/chain-app/client/input/input.h"

#include <iostream>
#include <unistd.h>

#include "framework/chain-app/client/input/terminal.h"
#include "libs/format/format.h"

namespace zyx::sdk::client::input {

namespace {

// Byte length of the white-space character starting at s[i], or 0.
size_t SpaceAt(std::string_view s, size_t i) {
  auto at = [&](size_t k) -> unsigned { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0x100; };
  unsigned b = at(0);
  if (b == ' ' || (b >= '\t' && b <= '\r')) return 1;
  if (b == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;  // U+0085, U+00A0
  if (b == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;     // U+1680
  if (b == 0xE2 && at(1) == 0x80) {
    unsigned c = at(2);
    if ((c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF) return 3;  // U+2000..200A, 2028, 2029, 202F
  }
  if (b == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
  if (b == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  return 0;
}

errors::Result<std::string> ReadTrimmedLine(Reader& in) {
  auto line = in.ReadLine();
  if (line.err) return {std::string(), line.err};
  return TrimSpace(line.value);
}

}  // namespace

errors::Result<std::string> Reader::ReadLine() {
  std::string line;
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

std::string TrimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t n = SpaceAt(s, begin);
    if (n == 0) break;
    begin += n;
  }
  size_t end = begin;
  for (size_t i = begin; i < s.size();) {
    size_t n = SpaceAt(s, i);
    if (n == 0) {
      end = ++i;
    } else {
      i += n;
    }
  }
  return std::string(s.substr(begin, end - begin));
}

errors::Result<std::string> GetPassword(std::string_view prompt, Reader& in) {
  errors::Result<std::string> entry;
  if (StdinIsTerminal()) {
    entry = ReadHiddenLine(STDIN_FILENO, STDERR_FILENO, prompt);
    WriteAll(STDERR_FILENO, "\n");
  } else {
    entry = ReadTrimmedLine(in);
  }
  if (entry.err) return {std::string(), entry.err};
  if (entry.value.size() < kMinPassLength) {
    return {std::move(entry.value), format::Errorf("password must be at least %d characters", kMinPassLength)};
  }
  return entry;
}

errors::Result<std::string> GetCheckPassword(std::string_view prompt, std::string_view repeat_prompt, Reader& in) {
  if (!StdinIsTerminal()) return GetPassword(prompt, in);
  auto first = GetPassword(prompt, in);
  if (first.err) return {std::string(), first.err};
  auto second = GetPassword(repeat_prompt, in);
  if (second.err) return {std::string(), second.err};
  if (first.value != second.value) return {std::string(), errors::Error::New("passphrases don't match")};
  return first;
}

errors::Result<bool> GetConfirmation(std::string_view prompt, Reader& in) {
  if (StdinIsTerminal()) WriteAll(STDOUT_FILENO, format::Sprintf("%s [y/N]: ", prompt));
  auto answer = ReadTrimmedLine(in);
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
