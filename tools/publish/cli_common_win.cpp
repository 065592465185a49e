/*
 * Creates new files exclusively, reads passphrases from the console with echo off (optionally
 * twice, compared), and wipes secrets, for Windows.
 */
#include "tools/publish/cli_common.h"

#include "platform/text_win.h"  // <windows.h>

#include <cstdio>
#include <iostream>

#include "platform/failure.h"

namespace qlx::publish {

void WriteNewFile(const std::string& path, const std::string& content, unsigned /*mode*/) {
  // CREATE_NEW fails when the file exists; share mode 0 keeps others from opening it while it is
  // written.
  HANDLE file = ::CreateFileW(platform::Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) Raise(ErrorKind::PathFileAccess, path + ": cannot be created (it may exist already)");
  DWORD written = 0;
  bool ok = ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
            written == content.size();
  ok = ::FlushFileBuffers(file) && ok;
  ok = ::CloseHandle(file) && ok;
  if (!ok) {
    ::DeleteFileW(platform::Widen(path).c_str());
    Raise(ErrorKind::PathFileAccess, path + ": write failed");
  }
}

namespace {

// One line from the console with echo off.
std::string ReadHidden(const std::string& prompt) {
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  // When input is piped rather than a console, echo is left alone and the line is read as is.
  const bool console = ::GetConsoleMode(input, &mode) != 0;
  if (console) ::SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  std::string line;
  const bool read = static_cast<bool>(std::getline(std::cin, line));
  // The saved mode is restored before any raise, so a failed read still leaves echo on.
  if (console) ::SetConsoleMode(input, mode);
  // With echo off the typed Enter is not shown, so a newline ends the prompt line.
  std::fputs("\n", stderr);
  if (!read) Raise(ErrorKind::InvalidProcedureCall, "no passphrase given");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

std::string AskPassphrase(const std::string& prompt, bool confirm) {
  std::string pass = ReadHidden(prompt);
  if (confirm) {
    std::string again = ReadHidden("Again: ");
    const bool same = again == pass;
    // On a mismatch both entries are wiped before raising; on a match only the second copy is
    // wiped and pass goes to the caller.
    Cleanse(again);
    if (!same) {
      Cleanse(pass);
      Raise(ErrorKind::InvalidProcedureCall, "the two entries differ");
    }
  }
  return pass;
}

void Cleanse(std::string& secret) { ::SecureZeroMemory(secret.data(), secret.size()); }

}  // namespace qlx::publish
