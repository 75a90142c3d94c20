// Built into every test program of the sanitizer build (TAVIX_SANITIZE): the
// sanitizers' defaults, so a test program run by hand reports as under ctest.
// ASAN_OPTIONS and UBSAN_OPTIONS still override them.

extern "C" {

// Read by the sanitizer runtimes before main.
__attribute__((visibility("default"))) const char* __asan_default_options() {
  // Also a local used after its function returned, and a global read by
  // another's initialiser before its own ran.
  return "detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1";
}

__attribute__((visibility("default"))) const char* __ubsan_default_options() {
  return "print_stacktrace=1";
}

}  // extern "C"
