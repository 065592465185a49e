#include "platform/text_win.h"

#include "platform/failure.h"

namespace qlx::platform {

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  if (utf8.find('\0') != std::string_view::npos) Raise(ErrorKind::PathFileAccess, "a name holds a NUL character");
  const int size = static_cast<int>(utf8.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (n <= 0) Raise(ErrorKind::PathFileAccess, "a name that is not UTF-8 text");
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int size = static_cast<int>(utf16.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

std::string ErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n > 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring();
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.'))
    text.pop_back();
  std::string out = Narrow(text);
  if (out.empty()) out = "error " + std::to_string(code);
  return out;
}

void RaiseWin32(DWORD code, const std::string& what) {
  const std::string text = what + ": " + ErrorText(code);
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
      Raise(ErrorKind::FileNotFound, text);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      Raise(ErrorKind::PermissionDenied, text);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      Raise(ErrorKind::DiskFull, text);
    default:
      Raise(ErrorKind::PathFileAccess, text);
  }
}

}  // namespace qlx::platform

namespace qlx::platform {

namespace {

// One argument after the program name: backslashes are literal except before a
// quote, where each counts double; a quote is written as \".
void AppendArgument(std::wstring& line, const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');  // they stand before the closing quote
  line += L'"';
}

}  // namespace

std::wstring BuildCommandLine(const std::wstring& program, const std::vector<std::wstring>& arguments) {
  // The program name is read up to the next quote with no escapes at all; a
  // Windows file name holds no quote, so quoting it whole is always exact.
  if (program.find(L'"') != std::wstring::npos) Raise(ErrorKind::FileNotFound, "a program name with a quote");
  std::wstring line = L"\"" + program + L"\"";
  for (const std::wstring& argument : arguments) {
    line += L' ';
    AppendArgument(line, argument);
  }
  return line;
}

std::wstring ProgramFolderW() {
  std::wstring path = ProgramPathW();
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) Raise(ErrorKind::PathFileAccess, "the program's path has no folder");
  path.resize(slash);
  return path;
}

namespace {

constexpr std::wstring_view kLongPrefix = L"\\\\?\\";

// `path` through GetShortPathNameW or GetLongPathNameW; "" when the system
// cannot tell. A path of MAX_PATH or more goes in its "\\?\" form (Windows
// takes no longer one); a shorter one as it is (Wine gives a "\\?\" path
// back unchanged from GetLongPathNameW).
template <typename Convert>
std::wstring Converted(const std::wstring& path, Convert convert) {
  const bool plain = path.size() >= MAX_PATH && path.size() > 2 && path[1] == L':' &&
                     (path[2] == L'\\' || path[2] == L'/');
  std::wstring in = path;
  if (plain) {
    for (wchar_t& c : in)
      if (c == L'/') c = L'\\';  // the "\\?\" form takes no other separator
    in.insert(0, kLongPrefix);
  }
  const DWORD size = convert(in.c_str(), nullptr, 0);
  if (size == 0) return {};
  std::wstring out(size, L'\0');
  const DWORD n = convert(in.c_str(), out.data(), size);
  if (n == 0 || n >= size) return {};
  out.resize(n);
  if (plain && out.compare(0, kLongPrefix.size(), kLongPrefix) == 0) out.erase(0, kLongPrefix.size());
  return out;
}

}  // namespace

std::wstring ProgramPathW() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) RaiseWin32(::GetLastError(), "cannot find the program folder");
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);  // cut short: try again with more room
  }
  // Started by its short path (StartablePath), a program still knows its own name.
  if (path.find(L'~') != std::wstring::npos) {
    std::wstring long_form = Converted(path, ::GetLongPathNameW);
    if (!long_form.empty()) return long_form;
  }
  return path;
}

std::wstring StartablePath(const std::wstring& path) {
  if (path.size() < MAX_PATH) return path;
  std::wstring short_form = Converted(path, ::GetShortPathNameW);
  return !short_form.empty() && short_form.size() < MAX_PATH ? short_form : path;
}

}  // namespace qlx::platform
