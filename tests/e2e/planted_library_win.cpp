// A library planted beside a program under the name of a system library
// (bcrypt.dll, crypt32.dll, winhttp.dll, powrprof.dll): once loaded, it leaves
// "<its own file>.loaded" beside itself. It exports, undecorated, one
// function of each library it stands for, the ones planted_probe imports, so a
// program that imports them takes it in their place.
// The build defines WIN32_LEAN_AND_MEAN: <windows.h> leaves <wincrypt.h> out,
// whose CertCloseStore this file defines.
#include <windows.h>

extern "C" {
__declspec(dllexport) BOOL WINAPI WinHttpCheckPlatform() { return FALSE; }
__declspec(dllexport) LONG WINAPI BCryptCloseAlgorithmProvider(void*, ULONG) { return 0; }
__declspec(dllexport) BOOL WINAPI CertCloseStore(void*, DWORD) { return TRUE; }
__declspec(dllexport) BOOLEAN WINAPI IsPwrSuspendAllowed() { return FALSE; }
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t path[1024];
  const DWORD n = ::GetModuleFileNameW(self, path, 1000);
  if (n == 0 || n >= 1000) return TRUE;
  ::lstrcatW(path, L".loaded");
  const HANDLE marker = ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker != INVALID_HANDLE_VALUE) ::CloseHandle(marker);
  return TRUE;
}
