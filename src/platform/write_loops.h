// The loops that see a write through however little each call takes, apart from the calls, so
// that tests can hand them calls that take a few bytes at a time.
#pragma once

#include <cerrno>
#include <cstddef>

// Writes `size` bytes through `write_some(p, n)`, which writes up to n bytes and returns how
// many, or -1 with errno set; interrupted calls are made again. False on an error, or a call
// that writes nothing.
template <class WriteSome>
bool write_all_with(WriteSome write_some, const unsigned char* p, std::size_t size) {
    while (size > 0) {
        const long n = write_some(p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Writes a then b through `write_two(a, an, b, bn)`, a gathered write of up to an + bn bytes
// (an may be 0) that returns how many it wrote, or -1 with errno set; what a call leaves of
// either goes in the next.
template <class WriteTwo>
bool write_both_with(WriteTwo write_two, const unsigned char* a, std::size_t an, const unsigned char* b, std::size_t bn) {
    while (an + bn > 0) {
        const long n = write_two(a, an, b, bn);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        auto done = static_cast<std::size_t>(n);
        const std::size_t from_a = done < an ? done : an;
        a += from_a;
        an -= from_a;
        done -= from_a;
        b += done;
        bn -= done;
    }
    return true;
}
