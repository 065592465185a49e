// fontconfig keeps a few small allocations of its configuration unreachable
// after the first match; they are the library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
