// The .xlsx writer's text and number forms: append_xml_text must give XML
// character data that a reader turns back into the input (entities first,
// then the format's _xHHHH_ escapes, one pass), holding no character XML
// forbids; append_number must read back as the same double.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_common.hpp"
#include "xlsx/xml_text.hpp"

namespace {

bool xml_char(long cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

int hex_value(char h) {
    if (h >= '0' && h <= '9') return h - '0';
    if (h >= 'a' && h <= 'f') return h - 'a' + 10;
    if (h >= 'A' && h <= 'F') return h - 'A' + 10;
    return -1;
}

// What a reader makes of the text: the five entities and character
// references, then the format's escapes. nullopt on a raw '<', a stray '&' or
// (in attributes) a raw quotation mark or line break.
std::optional<std::string> read_back(std::string_view s, bool attribute) {
    std::string xml;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '<' || (attribute && (c == '"' || c == '\n' || c == '\t'))) return std::nullopt;
        if (c != '&') {
            xml += c;
            continue;
        }
        size_t end = s.find(';', i);
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view ent = s.substr(i + 1, end - i - 1);
        if (ent == "lt")
            xml += '<';
        else if (ent == "gt")
            xml += '>';
        else if (ent == "amp")
            xml += '&';
        else if (ent == "quot")
            xml += '"';
        else if (ent == "#13")
            xml += '\r';
        else if (ent == "#10")
            xml += '\n';
        else if (ent == "#9")
            xml += '\t';
        else
            return std::nullopt;
        i = end;
    }
    std::string out;
    for (size_t i = 0; i < xml.size(); ++i) {
        if (xml[i] == '_' && i + 6 < xml.size() && xml[i + 1] == 'x' && xml[i + 6] == '_') {
            int v = 0;
            bool ok = true;
            for (size_t k = 2; k < 6; ++k) {
                int h = hex_value(xml[i + k]);
                ok = ok && h >= 0;
                v = v * 16 + (h < 0 ? 0 : h);
            }
            if (ok) {
                fuzz::put_utf8(out, unsigned(v));
                i += 6;
                continue;
            }
        }
        out += xml[i];
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (bool attribute : {false, true}) {
        std::string out = "x";
        vorlix::xlsx::append_xml_text(out, input, attribute);
        FUZZ_CHECK(out[0] == 'x', input, out);  // appends
        const std::string_view body = std::string_view(out).substr(1);
        // Only characters XML allows, as well-formed UTF-8.
        FUZZ_CHECK(fuzz::valid_utf8(body), input, body);
        for (size_t i = 0; i < body.size();) {
            long cp = fuzz::next_code_point(body, i);
            FUZZ_CHECK(xml_char(cp) && cp != 0xD, input, body);
        }
        const auto back = read_back(body, attribute);
        FUZZ_CHECK(back.has_value(), input, body);
        FUZZ_CHECK(*back == fuzz::to_valid_utf8(input), input, body);
    }

    if (size >= 8) {
        double d;
        std::memcpy(&d, data, 8);
        if (std::isfinite(d)) {
            std::string out;
            vorlix::xlsx::append_number(out, d);
            double back = 0;
            auto r = std::from_chars(out.data(), out.data() + out.size(), back);
            FUZZ_CHECK(r.ec == std::errc() && r.ptr == out.data() + out.size(), input, out);
            FUZZ_CHECK(std::memcmp(&back, &d, 8) == 0, input, out);
        }
    }
    return 0;
}
