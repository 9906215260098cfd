// Loaded at run time by the CLoadedLibrary tests.
extern "C" __attribute__((visibility("default"))) int Orla_TestEntry() { return 42; }
