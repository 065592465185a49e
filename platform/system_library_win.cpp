#include "platform/system_library_win.h"

#include <string>

#include "platform/failure.h"

namespace qlx::platform {

namespace {

// A library that a system library loads later by name (winhttp's delay-loaded
// crypt32, say) is searched for by the process's default order, which starts
// in the program folder. From the first binding on, that order is the system
// folder alone; a load that names its own search (unrar.dll) is unaffected.
void SearchTheSystemFolderOnly() {
  static const bool set = ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != 0;
  (void)set;
}

class Binder {
 public:
  explicit Binder(const wchar_t* library) : library_(Narrow(library)) {
    SearchTheSystemFolderOnly();
    // No "cannot find a DLL" box of the system: the caller reports it.
    DWORD previous_mode = 0;
    ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous_mode);
    module_ = ::LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    const DWORD code = ::GetLastError();
    ::SetThreadErrorMode(previous_mode, nullptr);
    if (module_ == nullptr)
      Raise(ErrorKind::LibraryMissing, "cannot load " + library_ + " from the system folder: " + ErrorText(code));
  }

  // The library stays loaded for the rest of the process: its functions are
  // kept in a table.
  template <typename Function>
  void Bind(Function& function, const char* name) {
    const FARPROC found = ::GetProcAddress(module_, name);
    if (found == nullptr) Raise(ErrorKind::LibraryMissing, library_ + " has no function " + name);
    function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
  }

 private:
  std::string library_;
  HMODULE module_ = nullptr;
};

#define QLX_BIND(binder, table, function) (binder).Bind((table).function, #function)

WinHttpFunctions BindWinHttp() {
  // winhttp loads crypt32 when it first needs it (a delay-load). A library of
  // that name already loaded is the one taken, so it is loaded here first,
  // from the system folder: Wine's winhttp and Windows before 10 would
  // otherwise look in the program folder first, whatever the default order.
  Binder dependency(L"crypt32.dll");
  Binder library(L"winhttp.dll");
  WinHttpFunctions f{};
  QLX_BIND(library, f, WinHttpCloseHandle);
  QLX_BIND(library, f, WinHttpConnect);
  QLX_BIND(library, f, WinHttpCrackUrl);
  QLX_BIND(library, f, WinHttpGetIEProxyConfigForCurrentUser);
  QLX_BIND(library, f, WinHttpGetProxyForUrl);
  QLX_BIND(library, f, WinHttpOpen);
  QLX_BIND(library, f, WinHttpOpenRequest);
  QLX_BIND(library, f, WinHttpQueryDataAvailable);
  QLX_BIND(library, f, WinHttpQueryHeaders);
  QLX_BIND(library, f, WinHttpReadData);
  QLX_BIND(library, f, WinHttpReceiveResponse);
  QLX_BIND(library, f, WinHttpSendRequest);
  QLX_BIND(library, f, WinHttpSetOption);
  QLX_BIND(library, f, WinHttpSetTimeouts);
  return f;
}

BCryptFunctions BindBCrypt() {
  Binder library(L"bcrypt.dll");
  BCryptFunctions f{};
  QLX_BIND(library, f, BCryptCloseAlgorithmProvider);
  QLX_BIND(library, f, BCryptCreateHash);
  QLX_BIND(library, f, BCryptDestroyHash);
  QLX_BIND(library, f, BCryptDestroyKey);
  QLX_BIND(library, f, BCryptFinishHash);
  QLX_BIND(library, f, BCryptHashData);
  QLX_BIND(library, f, BCryptImportKeyPair);
  QLX_BIND(library, f, BCryptOpenAlgorithmProvider);
  QLX_BIND(library, f, BCryptVerifySignature);
  return f;
}

Crypt32Functions BindCrypt32() {
  Binder library(L"crypt32.dll");
  Crypt32Functions f{};
  QLX_BIND(library, f, CryptDecodeObjectEx);
  QLX_BIND(library, f, CryptStringToBinaryA);
  return f;
}

#undef QLX_BIND

}  // namespace

const WinHttpFunctions& WinHttp() {
  static const WinHttpFunctions functions = BindWinHttp();
  return functions;
}

const BCryptFunctions& BCrypt() {
  static const BCryptFunctions functions = BindBCrypt();
  return functions;
}

const Crypt32Functions& Crypt32() {
  static const Crypt32Functions functions = BindCrypt32();
  return functions;
}

}  // namespace qlx::platform
