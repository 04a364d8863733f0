// A shared object of no consequence, loaded and unloaded by module_test.cpp.
extern "C" __attribute__((visibility("default"))) int PalModuleProbe() { return 42; }
