// A library for the shared-library tests: one export, found by name.
extern "C" __declspec(dllexport) int __stdcall QlxStandInVersion() { return 10; }
