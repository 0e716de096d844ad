// Helpers shared by the fuzz targets: a failure report that stops the run,
// the shared UTF-8 checks and strict JSON reader (tests/support), and
// independent number oracles. None of them calls into the core, so they can
// serve as its oracle.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "strict_json.hpp"

namespace fuzz {

[[noreturn]] inline void fail(const char* what, std::string_view input, std::string_view got = {}) {
    std::fprintf(stderr, "ORACLE FAILURE: %s\n  input (%zu bytes):", what, input.size());
    for (unsigned char c : input) std::fprintf(stderr, " %02x", c);
    std::fprintf(stderr, "\n  got: ");
    std::fwrite(got.data(), 1, got.size(), stderr);
    std::fprintf(stderr, "\n");
    std::abort();
}

#define FUZZ_CHECK(cond, input, got)                                        \
    do {                                                                    \
        if (!(cond)) ::fuzz::fail(#cond " (" __FILE__ ")", (input), (got)); \
    } while (0)

// UTF-8 helpers and the strict JSON reader, shared with the tests.
using namespace vorlix::test_support;

// The Unicode White_Space property (a fixed list of 25 code points).
inline bool unicode_white_space(long cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// ---------------------------------------------------------------------------
// Number oracles built on the C library alone (glibc's printf and strtod are
// correctly rounded).

inline double read_double(std::string_view s) {
    std::string z(s);
    errno = 0;
    return std::strtod(z.c_str(), nullptr);
}

inline bool same_double(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

// Shortest digits that read back as d (finite, d > 0): the value is
// 0.digits x 10^point. Found by trying each precision in turn.
struct Shortest {
    std::string digits;
    int point = 0;
};

inline Shortest shortest_by_printf(double d) {
    char buf[64];
    for (int prec = 0; prec <= 16; ++prec) {
        std::snprintf(buf, sizeof buf, "%.*e", prec, d);
        if (std::strtod(buf, nullptr) == d || prec == 16) {
            Shortest r;
            const char* p = buf;
            for (; *p != 'e'; ++p)
                if (*p != '.') r.digits += *p;
            const int exp = std::atoi(p + 1);
            while (r.digits.size() > 1 && r.digits.back() == '0') r.digits.pop_back();
            r.point = exp + 1;
            return r;
        }
    }
    return {};
}

// Splits a decimal text ("-12.5", "0.001", "1.5e-7", "1000") into its sign,
// significant digits (no leading or trailing zeros) and decimal point
// position (0.digits x 10^point). False when the text is not such a number.
struct Decimal {
    bool negative = false;
    std::string digits;
    long point = 0;
    bool has_fraction = false;
    bool has_exponent = false;
};

inline std::optional<Decimal> split_decimal(std::string_view s) {
    Decimal d;
    size_t i = 0;
    if (i < s.size() && s[i] == '-') {
        d.negative = true;
        ++i;
    }
    std::string all;
    long int_len = 0;
    const size_t int_start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') all += s[i++];
    int_len = long(i - int_start);
    if (int_len == 0) return std::nullopt;
    if (i < s.size() && s[i] == '.') {
        d.has_fraction = true;
        ++i;
        const size_t fs = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') all += s[i++];
        if (i == fs) return std::nullopt;
    }
    long exp = 0;
    if (i < s.size() && s[i] == 'e') {
        d.has_exponent = true;
        ++i;
        bool neg = false;
        if (i < s.size() && s[i] == '-') {
            neg = true;
            ++i;
        }
        const size_t es = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') exp = exp * 10 + (s[i++] - '0');
        if (i == es) return std::nullopt;
        if (neg) exp = -exp;
    }
    if (i != s.size()) return std::nullopt;
    size_t lead = 0;
    while (lead < all.size() && all[lead] == '0') ++lead;
    if (lead == all.size()) {
        d.digits = "0";
        d.point = 1;
        return d;
    }
    d.point = int_len - long(lead) + exp;
    size_t end = all.size();
    while (end > lead && all[end - 1] == '0') --end;
    d.digits = all.substr(lead, end - lead);
    return d;
}

}  // namespace fuzz
