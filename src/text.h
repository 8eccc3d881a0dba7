// SPDX-License-Identifier: MIT
// Bounded text handling. Host fields are fixed arrays that need not hold a
// terminating zero, so every read of one is capped by its size.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <strings.h>

namespace sl {

// Copies at most dstSize-1 characters of src, reading no more than srcCap
// bytes of it, and fills the rest of dst with zeros. False when src (up to
// srcCap) did not fit whole: the caller says what a cut means.
[[nodiscard]] inline bool copyBounded(char *dst, size_t dstSize, const char *src, size_t srcCap) {
    size_t cap = srcCap < dstSize - 1 ? srcCap : dstSize - 1;
    size_t len = strnlen(src, cap);
    memcpy(dst, src, len);
    memset(dst + len, 0, dstSize - len);
    return len == srcCap || src[len] == '\0';
}

template <size_t N>
[[nodiscard]] bool copyText(char (&dst)[N], const char *src, size_t srcCap = N) {
    return copyBounded(dst, N, src, srcCap);
}

// Compares a field of fieldCap bytes with a zero-terminated word, exactly.
inline bool fieldEquals(const char *field, size_t fieldCap, const char *word) {
    size_t n = strlen(word) + 1;
    return n <= fieldCap ? memcmp(field, word, n) == 0 : false;
}

// Compares a field of fieldCap bytes with a zero-terminated word, in any
// case.
inline bool fieldEqualsIgnoreCase(const char *field, size_t fieldCap, const char *word) {
    size_t n = strlen(word) + 1;
    return n <= fieldCap ? strncasecmp(field, word, n) == 0 : false;
}

// Joins pieces into a fixed buffer; always terminated, cut at N-1
// characters. A cut is remembered: a text that did not fit must not be
// used as if it were whole (complete() tells).
template <size_t N>
class TextBuilder {
  public:
    TextBuilder() { buf_[0] = '\0'; }
    TextBuilder(const TextBuilder &) = delete;
    TextBuilder &operator=(const TextBuilder &) = delete;

    TextBuilder &append(const char *text) {
        while (*text != '\0' && len_ < N - 1)
            buf_[len_++] = *text++;
        cut_ = cut_ || *text != '\0';
        buf_[len_] = '\0';
        return *this;
    }

    TextBuilder &appendDecimal(uint32_t value) {
        char digits[11];
        size_t i = sizeof digits - 1;
        digits[i] = '\0';
        do {
            digits[--i] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        return append(digits + i);
    }

    // Starts again with the empty text.
    void clear() {
        buf_[0] = '\0';
        len_ = 0;
        cut_ = false;
    }

    const char *c_str() const { return buf_; }
    size_t size() const { return len_; }
    [[nodiscard]] bool complete() const { return !cut_; }

  private:
    char buf_[N];
    size_t len_ = 0;
    bool cut_ = false;
};

}  // namespace sl
