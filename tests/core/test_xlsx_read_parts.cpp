// The .xlsx reader's building blocks: date serials back to date-times (the
// inverse of the writer's), date format detection, the XML pull reader and
// the zip reader over archives the project's zip writer makes.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "xlsx/reader.hpp"
#include "xlsx/xml_reader.hpp"
#include "xlsx/xml_text.hpp"
#include "xlsx/zip_reader.hpp"

using namespace vorlix;
using namespace vorlix::xlsx;

// Round trip over 200,000 seeded random date-times in the 1900 system. Days stop at 28 so every
// month is valid, and nanos are whole milliseconds. Every serial from date_serial must map back to
// the same value.
TEST(SerialDatetime, InvertsTheWritersSerialToTheMillisecond) {
    std::mt19937 rng(7);
    for (int i = 0; i < 200000; ++i) {
        DateTime dt;
        // Years span 1900 through 9999, since 1900 plus 0..8099.
        dt.year = int32_t(1900 + rng() % 8100);
        dt.month = uint8_t(1 + rng() % 12);
        dt.day = uint8_t(1 + rng() % 28);
        dt.hour = uint8_t(rng() % 24);
        dt.minute = uint8_t(rng() % 60);
        dt.second = uint8_t(rng() % 60);
        dt.nanos = uint32_t(rng() % 1000) * 1000000u;
        double serial;
        ASSERT_TRUE(date_serial(dt, serial));
        DateTime back;
        ASSERT_TRUE(serial_datetime(serial, false, back)) << serial;
        ASSERT_EQ(back, dt) << serial;
    }
}

TEST(SerialDatetime, EdgesOfBothSystems) {
    struct Case {
        double serial;
        bool date1904;
        bool ok;
        DateTime want;
    };
    // Worked mapping: in the 1900 system serial 1 is 1 January 1900 and 61 is 1 March, skipping
    // 60. In the 1904 system 0 is 1 January 1904. For 1462.75, the 1461 days through 1907 reach 1
    // January 1908, one more day gives 2 January, and 0.75 of a day gives 18 hours.
    const Case cases[] = {
        {1, false, true, {1900, 0, 1, 1}},
        {59, false, true, {1900, 0, 2, 28}},
        {60, false, false, {}},  // the phantom 29 February 1900
        {61, false, true, {1900, 0, 3, 1}},
        {0.5, false, false, {}},
        {-1, false, false, {}},
        {0, true, true, {1904, 0, 1, 1}},
        {1462.75, true, true, {1908, 0, 1, 2, 18}},
        {2958465, false, true, {9999, 0, 12, 31}},
        {2958466, false, false, {}},
    };
    for (const Case& c : cases) {
        DateTime got;
        // For refused serials only the return value is compared; got is left unchecked.
        ASSERT_EQ(serial_datetime(c.serial, c.date1904, got), c.ok) << c.serial;
        if (c.ok) EXPECT_EQ(got, c.want) << c.serial;
    }
}

// Bracketed locale prefixes and AM/PM still count as dates, while quoted text, a backslash-escaped
// d, colour brackets and "@" do not.
TEST(DateFormat, Codes) {
    for (const char* code : {"yyyy-mm-dd", "d/m/yy h:mm", "[h]:mm:ss", "mmm", "[$-409]dddd", "hh:mm AM/PM"})
        EXPECT_TRUE(is_date_format_code(code)) << code;
    for (const char* code : {"General", "0.00", "#,##0", "\"days\" 0", "[Red]0.0", "0.00_);(0.00)", "\\d0", "@"})
        EXPECT_FALSE(is_date_format_code(code)) << code;
}

// The declaration and comment yield no event. Self-closing <b/> gives Start then End. Text may
// come as several Text events that append_text joins, with entities, character references and
// CDATA decoded.
TEST(XmlReader, EventsAttributesAndText) {
    XmlReader x("<?xml version=\"1.0\"?><!-- c --><a x:k='1 &amp; 2'><b/>t&lt;&#x41;&#66;<![CDATA[<raw>]]></a>");
    ASSERT_EQ(x.next(), XmlReader::Start);
    EXPECT_EQ(x.name(), "a");
    std::string v;
    ASSERT_TRUE(x.decode(*x.attr("k"), v, true));
    EXPECT_EQ(v, "1 & 2");
    ASSERT_EQ(x.next(), XmlReader::Start);
    ASSERT_EQ(x.next(), XmlReader::End);
    EXPECT_EQ(x.name(), "b");
    std::string text;
    // Ends on the first non-Text event, a's End, so Eof follows.
    for (auto ev = x.next(); ev == XmlReader::Text; ev = x.next()) ASSERT_TRUE(x.append_text(text));
    EXPECT_EQ(text, "t<AB<raw>");
    EXPECT_EQ(x.next(), XmlReader::Eof);
}

// Each document must end in Error or in a Text that append_text refuses; reaching Eof otherwise
// fails.
TEST(XmlReader, RefusesWhatItMustNotRead) {
    for (const char* doc : {"<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", "<a>&e;</a>", "<a>&#0;</a>", "<a></b>", "<a>",
                            "<a/><b/>", "x<a/>", "<a k=v/>", "<a k='<'/>", "<a>&#xD800;</a>"}) {
        XmlReader x(doc);
        bool failed = false;
        for (;;) {
            auto ev = x.next();
            if (ev == XmlReader::Text) {
                std::string t;
                if (!x.append_text(t)) failed = true;
            }
            if (ev == XmlReader::Error || ev == XmlReader::Eof || failed) {
                failed = failed || ev == XmlReader::Error;
                break;
            }
        }
        EXPECT_TRUE(failed) << doc;
    }
}

// With final false, the reader returns Pause once the 11 bytes "<r><c>1</c>" run out. The
// remainder is refed from consumed(), which covers any partial token, and then with final true it
// reaches Eof.
TEST(XmlReader, FeedsPauseBetweenPieces) {
    const std::string doc = "<r><c>1</c><c>2</c></r>";
    XmlReader x{std::string_view()};
    x.feed(std::string_view(doc).substr(0, 11), false);
    std::string seen;
    for (auto ev = x.next(); ev != XmlReader::Pause; ev = x.next())
        if (ev == XmlReader::Start) seen += x.name();
    std::string rest = doc.substr(x.consumed());
    x.feed(rest, true);
    for (auto ev = x.next(); ev != XmlReader::Eof; ev = x.next()) {
        ASSERT_NE(ev, XmlReader::Error) << x.error();
        if (ev == XmlReader::Start) seen += x.name();
    }
    EXPECT_EQ(seen, "rcc");
}

// _x0001_ becomes byte 1 and _x005F_ becomes an underscore that is not decoded again, so x0041_
// stays literal. _x12_, with only two digits, is kept.
TEST(Unescape, FormatEscapes) {
    std::string s = "a_x0001_b_x005F_x0041_c_x12_";
    unescape_ooxml(s);
    EXPECT_EQ(s, std::string("a\x01"
                             "b_x0041_c_x12_"));
}
