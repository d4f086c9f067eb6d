// Built into every program and test binary of a ThreadSanitizer build (MIRELDA_TSAN, scripts/tsan):
// the options it starts with and the races it is told to leave alone. TSAN_OPTIONS still overrides.

extern "C" {

const char* __tsan_default_options() {
    return "halt_on_error=1:second_deadlock_stack=1:history_size=4";
}

// GLib and libsecret are not built with ThreadSanitizer: their own synchronisation (futexes behind
// g_mutex, atomics in GObject's reference counts, the GDBus worker thread) is invisible to it, so every
// access they make across threads looks like a race. The program's own code is still checked, up to
// the call into those libraries. The tests' stand-in servers (cpp-httplib, a shared library of Debian's)
// likewise keep their own worker threads.
const char* __tsan_default_suppressions() {
    return "called_from_lib:libcpp-httplib.so\n"
           "race:libcpp-httplib.so\n"
           "called_from_lib:libglib-2.0.so\n"
           "called_from_lib:libgobject-2.0.so\n"
           "called_from_lib:libgio-2.0.so\n"
           "called_from_lib:libsecret-1.so\n"
           "race:libglib-2.0.so\n"
           "race:libgio-2.0.so\n"
           "race:libgobject-2.0.so\n";
}
}
