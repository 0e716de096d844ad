/*
 * Out-of-line parts of CellValue and the text forms of values. A CellValue keeps its payload in 14
 * raw bytes: inline text with aux_ as its length, or a heap pointer with aux_ set to kHeap, or
 * number, integer, bool and date fields at fixed offsets. Copying, freeing and comparing each
 * switch on kind_ and aux_. value_text_view writes non-text kinds into a caller buffer; the two
 * wrappers below it own that buffer for one call.
 */
#include "value.hpp"

#include <cstdlib>
#include <new>

#include "datetime_text.hpp"
#include "number_text.hpp"

namespace vorlix {

CellValue CellValue::text(std::string_view s) {
    CellValue v;
    v.kind_ = ValueKind::Text;
    // Up to 14 bytes stay inline with aux_ holding the length; 15 bytes or more go to the heap.
    if (s.size() <= kInline) {
        if (!s.empty()) std::memcpy(v.bytes_, s.data(), s.size());
        v.aux_ = uint8_t(s.size());
    } else {
        // One block: the length, then the bytes.
        // Through operator new, like every other allocation of the model, so
        // that one replacement sees (and can fail) them all.
        char* block = static_cast<char*>(::operator new(sizeof(size_t) + s.size()));
        size_t n = s.size();
        std::memcpy(block, &n, sizeof n);
        std::memcpy(block + sizeof n, s.data(), n);
        // The block pointer fills the start of bytes_; aux_ set to kHeap tells the other methods
        // that bytes_ holds a pointer, not text.
        std::memcpy(v.bytes_, &block, sizeof block);
        v.aux_ = kHeap;
    }
    return v;
}

CellValue CellValue::datetime(const DateTime& dt) noexcept {
    CellValue v;
    v.kind_ = ValueKind::DateTime;
    // Year in bytes 0 to 3, nanos in 4 to 7, and month through second in 8 to 12: 13 of the 14
    // bytes.
    std::memcpy(v.bytes_, &dt.year, 4);
    std::memcpy(v.bytes_ + 4, &dt.nanos, 4);
    v.bytes_[8] = dt.month;
    v.bytes_[9] = dt.day;
    v.bytes_[10] = dt.hour;
    v.bytes_[11] = dt.minute;
    v.bytes_[12] = dt.second;
    return v;
}

DateTime CellValue::datetime() const noexcept {
    DateTime dt;
    std::memcpy(&dt.year, bytes_, 4);
    std::memcpy(&dt.nanos, bytes_ + 4, 4);
    dt.month = bytes_[8];
    dt.day = bytes_[9];
    dt.hour = bytes_[10];
    dt.minute = bytes_[11];
    dt.second = bytes_[12];
    return dt;
}

std::string_view CellValue::text() const noexcept {
    if (kind_ != ValueKind::Text) return {};
    if (aux_ != kHeap) return {reinterpret_cast<const char*>(bytes_), aux_};
    const char* block = heap_ptr();
    size_t n;
    std::memcpy(&n, block, sizeof n);
    return {block + sizeof n, n};
}

void CellValue::free_heap() noexcept {
    // Only a heap text owns memory; every other kind frees nothing.
    if (kind_ == ValueKind::Text && aux_ == kHeap) ::operator delete(heap_ptr());
}

void CellValue::copy_from(const CellValue& o) {
    if (o.kind_ == ValueKind::Text && o.aux_ == kHeap) {
        kind_ = ValueKind::Empty;  // stays valid if the copy below throws
        aux_ = 0;
        *this = text(o.text());
    } else {
        // Inline kinds carry no pointer, so a bitwise copy is a full copy.
        take_representation(o);
    }
}

bool CellValue::operator==(const CellValue& o) const noexcept {
    if (kind_ != o.kind_) return false;
    switch (kind_) {
        case ValueKind::Empty: return true;
        case ValueKind::Text: return text() == o.text();
        // Two NaNs count as equal here, which plain double comparison never gives.
        case ValueKind::Number: return number() == o.number() || (number() != number() && o.number() != o.number());
        // Kinds are compared first, so Integer 3 and Number 3.0 are unequal.
        case ValueKind::Integer: return integer() == o.integer();
        case ValueKind::Bool: return boolean() == o.boolean();
        case ValueKind::DateTime: return datetime() == o.datetime();
    }
    return false;
}

std::string_view data_type_name(DataType t) noexcept {
    switch (t) {
        case DataType::General: return "General";
        case DataType::Text: return "s";
        case DataType::Number: return "n";
        case DataType::Bool: return "b";
        case DataType::DateTime: return "d";
        case DataType::Formula: return "f";
        case DataType::Other: return "";
    }
    return "";
}

DataType data_type_from_name(std::string_view s) noexcept {
    // Single-letter codes are tried first; "General" is the only longer name that maps to a fixed
    // type.
    if (s.size() == 1) {
        switch (s[0]) {
            case 's': return DataType::Text;
            case 'n': return DataType::Number;
            case 'b': return DataType::Bool;
            case 'd': return DataType::DateTime;
            case 'f': return DataType::Formula;
        }
    }
    if (s == "General") return DataType::General;
    return DataType::Other;
}

DataType data_type_of(ValueKind k) noexcept {
    switch (k) {
        case ValueKind::Empty: return DataType::General;
        case ValueKind::Text: return DataType::Text;
        case ValueKind::Number:
        // Integer and Number share one data type.
        case ValueKind::Integer: return DataType::Number;
        case ValueKind::Bool: return DataType::Bool;
        case ValueKind::DateTime: return DataType::DateTime;
    }
    return DataType::General;
}

std::string_view value_text_view(const CellValue& v, char* buf) noexcept {
    switch (v.kind()) {
        case ValueKind::Empty: return {};
        case ValueKind::Text: return v.text();
        case ValueKind::Number: return {buf, write_plain_number(v.number(), buf)};
        case ValueKind::Integer: {
            int32_t i = v.integer();
            // Digits are written backwards, ending at buf + 16.
            char* p = buf + 16;
            char* end = p;
            // Negating in unsigned avoids overflow: INT32_MIN gives 2147483648, which is 10
            // digits, then '-', for 11 bytes within the 16.
            uint32_t u = i < 0 ? 0u - uint32_t(i) : uint32_t(i);
            do {
                *--p = char('0' + u % 10);
                u /= 10;
            } while (u);
            if (i < 0) *--p = '-';
            return {p, size_t(end - p)};
        }
        // String literals, so buf is not used.
        case ValueKind::Bool: return v.boolean() ? std::string_view("true") : std::string_view("false");
        case ValueKind::DateTime: return {buf, write_datetime(v.datetime(), buf, ' ')};
    }
    return {};
}

void append_value_text(const CellValue& v, std::string& out) {
    // buf lives only for this call, so the view is appended before it goes away.
    char buf[kValueTextBuffer];
    out.append(value_text_view(v, buf));
}

std::string value_text(const CellValue& v) {
    char buf[kValueTextBuffer];
    return std::string(value_text_view(v, buf));
}

}  // namespace vorlix
