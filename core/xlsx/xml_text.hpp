// Text forms for the spreadsheet file's XML: escaped texts, numbers, cell
// references and date serials.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/value.hpp"

namespace vorlix::xlsx {

// Appends text as XML character data. Characters XML cannot carry (controls
// other than tab and line feed, U+007F, U+FFFE, U+FFFF) become the format's
// _xHHHH_ escape, and a literal "_xHHHH" in the text gets its underscore
// escaped so that readers do not unescape it. A carriage return is written as a
// character reference, which XML readers keep. Invalid UTF-8 bytes become
// U+FFFD. With `attribute`, quotation marks and line breaks are escaped too.
void append_xml_text(std::string& out, std::string_view text, bool attribute = false);

// Whether the text needs xml:space="preserve" (leading or trailing white space,
// or line breaks and tabs inside).
bool needs_space_preserve(std::string_view text) noexcept;

// Length of the text in UTF-16 code units, the unit of the format's limits.
size_t utf16_length(std::string_view text) noexcept;

// Shortest text that reads back as the same double ("1.5", "1e+16"); the
// value must be finite.
void append_number(std::string& out, double d);

// "B7" for row 7, column 2 (column 1..16384, row 1..1048576).
void append_cell_ref(std::string& out, uint32_t row, uint16_t column);
std::string cell_ref(uint32_t row, uint16_t column);
void append_column_letters(std::string& out, uint16_t column);

// Days since 1899-12-30 with the time of day as the fraction, as the 1900
// date system counts them (its phantom 29 February 1900 included), or false
// for date-times before 1900-01-01 or after 9999-12-31 23:59:59.999, which
// it cannot show.
bool date_serial(const DateTime& dt, double& serial) noexcept;

}  // namespace vorlix::xlsx
