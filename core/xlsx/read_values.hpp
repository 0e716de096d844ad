// Readers of the small texts inside a spreadsheet package: cell
// references, numbers, flags and part paths. Each refuses anything but the
// exact form (no partial reads), so the part readers can say what is wrong.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorlix::xlsx::part_text {

inline constexpr uint32_t kMaxRowNumber = 1048576;
inline constexpr uint16_t kMaxColumnNumber = 16384;

// "A1" or "$A$1" -> (1, 1); false for anything else, including positions
// outside A1:XFD1048576.
bool parse_ref(std::string_view s, uint32_t& row, uint16_t& col) noexcept;

template <class Int>
bool parse_uint(std::string_view s, Int& out) noexcept {
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// A finite double, surrounding XML white space allowed.
bool parse_double(std::string_view s, double& out) noexcept;
// ASCII lower case, for part names, which compare without regard to it.
std::string folded(std::string_view s);
// An attribute that says "1" or "true".
bool truthy(const std::string_view* v) noexcept;
// A relationship's target resolved against its source part ("." and ".."
// collapsed, a leading "/" meaning the package root).
std::string resolve(std::string_view source, std::string_view target);
// The relationships part of a part: "xl/_rels/workbook.xml.rels".
std::string rels_of(std::string_view part);

}  // namespace vorlix::xlsx::part_text
