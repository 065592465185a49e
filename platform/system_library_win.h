// The system libraries that Windows does not always take from its system
// folder, bound at run time from that folder only.
//
// Windows takes the libraries of its KnownDLLs list (kernel32, user32, gdi32,
// msvcrt...) from the system folder whatever stands beside a program; any
// other library that a program imports is looked for in the program's own
// folder first, so a bcrypt.dll put there would run at the next start. The
// program's import table therefore names only known libraries
// (tests/windows/imports_test.sh), and winhttp, bcrypt and crypt32 are loaded
// here with LoadLibraryExW(LOAD_LIBRARY_SEARCH_SYSTEM32), which searches the
// system folder alone for the library and for the libraries it imports.
// The Windows files of platform/ call their functions through these tables.
#pragma once

#include "platform/text_win.h"  // <windows.h> before the other system headers

#include <bcrypt.h>
#include <wincrypt.h>
#include <winhttp.h>

namespace qlx::platform {

// winhttp.dll: the transfer control's calls.
struct WinHttpFunctions {
  decltype(&::WinHttpCloseHandle) WinHttpCloseHandle;
  decltype(&::WinHttpConnect) WinHttpConnect;
  decltype(&::WinHttpCrackUrl) WinHttpCrackUrl;
  decltype(&::WinHttpGetIEProxyConfigForCurrentUser) WinHttpGetIEProxyConfigForCurrentUser;
  decltype(&::WinHttpGetProxyForUrl) WinHttpGetProxyForUrl;
  decltype(&::WinHttpOpen) WinHttpOpen;
  decltype(&::WinHttpOpenRequest) WinHttpOpenRequest;
  decltype(&::WinHttpQueryDataAvailable) WinHttpQueryDataAvailable;
  decltype(&::WinHttpQueryHeaders) WinHttpQueryHeaders;
  decltype(&::WinHttpReadData) WinHttpReadData;
  decltype(&::WinHttpReceiveResponse) WinHttpReceiveResponse;
  decltype(&::WinHttpSendRequest) WinHttpSendRequest;
  decltype(&::WinHttpSetOption) WinHttpSetOption;
  decltype(&::WinHttpSetTimeouts) WinHttpSetTimeouts;
};

// bcrypt.dll: SHA-256 and ECDSA P-256 verification.
struct BCryptFunctions {
  decltype(&::BCryptCloseAlgorithmProvider) BCryptCloseAlgorithmProvider;
  decltype(&::BCryptCreateHash) BCryptCreateHash;
  decltype(&::BCryptDestroyHash) BCryptDestroyHash;
  decltype(&::BCryptDestroyKey) BCryptDestroyKey;
  decltype(&::BCryptFinishHash) BCryptFinishHash;
  decltype(&::BCryptHashData) BCryptHashData;
  decltype(&::BCryptImportKeyPair) BCryptImportKeyPair;
  decltype(&::BCryptOpenAlgorithmProvider) BCryptOpenAlgorithmProvider;
  decltype(&::BCryptVerifySignature) BCryptVerifySignature;
};

// crypt32.dll: the public key's PEM and SubjectPublicKeyInfo.
struct Crypt32Functions {
  decltype(&::CryptDecodeObjectEx) CryptDecodeObjectEx;
  decltype(&::CryptStringToBinaryA) CryptStringToBinaryA;
};

// Each table is bound once per process, on first use, from any thread. A
// library or function that cannot be bound raises LibraryMissing (and the
// next call tries again).
const WinHttpFunctions& WinHttp();
const BCryptFunctions& BCrypt();
const Crypt32Functions& Crypt32();

}  // namespace qlx::platform
