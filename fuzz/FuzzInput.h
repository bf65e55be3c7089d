#pragma once
// Fuzz bytes as text: the first byte picks UTF-8 (with its replacement of
// invalid sequences) or Latin-1, so NUL bytes and any code unit get through.
#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

inline QString FuzzText(const uint8_t *data, size_t size)
{
    if (size == 0) return QString();
    const char *p = reinterpret_cast<const char *>(data + 1);
    const qsizetype n = qsizetype(size - 1);
    return (data[0] & 1) ? QString::fromLatin1(p, n) : QString::fromUtf8(p, n);
}

#define FUZZ_CHECK(cond)                                                                                         \
    do {                                                                                                         \
        if (!(cond)) {                                                                                           \
            std::fprintf(stderr, "invariant failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);                  \
            std::abort();                                                                                        \
        }                                                                                                        \
    } while (0)
