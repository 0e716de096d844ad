// The .xlsx writer's building blocks: text escaping, date serials, and
// deflated pieces that join into one stream.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "xlsx/xml_text.hpp"
#include "xlsx/zip_writer.hpp"

using namespace vorlix;
using namespace vorlix::xlsx;

namespace {

// With attribute set, the text is escaped for an attribute value rather than element content.
std::string escaped(std::string_view text, bool attribute = false) {
    std::string out;
    append_xml_text(out, text, attribute);
    return out;
}

// A windowBits of -15 reads raw deflate with no zlib header or trailer. The output buffer is fixed
// at 1 MiB, enough for these inputs. A single Z_FINISH call must reach Z_STREAM_END, so the joined
// pieces have to form one finished stream.
std::string inflate_raw(const std::string& data) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    std::string out(1 << 20, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

}  // namespace

// Control characters become _xHHHH_ with uppercase hex, except that tab and newline stay as they
// are and carriage return becomes &#13;. A literal "_x" with four hex digits and "_" gets its
// underscore written as _x005F_, while malformed lookalikes stay. U+FFFE and U+FFFF are escaped,
// and ill-formed bytes become U+FFFD.
TEST(XlsxText, EscapesWhatXmlAndTheFormatNeed) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"plain", "plain"},
        {"a<b>&c", "a&lt;b&gt;&amp;c"},
        {std::string_view("nul\0", 4), "nul_x0000_"},
        {"\x01\x1f\x7f", "_x0001__x001F__x007F_"},
        {"tab\tline\n", "tab\tline\n"},
        {"cr\r", "cr&#13;"},
        {"_x0041_", "_x005F_x0041_"},
        {"_x0041\x02", "_x005F_x0041_x0002_"},  // the escape after it must not close it
        {"_x004_ _xZZZZ_ _", "_x004_ _xZZZZ_ _"},
        {"\xEF\xBF\xBE\xEF\xBF\xBF", "_xFFFE__xFFFF_"},
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},  // a real replacement character stays
        {"\xFF", "\xEF\xBF\xBD"},          // an ill-formed byte becomes one
        {"Z\xC3\xBCrich \xF0\x9D\x84\x9E", "Z\xC3\xBCrich \xF0\x9D\x84\x9E"},
    };
    for (auto [in, want] : cases) EXPECT_EQ(escaped(in), want) << in;
    // In attribute mode, the quote, newline and tab also become character references.
    EXPECT_EQ(escaped("say \"hi\"\n\t", true), "say &quot;hi&quot;&#10;&#9;");
}

// The two- and three-byte characters count one unit each; the four-byte character needs a
// surrogate pair and counts two.
TEST(XlsxText, Utf16LengthCountsPairsTwice) {
    EXPECT_EQ(utf16_length(""), 0u);
    EXPECT_EQ(utf16_length("abc"), 3u);
    EXPECT_EQ(utf16_length("\xC3\xBC\xE2\x9C\x93"), 2u);
    EXPECT_EQ(utf16_length("\xF0\x9D\x84\x9E"), 2u);
}

// Arguments are row then column: column 28 is "AB", and 1048576 by 16384 gives the last cell,
// XFD1048576.
TEST(XlsxText, CellReferences) {
    EXPECT_EQ(cell_ref(1, 1), "A1");
    EXPECT_EQ(cell_ref(7, 28), "AB7");
    EXPECT_EQ(cell_ref(1048576, 16384), "XFD1048576");
}

// Initializers are year, nanos, month, day, hour. Serial 1 is 1900-01-01, and 60 is skipped, so 1
// March is 61. Noon on 2024-01-05 adds half a day. Dates before 1900 or after 9999 fail, and so
// does 999.6 ms into the last second, while 999 ms succeeds.
TEST(XlsxText, DateSerialsFollowThe1900System) {
    struct Case {
        DateTime when;
        bool ok;
        double serial;
    } cases[] = {
        {{1900, 0, 1, 1}, true, 1.0},
        {{1900, 0, 2, 28}, true, 59.0},
        {{1900, 0, 3, 1}, true, 61.0},  // 60 is the phantom 29 February
        {{2024, 0, 1, 5, 12}, true, 45296.5},
        {{1899, 0, 12, 31}, false, 0},
        {{9999, 999000000, 12, 31, 23, 59, 59}, true, 2958465.0 + 86399.999 / 86400},
        {{9999, 999600000, 12, 31, 23, 59, 59}, false, 0},
        {{10000, 0, 1, 1}, false, 0},
    };
    for (const Case& c : cases) {
        double serial = -1;
        EXPECT_EQ(date_serial(c.when, serial), c.ok) << c.when.year;
        if (c.ok) EXPECT_NEAR(serial, c.serial, 1e-9) << c.when.year;
    }
}

// Three pieces use different levels and only the last is marked final. Their bytes simply
// concatenate into one inflatable stream. crc32_combine, given each later piece's length, rebuilds
// the CRC of all the data, so only each piece's crc and size are needed.
TEST(XlsxZip, PiecesJoinIntoOneStreamWithTheCombinedCrc) {
    std::string a(100000, 'a'), b = "<row r=\"1\"/>", c;
    for (int i = 0; i < 5000; ++i) c += std::to_string(i * 7919) + ",";
    Piece pa, pb, pc;
    deflate_piece(a, false, 1, pa);
    deflate_piece(b, false, 6, pb);
    deflate_piece(c, true, 9, pc);
    EXPECT_EQ(inflate_raw(pa.data + pb.data + pc.data), a + b + c);
    const std::string all = a + b + c;
    uLong crc = crc32_combine(crc32_combine(pa.crc, pb.crc, z_off_t(pb.size)), pc.crc, z_off_t(pc.size));
    EXPECT_EQ(crc, crc32_z(0, reinterpret_cast<const Bytef*>(all.data()), all.size()));
}
