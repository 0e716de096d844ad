/*
 * Reads Arrow data through the C data interface into a CellGrid. GridReader::open maps a schema,
 * either a struct of columns or a single column, to one Column per grid column and rejects types
 * it cannot represent. append then grows the grid by each record batch's length and has
 * read_column fill each grid column from the matching array. Integers that fit 32 bits become
 * integer cells, and larger ones become numbers only when a double holds them exactly. Dates and
 * timestamps become civil date-times. The first bad column or cell stops the read with an
 * ImportError, after the grid has already been resized.
 */
#include "arrow/import.hpp"

#include <cmath>
#include <cstring>
#include <string_view>

#include "arrow/export.hpp"

namespace vorlix::arrow {

namespace {

using Type = GridReader::Column::Type;

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Fills the column's name and type, or its timestamp unit, from an Arrow format string. It returns
// an error for formats the grid cannot hold.
std::optional<ImportError> column_type(const ArrowSchema& s, bool aware_utc, GridReader::Column& out) {
    const std::string_view f = s.format ? s.format : "";
    out.name = s.name ? s.name : "";
    // Every rejection is a Type error that names the column and quotes the raw format.
    auto unsupported = [&](std::string_view what) {
        return ImportError{ImportError::Type, "column '" + out.name + "': unsupported Arrow type " + std::string(what) +
                                                  " (format '" + std::string(f) + "')"};
    };
    // Checked before the format, because a dictionary array's format describes only its index
    // type.
    if (s.dictionary) return unsupported("dictionary-encoded");
    // Formats that map to a type by exact match, with no parameters.
    static const struct {
        std::string_view format;
        Type type;
    } plain[] = {
        {"n", Type::Null},     {"b", Type::Bool},        {"c", Type::Int8},        {"s", Type::Int16},
        {"i", Type::Int32},    {"l", Type::Int64},       {"C", Type::UInt8},       {"S", Type::UInt16},
        {"I", Type::UInt32},   {"L", Type::UInt64},      {"f", Type::Float32},     {"g", Type::Float64},
        {"u", Type::String},   {"U", Type::LargeString}, {"vu", Type::StringView}, {"tdD", Type::Date32},
        {"tdm", Type::Date64},
    };
    for (const auto& p : plain) {
        if (f == p.format) {
            out.type = p.type;
            return std::nullopt;
        }
    }
    // Timestamps are "ts" plus a unit letter and a colon, with an optional zone after it. For
    // example, "tsm:" sets 1000 units per second.
    if (starts_with(f, "ts") && f.size() >= 4 && f[3] == ':') {
        switch (f[2]) {
            case 's': out.unit_per_second = 1; break;
            case 'm': out.unit_per_second = 1000; break;
            case 'u': out.unit_per_second = 1000000; break;
            case 'n': out.unit_per_second = 1000000000; break;
            default: return unsupported("timestamp");
        }
        // A zoned timestamp is accepted only with aware_utc, because its stored values count from
        // the UTC epoch.
        if (f.size() > 4 && !aware_utc)
            return ImportError{ImportError::Value, "column '" + out.name + "': timestamps with time zone '" +
                                                       std::string(f.substr(4)) +
                                                       "'; pass aware='utc' to write them as UTC"};
        out.type = Type::Timestamp;
        return std::nullopt;
    }
    if (f == "e") return unsupported("float16");
    if (starts_with(f, "d:")) return unsupported("decimal");
    if (f == "z" || f == "Z" || f == "vz" || starts_with(f, "w:")) return unsupported("binary");
    if (starts_with(f, "+")) return unsupported("nested");
    if (starts_with(f, "tt") || starts_with(f, "tD") || starts_with(f, "ti")) return unsupported("time or duration");
    // Any other format is unsupported, with no type name given.
    return unsupported("");
}

// The caller's index already includes any struct shift; the array's own offset is added here. With
// no nulls or no validity buffer, every row is valid.
bool valid_at(const ArrowArray& a, int64_t i) {
    if (a.null_count == 0 || a.n_buffers == 0 || !a.buffers[0]) return true;
    const int64_t bit = a.offset + i;
    return (static_cast<const uint8_t*>(a.buffers[0])[bit >> 3] >> (bit & 7)) & 1;
}

// Splits a count of units into whole seconds and a fraction with floor semantics, so times before
// 1970 move back a second. Example: -1500 at 1000 per second gives secs -2 and frac 500, which is
// 1969-12-31 23:59:58.5.
std::optional<DateTime> datetime_from(int64_t value, int64_t per_second) {
    int64_t secs = value / per_second;
    int64_t frac = value % per_second;
    if (frac < 0) {
        frac += per_second;
        --secs;
    }
    int64_t days = secs / 86400;
    int64_t rem = secs % 86400;
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    // Years outside the supported range give no date-time, and the caller reports that as out of
    // range.
    if (y < kMinYear || y > kMaxYear) return std::nullopt;
    DateTime dt;
    dt.year = int32_t(y);
    dt.month = uint8_t(m);
    dt.day = uint8_t(d);
    dt.hour = uint8_t(rem / 3600);
    dt.minute = uint8_t(rem / 60 % 60);
    dt.second = uint8_t(rem % 60);
    // Every accepted unit divides 10^9 exactly, so this scales the fraction to nanoseconds without
    // rounding.
    dt.nanos = uint32_t(frac * (1000000000 / per_second));
    return dt;
}

// Applies only the array's own offset; callers add the struct shift and the row.
template <class T>
const T* values_of(const ArrowArray& a) {
    return static_cast<const T*>(a.buffers[1]) + a.offset;
}

}  // namespace

// Resets out first, so a failed open leaves no columns from an earlier schema.
std::optional<ImportError> GridReader::open(const ArrowSchema& schema, bool aware_utc, GridReader& out) {
    out = GridReader();
    const std::string_view f = schema.format ? schema.format : "";
    // A struct schema gives one column per child. Anything else is read as a single column.
    if (f == "+s") {
        out.struct_ = true;
        for (int64_t i = 0; i < schema.n_children; ++i) {
            Column c;
            if (auto err = column_type(*schema.children[i], aware_utc, c)) return err;
            out.names_.push_back(c.name);
            out.columns_.push_back(std::move(c));
        }
    } else {
        Column c;
        if (auto err = column_type(schema, aware_utc, c)) return err;
        out.names_.push_back(c.name);
        out.columns_.push_back(std::move(c));
    }
    return std::nullopt;
}

// Appends the batch's rows below the grid's existing rows, with grid.columns cells per row.
std::optional<ImportError> GridReader::append(const ArrowArray& batch, CellGrid& grid) const {
    const int64_t length = batch.length;
    const size_t first_row = grid.rows;
    // A sheet's row count must fit 32 bits, counting the rows already in the grid.
    if (length < 0 || uint64_t(first_row) + uint64_t(length) > UINT32_MAX)
        return ImportError{ImportError::Value, "the table has more rows than a sheet"};
    // A struct batch must have exactly the children its schema had.
    if (struct_ && batch.n_children != int64_t(columns_.size()))
        return ImportError{ImportError::Value, "a record batch does not match its schema"};
    grid.values.resize((first_row + size_t(length)) * grid.columns);
    grid.rows = uint32_t(first_row + size_t(length));
    for (size_t c = 0; c < columns_.size(); ++c) {
        const ArrowArray& array = struct_ ? *batch.children[c] : batch;
        // A struct's own offset shifts every child; its nulls hide whole rows.
        const ArrowArray* parent = struct_ && batch.null_count != 0 ? &batch : nullptr;
        // Children are indexed from the struct's offset, so that offset is passed as the shift and
        // added to each child's own offset.
        if (auto err = read_column(columns_[c], array, struct_ ? batch.offset : 0, length, parent, grid, c, first_row))
            return err;
    }
    return std::nullopt;
}

// Writes one grid column from one Arrow array, touching only present rows. Rows that are absent
// keep whatever the resized grid holds.
std::optional<ImportError> GridReader::read_column(const Column& col, const ArrowArray& a, int64_t shift,
                                                   int64_t length, const ArrowArray* parent, CellGrid& grid, size_t ci,
                                                   size_t first_row) const {
    const size_t width = grid.columns;
    auto out = [&](int64_t i) -> CellValue& { return grid.values[(first_row + size_t(i)) * width + ci]; };
    // A row is present only when both the child and, for a struct with nulls, the parent mark it
    // valid. The parent's own offset is applied in valid_at.
    auto present = [&](int64_t i) { return valid_at(a, shift + i) && (!parent || valid_at(*parent, i)); };
    auto range_error = [&](int64_t i, const std::string& what) {
        return ImportError{ImportError::Value, "column '" + col.name + "', row " + std::to_string(i) + ": " + what};
    };
    // Shared by all eight integer widths. Example: 5000000000 does not fit int32 but a double
    // holds it exactly, so it becomes a number. 2^53+1 rounds when converted, fails the comparison
    // and is an error.
    auto integers = [&](auto* values) -> std::optional<ImportError> {
        for (int64_t i = 0; i < length; ++i) {
            if (!present(i)) continue;
            const auto v = values[shift + i];
            if constexpr (std::is_signed_v<std::remove_cv_t<std::remove_pointer_t<decltype(values)>>>) {
                if (int64_t(v) >= INT32_MIN && int64_t(v) <= INT32_MAX) {
                    out(i) = CellValue::integer(int32_t(v));
                    continue;
                }
                const double d = double(v);
                // Values near INT64_MAX round up to 2^63, so this bound keeps the cast back to
                // int64 in range.
                if (d < 9223372036854775808.0 && int64_t(d) == int64_t(v)) {
                    out(i) = CellValue::number(d);
                    continue;
                }
            } else {
                if (uint64_t(v) <= uint64_t(INT32_MAX)) {
                    out(i) = CellValue::integer(int32_t(v));
                    continue;
                }
                const double d = double(v);
                if (d < 18446744073709551616.0 && uint64_t(d) == uint64_t(v)) {
                    out(i) = CellValue::number(d);
                    continue;
                }
            }
            return range_error(i, "integer " + std::to_string(v) +
                                      " is too large for a 32-bit integer and a float cannot hold it exactly");
        }
        return std::nullopt;
    };
    // Producers are trusted with lengths and offsets (the interface carries
    // no buffer sizes), but missing buffers are caught.
    // (A string column's data buffer may be null when every string is empty.)
    const int64_t needed = col.type == Type::Null ? 0 : 2;
    // Only the values buffer is required. Validity may be absent, and a string column's data
    // buffer is checked per row.
    if (length > 0 && needed > 0) {
        bool ok = a.n_buffers >= needed && a.buffers;
        for (int64_t b = 1; ok && b < needed; ++b) ok = a.buffers[b] != nullptr;
        if (!ok) return ImportError{ImportError::Value, "column '" + col.name + "': a buffer is missing"};
    }
    switch (col.type) {
        case Type::Null: return std::nullopt;
        case Type::Bool: {
            const auto* bits = static_cast<const uint8_t*>(a.buffers[1]);
            for (int64_t i = 0; i < length; ++i) {
                if (!present(i)) continue;
                // Bits are indexed directly, so both the array offset and the shift are added
                // here.
                const int64_t bit = a.offset + shift + i;
                out(i) = CellValue::boolean((bits[bit >> 3] >> (bit & 7)) & 1);
            }
            return std::nullopt;
        }
        case Type::Int8: return integers(values_of<int8_t>(a));
        case Type::Int16: return integers(values_of<int16_t>(a));
        case Type::Int32: return integers(values_of<int32_t>(a));
        case Type::Int64: return integers(values_of<int64_t>(a));
        case Type::UInt8: return integers(values_of<uint8_t>(a));
        case Type::UInt16: return integers(values_of<uint16_t>(a));
        case Type::UInt32: return integers(values_of<uint32_t>(a));
        case Type::UInt64: return integers(values_of<uint64_t>(a));
        case Type::Float32: {
            const float* v = values_of<float>(a);
            for (int64_t i = 0; i < length; ++i)
                if (present(i)) out(i) = CellValue::number(double(v[shift + i]));
            return std::nullopt;
        }
        case Type::Float64: {
            const double* v = values_of<double>(a);
            for (int64_t i = 0; i < length; ++i)
                if (present(i)) out(i) = CellValue::number(v[shift + i]);
            return std::nullopt;
        }
        // Offsets hold length+1 entries from the row's position, in 32 or 64 bits by type.
        case Type::String:
        case Type::LargeString: {
            const char* data = a.n_buffers > 2 ? static_cast<const char*>(a.buffers[2]) : nullptr;
            for (int64_t i = 0; i < length; ++i) {
                if (!present(i)) continue;
                int64_t begin, end;
                if (col.type == Type::String) {
                    const int32_t* off = values_of<int32_t>(a) + shift + i;
                    begin = off[0];
                    end = off[1];
                } else {
                    const int64_t* off = values_of<int64_t>(a) + shift + i;
                    begin = off[0];
                    end = off[1];
                }
                // An empty string needs no data buffer.
                if (end == begin) {
                    out(i) = CellValue::text(std::string_view());
                    continue;
                }
                if (!data || end < begin) return range_error(i, "malformed string offsets or data");
                out(i) = CellValue::text(std::string_view(data + begin, size_t(end - begin)));
            }
            return std::nullopt;
        }
        case Type::StringView: {
            // 16-byte views: the length, then either the text itself (up to
            // 12 bytes) or a 4-byte prefix, a data buffer index and an offset.
            const auto* views = static_cast<const uint8_t*>(a.buffers[1]) + (a.offset + shift) * 16;
            for (int64_t i = 0; i < length; ++i) {
                if (!present(i)) continue;
                const uint8_t* view = views + i * 16;
                int32_t len, index, offset;
                std::memcpy(&len, view, 4);
                // Short strings sit inline after the 4-byte length.
                if (len <= 12) {
                    out(i) = CellValue::text(std::string_view(reinterpret_cast<const char*>(view + 4), size_t(len)));
                    continue;
                }
                std::memcpy(&index, view + 8, 4);
                std::memcpy(&offset, view + 12, 4);
                // Buffers: validity, views, the data buffers, then their sizes.
                if (index < 0 || int64_t(index) + 3 >= a.n_buffers)
                    return range_error(i, "a string view points outside its data buffers");
                // Data buffers start after the validity and views buffers. With two data buffers,
                // n_buffers is 5, so index 1 passes and index 2 fails the check above.
                const char* data = static_cast<const char*>(a.buffers[2 + index]);
                out(i) = CellValue::text(std::string_view(data + offset, size_t(len)));
            }
            return std::nullopt;
        }
        // Days since the epoch, turned into seconds at one unit per second.
        case Type::Date32: {
            const int32_t* v = values_of<int32_t>(a);
            for (int64_t i = 0; i < length; ++i) {
                if (!present(i)) continue;
                auto dt = datetime_from(int64_t(v[shift + i]) * 86400, 1);
                if (!dt) return range_error(i, "date out of range");
                out(i) = CellValue::datetime(*dt);
            }
            return std::nullopt;
        }
        // Date64 counts milliseconds, and Timestamp uses the unit parsed from its format.
        case Type::Date64:
        case Type::Timestamp: {
            const int64_t* v = values_of<int64_t>(a);
            const int64_t per_second = col.type == Type::Date64 ? 1000 : col.unit_per_second;
            for (int64_t i = 0; i < length; ++i) {
                if (!present(i)) continue;
                auto dt = datetime_from(v[shift + i], per_second);
                if (!dt) return range_error(i, "date-time out of range");
                out(i) = CellValue::datetime(*dt);
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace vorlix::arrow
