// Text forms of numbers, date-times and JSON strings.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "model/datetime_text.hpp"
#include "model/json_text.hpp"
#include "model/number_text.hpp"
#include "model/value.hpp"

using namespace vorlix;

namespace {

// Writes into a stack buffer of kValueTextBuffer bytes and uses the returned count as the length,
// so the string holds exactly the written characters and needs no terminating NUL.
std::string plain(double d) {
    char buf[kValueTextBuffer];
    return std::string(buf, write_plain_number(d, buf));
}

// Starts from an empty string, so the result is only the number's JSON form; appending after
// existing text is checked separately in JsonAppendsToExistingText.
std::string json_number(double d) {
    std::string out;
    append_json_number(d, out);
    return out;
}

// The count returned by write_datetime is the string's length; sep goes between the date and the
// time, a space by default, and WriteTable also checks 'T'.
std::string dt_text(const DateTime& dt, char sep = ' ') {
    char buf[64];
    return std::string(buf, write_datetime(dt, buf, sep));
}

std::string json_string(std::string_view s) {
    std::string out;
    append_json_string(s, out);
    return out;
}

// Compares raw bytes rather than using ==, so 0.0 and -0.0 count as different and a round trip
// must keep the sign of zero.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// std::from_chars reads both the positional and the exponent form without depending on the locale.
// On failure it leaves v untouched, so the -12345.0 sentinel shows up in the later bit comparison.
// The second check requires the whole text to be consumed, so a trailing part the parser ignores
// would fail here.
double read_back(const std::string& s) {
    double v = -12345.0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    EXPECT_EQ(r.ec, std::errc()) << s;
    EXPECT_EQ(r.ptr, s.data() + s.size()) << s;
    return v;
}

// The document layout worked out from the plain form's digits by the rules
// themselves: an oracle apart from the writer's own paths.
std::string layout_from_plain(std::string p) {
    // The sign is removed here and put back on every result, so the layout rules below only see
    // digits and a point.
    std::string sign;
    if (p[0] == '-') {
        sign = "-";
        p.erase(0, 1);
    }
    // A whole number has no point; treating the end of the string as the point gives "20" a point
    // at 2.
    size_t point = p.find('.');
    if (point == std::string::npos) point = p.size();
    // Joins the digits on both sides of the point, e.g. "0.000015" becomes "0000015" with the
    // point at 1.
    const std::string all = p.substr(0, point) + (point < p.size() ? p.substr(point + 1) : "");
    // No significant digit means the value is zero, which keeps its sign: "-0" becomes "-0.0".
    const size_t lead = all.find_first_not_of('0');
    if (lead == std::string::npos) return sign + "0.0";
    // k is the decimal exponent with the value read as 0.d × 10^k. For "0.000015", the point is at
    // 1 and lead is 5, so k = -4; for "1000000000000000", k = 16.
    const int k = int(point) - int(lead);
    std::string d = all.substr(lead);
    // Trailing zeros are dropped so n counts only significant digits: "1000000000000000" leaves d
    // = "1", n = 1.
    d.erase(d.find_last_not_of('0') + 1);
    const int n = int(d.size());
    // Whole numbers of up to 16 digits are padded with k - n zeros and get ".0". For 1e15, k = 16
    // and n = 1, giving "1" followed by 15 zeros and ".0". 1e16 has k = 17 and falls through to
    // the exponent form.
    if (k >= n && k <= 16) return sign + d + std::string(size_t(k - n), '0') + ".0";
    // The point falls inside the significant digits: "1234567890123456.8" has k = 16 and n = 17,
    // so it splits after the sixteenth digit.
    if (k > 0 && k <= 16) return sign + d.substr(0, size_t(k)) + "." + d.substr(size_t(k));
    // Small magnitudes with k from -4 to 0 keep positional form: 1.5e-5 has k = -4, giving "0."
    // plus four zeros plus "15". 1e-6 has k = -5 and takes the exponent form.
    if (k > -5 && k <= 0) return sign + "0." + std::string(size_t(-k), '0') + d;
    // The scientific form puts one digit before the point, so the exponent is k - 1. For 1e16, k =
    // 17 gives "e16"; for 1.5e-7, k = -6 gives "e-7".
    const std::string e = "e" + std::to_string(k - 1);
    // A single significant digit is written without a point, as "1e16" rather than "1.0e16".
    return sign + (n == 1 ? d : d.substr(0, 1) + "." + d.substr(1)) + e;
}

// One double with its expected plain text and its expected JSON text.
struct NumberCase {
    double value;
    std::string plain;
    std::string json;
};

// In the rows, plain text never has an exponent and writes zero as "0". JSON adds ".0" to whole
// numbers and switches to an exponent from 1e16 up and from 1e-6 down. NaN of either sign gives
// "NaN" and "null", and infinities keep their sign in plain but become "null" in JSON.
// 12345678901234567.0 is stored as the nearest double, 12345678901234568, because doubles above
// 2^53 are spaced two apart.
const NumberCase kNumberCases[] = {
    {0.0, "0", "0.0"},
    {-0.0, "-0", "-0.0"},
    {1.0, "1", "1.0"},
    {-1.5, "-1.5", "-1.5"},
    {20.0, "20", "20.0"},
    {22.5, "22.5", "22.5"},
    {12.34, "12.34", "12.34"},
    {0.1, "0.1", "0.1"},
    {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
    {0.05, "0.05", "0.05"},
    {0.001, "0.001", "0.001"},
    {1e-5, "0.00001", "0.00001"},
    {1.5e-5, "0.000015", "0.000015"},
    {1e-6, "0.000001", "1e-6"},
    {1.5e-7, "0.00000015", "1.5e-7"},
    {1e15, "1000000000000000", "1000000000000000.0"},
    {9999999999999998.0, "9999999999999998", "9999999999999998.0"},
    {1e16, "10000000000000000", "1e16"},
    {-1e16, "-10000000000000000", "-1e16"},
    {12345678901234567.0, "12345678901234568", "1.2345678901234568e16"},
    {1234567890123456.7, "1234567890123456.8", "1234567890123456.8"},
    {1.2345678901234568e20, "123456789012345680000", "1.2345678901234568e20"},
    {1e21, "1000000000000000000000", "1e21"},
    {2147483648.0, "2147483648", "2147483648.0"},
    {std::numeric_limits<double>::max(), "17976931348623157" + std::string(292, '0'), "1.7976931348623157e308"},
    {2.2250738585072014e-308, "0." + std::string(307, '0') + "22250738585072014", "2.2250738585072014e-308"},
    {std::numeric_limits<double>::quiet_NaN(), "NaN", "null"},
    {-std::numeric_limits<double>::quiet_NaN(), "NaN", "null"},
    {std::numeric_limits<double>::infinity(), "inf", "null"},
    {-std::numeric_limits<double>::infinity(), "-inf", "null"},
};

}  // namespace

// Each row checks both writers and streams the other form on failure, so a failing message
// identifies the row.
TEST(NumberText, LayoutTable) {
    for (const auto& c : kNumberCases) {
        EXPECT_EQ(plain(c.value), c.plain) << "json " << c.json;
        EXPECT_EQ(json_number(c.value), c.json) << "plain " << c.plain;
    }
}

// 5e-324 is the smallest positive subnormal double. Plain text writes all of it positionally,
// while JSON uses the exponent.
TEST(NumberText, SmallestDenormalIsPositional) {
    const std::string s = plain(5e-324);
    ASSERT_EQ(s.size(), 2u + 324u);  // "0." then 323 zeros and the digit 5
    EXPECT_EQ(s.substr(0, 2), "0.");
    // The first non-zero character after "0." is the last one, so everything between is zeros.
    EXPECT_EQ(s.find_first_not_of('0', 2), s.size() - 1);
    EXPECT_EQ(s.back(), '5');
    // The negative form is the positive text with a leading minus.
    EXPECT_EQ(plain(-5e-324), "-" + s);
    EXPECT_EQ(json_number(5e-324), "5e-324");
}

// Appending neither clears nor adds separators, and NaN becomes null inside the existing text.
TEST(NumberText, JsonAppendsToExistingText) {
    std::string out = "[1,";
    append_json_number(2.5, out);
    append_json_number(std::nan(""), out);
    EXPECT_EQ(out, "[1,2.5null");
}

// Every finite double must read back bit for bit from both forms; the plain
// form never has an exponent nor a redundant trailing zero.
TEST(NumberText, RandomBitPatternsRoundTrip) {
    // A fixed seed makes any failing value reproducible.
    std::mt19937_64 rng(20240105);
    std::uniform_int_distribution<int> digits(0, 17);
    // In the decimal-looking branch, scale minus digits gives powers of ten from -47 to 30.
    std::uniform_int_distribution<int> scale(-30, 30);
    // i % 4 chooses the generator: 3 gives decimal-looking values, 2 gives values near layout
    // boundaries, and 0 and 1 give raw bit patterns for half the iterations.
    for (int i = 0; i < 200000; ++i) {
        double d;
        if (i % 4 == 3) {
            // Decimal-looking values exercise the positional layouts more often.
            const double mantissa = double(rng() % 1000000000000000000ull);
            d = mantissa * std::pow(10.0, double(scale(rng) - digits(rng)));
        } else if (i % 4 == 2) {
            // Whole numbers and short decimals around 2^53 and 1e16, where the layouts change.
            const double base = (i & 8) ? 9007199254740992.0 : 1e16;
            // The remainder keeps the sign of scale, so the base is scaled by 10^-2 to 10^2. A
            // whole or fractional offset between -1000 and 1000 is then added.
            d = base * std::pow(10.0, double(scale(rng) % 3)) +
                double(int(rng() % 2001) - 1000) / double(1 + rng() % 4);
        } else {
            // Raw 64-bit patterns reach subnormals, extreme exponents and non-finite values; the
            // non-finite ones are skipped next, since only finite values have a numeric text to
            // read back.
            const uint64_t bits = rng();
            std::memcpy(&d, &bits, sizeof d);
        }
        if (!std::isfinite(d)) continue;
        const std::string p = plain(d);
        // Plain text must stay under the buffer size callers allocate, even for the 300-plus-digit
        // extremes.
        ASSERT_LT(p.size(), kValueTextBuffer);
        ASSERT_EQ(p.find_first_of("eE"), std::string::npos) << p;
        // The trailing-zero check applies only after a point, since whole numbers such as "20" end
        // in zero legitimately.
        if (p.find('.') != std::string::npos) {
            ASSERT_NE(p.back(), '0') << p;
        }
        ASSERT_TRUE(same_bits(read_back(p), d)) << p;
        const std::string j = json_number(d);
        ASSERT_TRUE(same_bits(read_back(j), d)) << j;
        // The JSON text must equal the layout derived from the plain digits, so both writers
        // produce the same digits and differ only in layout.
        ASSERT_EQ(j, layout_from_plain(p));
    }
}

struct DateTimeCase {
    DateTime dt;
    const char* text;
};

// Initializers are in the order year, nanos, month, day, hour, minute, second. The fraction is
// written as 3, 6 or 9 digits, the shortest group that keeps all nonzero digits. Nanos of one
// second or more show as second 60. Years outside 0 to 9999 get an explicit sign, and year -1 is
// padded to "-0001".
TEST(DateTimeText, WriteTable) {
    const DateTimeCase cases[] = {
        {{2024, 0, 1, 5, 7, 8, 9}, "2024-01-05 07:08:09"},
        {{2024, 250'000'000, 1, 5, 7, 8, 9}, "2024-01-05 07:08:09.250"},
        {{2024, 123'456'000, 1, 5, 7, 8, 9}, "2024-01-05 07:08:09.123456"},
        {{2024, 123'456'789, 1, 5, 7, 8, 9}, "2024-01-05 07:08:09.123456789"},
        {{2024, 1'000'000, 1, 5, 7, 8, 9}, "2024-01-05 07:08:09.001"},
        {{2024, 1'000, 1, 5, 7, 8, 9}, "2024-01-05 07:08:09.000001"},
        {{2024, 1, 1, 5, 7, 8, 9}, "2024-01-05 07:08:09.000000001"},
        {{2016, 1'000'000'000, 12, 31, 23, 59, 59}, "2016-12-31 23:59:60"},
        {{2016, 1'500'000'000, 12, 31, 23, 59, 59}, "2016-12-31 23:59:60.500"},
        {{0, 0, 1, 1, 0, 0, 0}, "0000-01-01 00:00:00"},
        {{9999, 0, 12, 31, 23, 59, 59}, "9999-12-31 23:59:59"},
        {{10000, 0, 1, 1, 0, 0, 0}, "+10000-01-01 00:00:00"},
        {{-1, 0, 1, 1, 0, 0, 0}, "-0001-01-01 00:00:00"},
        {{kMinYear, 0, 1, 1, 0, 0, 0}, "-262144-01-01 00:00:00"},
        {{kMaxYear, 0, 12, 31, 23, 59, 59}, "+262143-12-31 23:59:59"},
    };
    for (const auto& c : cases) EXPECT_EQ(dt_text(c.dt), c.text);
    EXPECT_EQ(dt_text({2024, 250'000'000, 1, 5, 7, 8, 9}, 'T'), "2024-01-05T07:08:09.250");
}

struct ParseCase {
    const char* text;
    const char* written;  // nullptr: not a date-time
};

// Accepted rows show what the parser tolerates: unpadded fields, leading white space, any or no
// white space between date and time, spaces after '-' and ':', Unicode White_Space characters, and
// extra leading zeros after '+'. Years over four digits need '+', and months or hours of three
// digits are rejected. Trailing space, a fraction, 'T', and space before '-' or ':' all make the
// text not a date-time.
TEST(DateTimeText, ParseTable) {
    const ParseCase cases[] = {
        {"2024-01-05 07:08:09", "2024-01-05 07:08:09"},
        {"2024-1-5 7:08:09", "2024-01-05 07:08:09"},
        {" 2024-01-05 07:08:09", "2024-01-05 07:08:09"},
        {"2024-01-0507:08:09", "2024-01-05 07:08:09"},
        {"2024-01-05 \t\n 07:08:09", "2024-01-05 07:08:09"},
        {"2024- 01- 05 07: 08: 09", "2024-01-05 07:08:09"},
        {"\u00a02024-01-05\u300007:08:09", "2024-01-05 07:08:09"},
        {"\u20282024-01-05\u205f07:08:09", "2024-01-05 07:08:09"},
        {"0-1-1 0:0:0", "0000-01-01 00:00:00"},
        {"2024-02-29 00:00:00", "2024-02-29 00:00:00"},
        {"2000-02-29 00:00:00", "2000-02-29 00:00:00"},
        {"2016-12-31 23:59:60", "2016-12-31 23:59:60"},
        {"+20245-01-01 00:00:00", "+20245-01-01 00:00:00"},
        {"-0001-01-01 00:00:00", "-0001-01-01 00:00:00"},
        {"-1-12-31 00:00:00", "-0001-12-31 00:00:00"},
        {"+0000000000000000000002024-01-05 07:08:09", "2024-01-05 07:08:09"},
        {"+262143-12-31 23:59:59", "+262143-12-31 23:59:59"},
        {"-262144-01-01 00:00:00", "-262144-01-01 00:00:00"},
        // Calendar and clock limits.
        {"2024-02-30 00:00:00", nullptr},
        {"2023-02-29 00:00:00", nullptr},
        {"1900-02-29 00:00:00", nullptr},
        {"2024-04-31 00:00:00", nullptr},
        {"2024-13-01 00:00:00", nullptr},
        {"2024-00-01 00:00:00", nullptr},
        {"2024-01-00 00:00:00", nullptr},
        {"2024-01-05 24:00:00", nullptr},
        {"2024-01-05 23:60:00", nullptr},
        {"2024-01-05 23:59:61", nullptr},
        {"+262144-01-01 00:00:00", nullptr},
        {"-262145-12-31 00:00:00", nullptr},
        {"+99999999999999999999999-01-01 00:00:00", nullptr},
        // Shape of the text.
        {"2024-01-05T07:08:09", nullptr},
        {"2024-01-05 07:08", nullptr},
        {"2024-01-05 07:08:09 ", nullptr},
        {"2024-01-05 07:08:09.5", nullptr},
        {"2024/01/05 07:08:09", nullptr},
        {"2024 -01-05 07:08:09", nullptr},
        {"2024-01-05 07 :08:09", nullptr},
        {"20245-01-01 00:00:00", nullptr},
        {"2024-001-05 00:00:00", nullptr},
        {"2024-01-05 007:08:09", nullptr},
        {"+ 2024-01-05 07:08:09", nullptr},
        {"+-01-01 00:00:00", nullptr},
        {"2024-01-05 07:08:", nullptr},
        {"", nullptr},
        {"2024", nullptr},
        // U+001C is a separator for str.isspace but not White_Space; nor is U+200B.
        {"\x1c"
         "2024-01-05 07:08:09",
         nullptr},
        {"2024-01-05\u200b07:08:09", nullptr},
        {"\xff"
         "2024-01-05 07:08:09",
         nullptr},
        {"\xe3\x80"
         "2024-01-05 07:08:09",
         nullptr},
        {"\uff12024-01-05 07:08:09", nullptr},  // fullwidth digit one
    };
    // Each accepted text is written back with dt_text, so the expectation is the canonical form
    // rather than the input.
    for (const auto& c : cases) {
        const auto dt = parse_datetime_text(c.text);
        if (c.written) {
            ASSERT_TRUE(dt.has_value()) << c.text;
            EXPECT_EQ(dt_text(*dt), c.written) << c.text;
        } else {
            // Google Test evaluates streamed operands only when the expectation fails, so *dt is
            // dereferenced only when a value was unexpectedly parsed, and the message shows it.
            EXPECT_FALSE(dt.has_value()) << c.text << " -> " << dt_text(*dt);
        }
    }
}

// The leap second parses to the same fields that WriteTable writes as "23:59:60": second 59 with a
// full second in nanos.
TEST(DateTimeText, LeapSecondIsSecond59PlusOneSecond) {
    const auto dt = parse_datetime_text("2016-12-31 23:59:60");
    ASSERT_TRUE(dt.has_value());
    EXPECT_EQ(dt->second, 59);
    EXPECT_EQ(dt->nanos, 1'000'000'000u);
}

// Years kMinYear through kMaxYear are valid inclusive. The leap rule (every fourth year, except
// centuries not divisible by 400) also applies to negative years.
TEST(DateTimeText, ValidDateLimits) {
    EXPECT_TRUE(valid_date(kMinYear, 1, 1));
    EXPECT_TRUE(valid_date(kMaxYear, 12, 31));
    EXPECT_FALSE(valid_date(kMinYear - 1, 12, 31));
    EXPECT_FALSE(valid_date(kMaxYear + 1, 1, 1));
    EXPECT_TRUE(valid_date(-4, 2, 29));  // proleptic: year -4 is a leap year
    EXPECT_FALSE(valid_date(-100, 2, 29));
    EXPECT_TRUE(valid_date(-400, 2, 29));
    EXPECT_FALSE(valid_date(2024, 1, 32));
}

TEST(DateTimeText, RandomWriteParseRoundTrip) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> year(kMinYear, kMaxYear);
    std::uniform_int_distribution<int> month(1, 12), day(1, 31), hour(0, 23), minute(0, 59), second(0, 59);
    int checked = 0;
    while (checked < 50000) {
        DateTime dt;
        // year(rng) % 200 keeps the sign of year(rng), so even counts draw years from 1701 to 2099
        // and odd counts draw across the whole range.
        dt.year = (checked % 2) ? year(rng) : 1900 + year(rng) % 200;
        dt.month = uint8_t(month(rng));
        dt.day = uint8_t(day(rng));
        // Impossible dates such as 31 April are skipped without counting, so exactly 50000 valid
        // dates are checked.
        if (!valid_date(dt.year, dt.month, dt.day)) continue;
        dt.hour = uint8_t(hour(rng));
        dt.minute = uint8_t(minute(rng));
        dt.second = uint8_t(second(rng));
        const std::string text = dt_text(dt);
        const auto back = parse_datetime_text(text);
        ASSERT_TRUE(back.has_value()) << text;
        // Equality of the whole DateTime requires the parser to give back every written field.
        ASSERT_EQ(*back, dt) << text;
        ++checked;
    }
}

TEST(JsonText, EscapeTable) {
    const struct {
        std::string_view in;
        const char* out;
    } cases[] = {
        {"", R"("")"},
        {"plain / text \x7f", "\"plain / text \x7f\""},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {"\x01\x0b\x1f", R"("\u0001\u000b\u001f")"},
        {std::string_view("x\0y", 3), R"("x\u0000y")"},
        {"\u0414\u0430\u043d\u043d\u044b\u0435", "\"\u0414\u0430\u043d\u043d\u044b\u0435\""},
        {"name \"q\" \\ line\n\x01", R"("name \"q\" \\ line\n\u0001")"},
        {"\xff\xfe", "\"\xff\xfe\""},
    };
    for (const auto& c : cases) EXPECT_EQ(json_string(c.in), c.out);
}

// Every single byte is checked against expectations built separately by the same rules, with no
// table to go stale.
TEST(JsonText, EveryByteAlone) {
    for (int b = 0; b < 256; ++b) {
        const char c = char(b);
        const std::string got = json_string(std::string_view(&c, 1));
        std::string body;
        switch (b) {
            case '"': body = "\\\""; break;
            case '\\': body = "\\\\"; break;
            case 0x08: body = "\\b"; break;
            case 0x09: body = "\\t"; break;
            case 0x0A: body = "\\n"; break;
            case 0x0C: body = "\\f"; break;
            case 0x0D: body = "\\r"; break;
            default: {
                if (b < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", b);
                    body = buf;
                } else {
                    body = std::string(1, c);
                }
            }
        }
        EXPECT_EQ(got, "\"" + body + "\"") << "byte " << b;
    }
}

TEST(JsonText, AppendsToExistingText) {
    std::string out = "{\"k\":";
    // The quoted, escaped string is added after the existing text, as when writing an object's
    // value.
    append_json_string("v\n", out);
    EXPECT_EQ(out, R"({"k":"v\n")");
}

namespace {

// The escaping of one byte, written out plainly.
std::string escaped_byte(unsigned char c) {
    // Per-byte reference used by the sink test, independent of the writer's own scanning.
    switch (c) {
        case '"': return "\\\"";
        case '\\': return "\\\\";
        case '\b': return "\\b";
        case '\t': return "\\t";
        case '\n': return "\\n";
        case '\f': return "\\f";
        case '\r': return "\\r";
        default: break;
    }
    if (c < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        return buf;
    }
    return std::string(1, char(c));
}

std::string escaped(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) out += escaped_byte(c);
    return out + "\"";
}

}  // namespace

// Escapes at every offset of a word-at-a-time scan, and a long text that
// outgrows the caller's block: the sink moves, keeps every byte and tells
// ASCII from non-ASCII.
TEST(JsonText, SinkEscapesAtEveryOffsetAndMovesOutOfASmallBlock) {
    // 0xc3 is the only special at or above 0x80, so it alone makes the text non-ASCII; 0x7f counts
    // as ASCII.
    for (int special : {0x01, 0x1f, int('"'), int('\\'), int('\n'), 0x7f, 0xc3}) {
        for (size_t at = 0; at < 20; ++at) {
            std::string text(at, 'a');
            text += char(special);
            // Every text is 20 bytes long: `at` copies of 'a', the special byte, then 19 - at
            // copies of 'b'. The special byte is thus tried at each position 0 to 19.
            text += std::string(19 - at, 'b');
            char block[8];
            TextSink sink(block, sizeof block);
            append_json_string(text, sink);
            EXPECT_EQ(sink.text(), escaped(text)) << int(special) << " at " << at;
            EXPECT_EQ(sink.ascii(), special < 0x80);
            // The quoted output is at least 22 bytes and cannot fit the 8-byte block, so every
            // case must move out of it.
            EXPECT_TRUE(sink.moved());
        }
    }
    std::string long_text;
    // Every 97th character is 0x02, which becomes a six-character escape. The 20000-character
    // input plus escapes far exceeds the 4096-byte block.
    for (int i = 0; i < 20000; ++i) long_text += i % 97 == 0 ? '\x02' : char('a' + i % 26);
    char block[4096];
    TextSink sink(block, sizeof block);
    // Text put before the append checks that earlier content survives the move.
    sink.put("x");
    append_json_string(long_text, sink);
    EXPECT_TRUE(sink.moved());
    EXPECT_TRUE(sink.ascii());
    EXPECT_EQ(sink.text(), "x" + escaped(long_text));

    char roomy[64];
    TextSink fits(roomy, sizeof roomy);
    append_json_string("short", fits);
    EXPECT_FALSE(fits.moved());
    EXPECT_EQ(fits.text(), "\"short\"");
    // "\"short\"" is 7 bytes and fits in 64, so the text stays in the caller's block and its data
    // pointer is that block.
    EXPECT_EQ(fits.text().data(), roomy);
}
