// A Windows program that holds a game file open as a running game does (read,
// shared for reading only: no one may write, rename or delete it), makes
// "<file>.held" beside it once it does, and ends after two minutes at the
// latest (the test ends it before).
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  HANDLE file = ::CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  const std::wstring marker = std::wstring(argv[1]) + L".held";
  HANDLE held = ::CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
  ::Sleep(120000);
  ::CloseHandle(file);
  return 0;
}
