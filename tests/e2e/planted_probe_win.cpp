// The control of the planted-library case: a program that imports the system
// libraries the launcher binds from the system folder (and powrprof.dll,
// which unrar.dll imports), as the launcher once did. Started beside planted
// copies, with native libraries preferred (the order Windows uses), it loads
// the planted ones.
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>
#include <powrprof.h>
#include <winhttp.h>

int main(int argc, char**) {
  // Never called: the import table is what counts.
  if (argc > 1000) {
    ::WinHttpCheckPlatform();
    ::BCryptCloseAlgorithmProvider(nullptr, 0);
    ::CertCloseStore(nullptr, 0);
    ::IsPwrSuspendAllowed();
  }
  return 0;
}
