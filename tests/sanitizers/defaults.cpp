// Built into every program and test binary of a sanitized build (MIRELDA_SANITIZE): the options
// the sanitizers start with, wherever the binary is run from (ctest, a test that starts the
// program, by hand). ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS still override them.

extern "C" {

const char* __asan_default_options() {
    return "detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1";
}

const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}

// Memory the system libraries keep for the life of the process (type registrations, D-Bus
// connections, font caches) looks lost to LeakSanitizer when the process ends. Leaks in the
// program's own code are still reported.
const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libsecret-1.so\n"
           "leak:libfontconfig.so\n";
}
}
