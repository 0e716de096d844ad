// Which value kinds can pass a text test at all. Non-Text values write
// their text from a small set of bytes, so a needle holding any other byte
// rules that kind out before its text is produced: a word search then never
// formats a number or a date.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "model/value.hpp"

namespace vorlix::search {

// Every byte value_text can write for a kind; empty for Empty (its text is
// "") and for Text (any byte).
inline std::string_view value_text_alphabet(ValueKind k) noexcept {
    switch (k) {
        case ValueKind::Integer: return "-0123456789";
        case ValueKind::Number: return "-.0123456789infNa";  // plain digits, "inf", "NaN"
        case ValueKind::Bool: return "truefals";
        case ValueKind::DateTime: return "+-0123456789 :.";
        case ValueKind::Empty:
        case ValueKind::Text: return {};
    }
    return {};
}

class KindFilter {
public:
    enum class Test { Contains, Equals };

    // Contains: can a text of the kind contain `needle`? Equals: can it be
    // exactly `needle` (for trimmed equality, pass the trimmed target;
    // non-Text texts never carry white space at their ends)?
    KindFilter(std::string_view needle, Test test) noexcept {
        for (ValueKind k : {ValueKind::Integer, ValueKind::Number, ValueKind::Bool, ValueKind::DateTime}) {
            const std::string_view alphabet = value_text_alphabet(k);
            bool ok = test == Test::Contains || !needle.empty();
            for (char ch : needle)
                if (alphabet.find(ch) == std::string_view::npos) ok = false;
            possible_[size_t(k)] = ok;
        }
        possible_[size_t(ValueKind::Text)] = true;
        possible_[size_t(ValueKind::Empty)] = needle.empty();
        for (size_t run = 0, i = 0; i < needle.size(); ++i) {
            run = needle[i] >= '0' && needle[i] <= '9' ? run + 1 : 0;
            digit_run_ = std::max(digit_run_, run);
        }
        // An int32 has at most 10 digits; 0 has one.
        if (digit_run_ > 10) possible_[size_t(ValueKind::Integer)] = false;
        min_integer_ = 0;
        for (size_t d = 1; d < digit_run_ && d <= 10; ++d) min_integer_ = min_integer_ ? min_integer_ * 10 : 10;
    }

    bool possible(ValueKind k) const noexcept { return possible_[size_t(k)]; }

    // possible() for the kind, then what the value's digits allow: a needle
    // with a run of R digits needs a run as long in the text. An Integer's
    // only run is its magnitude; a date-time without a fraction and with a
    // four-digit year has none longer than 4. So '99999' formats no date and
    // no Integer below 10000 in magnitude.
    bool possible(const CellValue& v) const noexcept {
        const ValueKind k = v.kind();
        if (!possible_[size_t(k)]) return false;
        if (digit_run_ == 0) return true;
        if (k == ValueKind::Integer) {
            const int64_t i = v.integer();
            return (i < 0 ? -i : i) >= min_integer_;
        }
        if (k == ValueKind::DateTime && digit_run_ > 4) {
            const DateTime dt = v.datetime();
            return dt.nanos != 0 || dt.year < 0 || dt.year > 9999;
        }
        return true;
    }

private:
    std::array<bool, 6> possible_{};
    size_t digit_run_ = 0;     // longest run of ASCII digits in the needle
    int64_t min_integer_ = 0;  // smallest magnitude with digit_run_ digits
};

}  // namespace vorlix::search
