// Loaded into a program with LD_PRELOAD: fails a share of the writes and
// syncs on files whose path holds QVNT_FAIL_PATH (the database and its
// journal), with EIO or ENOSPC, as a disk that fails now and then does.
// QVNT_FAIL_PERMILLE sets the share, QVNT_FAIL_SEED the sequence. Two more
// narrow it down: QVNT_FAIL_WHILE names a file, and only while it exists
// does anything fail (the test heals the disk by removing it);
// QVNT_FAIL_DATA fails only the writes whose bytes hold that text (and no
// sync), so one row's change fails while the rest of the program writes.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

std::atomic<uint64_t> gCalls{0};
std::atomic<uint64_t> gFailed{0};

// The calls failed, for the test to see the disk really failed: written to
// QVNT_FAIL_COUNT_FILE as the program ends.
struct TCountAtExit {
    ~TCountAtExit() {
        const char *file = getenv("QVNT_FAIL_COUNT_FILE");
        if (!file || !*file) return;
        if (FILE *f = fopen(file, "w")) {
            fprintf(f, "%llu %llu\n", (unsigned long long)gFailed.load(), (unsigned long long)gCalls.load());
            fclose(f);
        }
    }
} gCountAtExit;

uint64_t Mix(uint64_t z) {
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

bool OnFailingFile(int fd) {
    const char *match = getenv("QVNT_FAIL_PATH");
    if (!match || !*match) return false;
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = 0;
    return strstr(path, match) != nullptr;
}

// The errno to fail this call with, or 0; buf is null for a sync.
int FailWith(int fd, const void *buf = nullptr, size_t n = 0) {
    const char *data = getenv("QVNT_FAIL_DATA");
    if (data && *data && (!buf || !memmem(buf, n, data, strlen(data)))) return 0;
    const char *whileFile = getenv("QVNT_FAIL_WHILE");
    struct stat st;
    if (whileFile && *whileFile && stat(whileFile, &st) != 0) return 0;
    if (!OnFailingFile(fd)) return 0;
    const char *permille = getenv("QVNT_FAIL_PERMILLE");
    const char *seed = getenv("QVNT_FAIL_SEED");
    const uint64_t r = Mix((seed ? strtoull(seed, nullptr, 10) : 1) * 1000003ULL + gCalls++);
    if (r % 1000 >= uint64_t(permille ? atoi(permille) : 20)) return 0;
    ++gFailed;
    return (r >> 20) & 1 ? ENOSPC : EIO;
}

template <typename F> F Next(const char *name) { return reinterpret_cast<F>(dlsym(RTLD_NEXT, name)); }

} // namespace

extern "C" {

ssize_t write(int fd, const void *buf, size_t n) {
    static auto real = Next<ssize_t (*)(int, const void *, size_t)>("write");
    if (const int e = FailWith(fd, buf, n)) return errno = e, -1;
    return real(fd, buf, n);
}

ssize_t pwrite(int fd, const void *buf, size_t n, off_t at) {
    static auto real = Next<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
    if (const int e = FailWith(fd, buf, n)) return errno = e, -1;
    return real(fd, buf, n, at);
}

ssize_t pwrite64(int fd, const void *buf, size_t n, off64_t at) {
    static auto real = Next<ssize_t (*)(int, const void *, size_t, off64_t)>("pwrite64");
    if (const int e = FailWith(fd, buf, n)) return errno = e, -1;
    return real(fd, buf, n, at);
}

int fsync(int fd) {
    static auto real = Next<int (*)(int)>("fsync");
    if (const int e = FailWith(fd)) return errno = e, -1;
    return real(fd);
}

int fdatasync(int fd) {
    static auto real = Next<int (*)(int)>("fdatasync");
    if (const int e = FailWith(fd)) return errno = e, -1;
    return real(fd);
}

} // extern "C"
