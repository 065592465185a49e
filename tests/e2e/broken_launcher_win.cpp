// Windows stand-ins for a launcher release that does not run, which an update
// brings in place of the launcher: built once to crash at once
// (QLX_BROKEN_CRASH) and once to hang without a window (QLX_BROKEN_HANG).
#include <windows.h>

int main() {
#if defined(QLX_BROKEN_CRASH)
  // No error box of the system's (Wine's debugger stays away too): the crash ends the process.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  volatile int* nowhere = nullptr;
  *nowhere = 1;
#elif defined(QLX_BROKEN_HANG)
  ::Sleep(INFINITE);
#endif
  return 0;
}
