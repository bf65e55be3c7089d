// Compiled into every test and test tool: the environment the tests rely on,
// whether they are started by ctest or by hand.
#include <cstdlib>

#ifndef QVNT_TEST_BIN_DIR
#error "QVNT_TEST_BIN_DIR must be defined"
#endif

#define QVNT_ASAN_OPTIONS "detect_leaks=1:abort_on_error=0:new_delete_type_mismatch=0"
#define QVNT_LSAN_OPTIONS "suppressions=" QVNT_TEST_SOURCE_DIR "/tests/lsan.supp:print_suppressions=0"

extern "C" {
// Read by the sanitizer runtimes before main. The browser engine (Chromium,
// built with its own allocator shims) frees some objects with a sized delete
// of another size; that check is off so windows with a report or help view
// can be tested. A wrong delete of ours still shows as a heap error, and
// -Wdelete-non-virtual-dtor catches the usual cause at build time.
const char *__asan_default_options() { return QVNT_ASAN_OPTIONS; }
const char *__lsan_default_options() { return QVNT_LSAN_OPTIONS; }
const char *__ubsan_default_options() { return "print_stacktrace=1"; }
}

namespace {
struct TTestEnv {
    TTestEnv() {
        setenv("QVNT_BIN_DIR", QVNT_TEST_BIN_DIR, 0);
        setenv("QVNT_SOURCE_DIR", QVNT_TEST_SOURCE_DIR, 0);
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // The window's update check at start must never leave the machine;
        // nothing listens on port 1, so it fails at once.
        setenv("QVNT_UPDATE_FEED", "https://127.0.0.1:1/latest.php", 0);
        // The programs a test starts (qvnt starts its browser at once) run
        // under the same sanitizer options as the test itself.
        setenv("ASAN_OPTIONS", QVNT_ASAN_OPTIONS, 0);
        setenv("LSAN_OPTIONS", QVNT_LSAN_OPTIONS, 0);
    }
} gTestEnv;
} // namespace
