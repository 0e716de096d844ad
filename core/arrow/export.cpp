/*
 * Turns a copied range of cells into a columnar table and hands it out through the Arrow C data
 * and stream interfaces. table_from_range makes two passes over the copied cells. The first
 * records which value kinds each column holds and takes names from the header row; buffers are
 * then sized from each column's chosen format. The second pass writes validity bits, fixed-width
 * values or string offsets. The export functions wrap a shared pointer to the finished table in
 * Arrow structures whose buffers and strings point into it, and every parent and child structure
 * holds its own reference.
 */
#include "arrow/export.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "model/coordinates.hpp"

namespace vorlix::arrow {

// Counts years from March, so the leap day is the last day of a year and drops out of the month
// arithmetic. Example: 2000-03-01 gives y=2000, era=5, yoe=0, doy=0, doe=0, and 5*146097-719468 =
// 11017.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) noexcept {
    // Proleptic Gregorian calendar, eras of 400 years (days before 1970-01-01 are negative).
    y -= m <= 2;
    // Rounds toward minus infinity, so negative years land in the right 400-year era.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // Day of the year counted from March 1: March gives 0, and January gives (153*10+2)/5 = 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day number of 1970-01-01 on this scale, so 1970-01-01 gives 0.
    return era * 146097 + int64_t(doe) - 719468;
}

// The inverse of days_from_civil. It splits the day count into a 400-year era, a year of the era
// and a day counted from March 1.
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) noexcept {
    // Moves day 0 to the start of the March-based count used by days_from_civil.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // Removes the leap days from doe so that integer division by 365 gives the year of the era, 0
    // to 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // mp 0 is March, so mp 10 and 11 are January and February of the next year.
    m = mp < 10 ? mp + 3 : mp - 9;
    y = int64_t(yoe) + era * 400 + (m <= 2);
}

// Naive date-time with no time zone. Nanoseconds are truncated to whole microseconds: 1970-01-02
// 00:00:01 with 500000000 nanos gives 86401500000.
int64_t datetime_to_micros(const DateTime& dt) noexcept {
    const int64_t days = days_from_civil(dt.year, dt.month, dt.day);
    const int64_t seconds = days * 86400 + dt.hour * 3600 + dt.minute * 60 + dt.second;
    return seconds * 1000000 + int64_t(dt.nanos / 1000);
}

namespace {

// Bit flags, so a column's set of kinds fits in one byte.
enum class Kinds : uint8_t { Text = 1, Number = 2, Integer = 4, Bool = 8, DateTime = 16 };

// Collects what one column holds. count covers non-empty cells only, and the two flags matter only
// for numbers.
struct ColumnKinds {
    uint8_t seen = 0;
    int64_t count = 0;
    bool wide_whole = false;  // a whole number beyond 32 bits but within 64
    bool fractional = false;  // a number no 64-bit integer holds
    void add(const CellValue& v) {
        ++count;
        switch (v.kind()) {
            case ValueKind::Text: seen |= uint8_t(Kinds::Text); break;
            case ValueKind::Integer: seen |= uint8_t(Kinds::Integer); break;
            case ValueKind::Bool: seen |= uint8_t(Kinds::Bool); break;
            case ValueKind::DateTime: seen |= uint8_t(Kinds::DateTime); break;
            case ValueKind::Number: {
                seen |= uint8_t(Kinds::Number);
                const double d = v.number();
                // The bounds are -2^63 and 2^63. A number is treated as whole only when an int64
                // can hold it exactly, which the 'l' case of the second pass relies on.
                if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 &&
                    d < 9223372036854775808.0) {
                    if (d < INT32_MIN || d > INT32_MAX) wide_whole = true;
                } else {
                    fractional = true;
                }
                break;
            }
            // Undoes the increment above, so empty cells count as nulls.
            case ValueKind::Empty: --count; break;
        }
    }
    // Chooses the Arrow format from the kinds seen. Integer plus Number with a wide whole value
    // and nothing fractional gives "l". Number alone gives "g", even when whole. Any mix across
    // families, such as Bool plus Integer, gives "u".
    const char* format() const {
        const uint8_t num = uint8_t(Kinds::Number), integer = uint8_t(Kinds::Integer);
        // A column with only empty cells becomes an Arrow null column.
        if (seen == 0) return "n";
        if (seen == integer) return "i";
        // Only numeric kinds were seen.
        if ((seen & ~(num | integer)) == 0) {
            const bool mixed = (seen & integer) && (seen & num);
            return mixed && wide_whole && !fractional ? "l" : "g";
        }
        if (seen == uint8_t(Kinds::Bool)) return "b";
        if (seen == uint8_t(Kinds::DateTime)) return "tsu:";
        return "u";
    }
};

// LSB-first numbering, as in Arrow bitmaps: row 10 sets bit 2 of byte 1.
void set_bit(std::vector<uint8_t>& bits, int64_t i) { bits[size_t(i >> 3)] |= uint8_t(1u << (i & 7)); }

// Builds a string column's offsets of rows+1 entries. Each row up to the current one takes the
// current text length, so skipped rows become empty spans. This requires a column's rows to arrive
// in ascending order. Example: "ab" at row 0 and "c" at row 2, finished with 3 rows, gives offsets
// 0,2,2,3.
struct StringBuilder {
    std::vector<int64_t> offsets;
    int64_t next_row = 0;
    void add(ExportColumn& col, int64_t row, std::string_view s) {
        while (next_row <= row) offsets[size_t(next_row++)] = int64_t(col.text.size());
        col.text.append(s);
    }
    void finish(ExportColumn& col, int64_t rows) {
        while (next_row <= rows) offsets[size_t(next_row++)] = int64_t(col.text.size());
        // 32-bit offsets while the text fits; otherwise the column becomes large string "U" with
        // 64-bit offsets.
        if (col.text.size() <= size_t(std::numeric_limits<int32_t>::max())) {
            col.values.resize(offsets.size() * 4);
            auto* out = reinterpret_cast<int32_t*>(col.values.data());
            for (size_t i = 0; i < offsets.size(); ++i) out[i] = int32_t(offsets[i]);
        } else {
            col.format.replace(0, col.format.size(), 1, 'U');  // not = "U": GCC 12 warns falsely (-Wrestrict)
            col.values.resize(offsets.size() * 8);
            std::memcpy(col.values.data(), offsets.data(), offsets.size() * 8);
        }
        // Frees the staging offsets once they are copied into values.
        std::vector<int64_t>().swap(offsets);
    }
};

}  // namespace

ExportTable table_from_range(const RangeCopy& copy, bool header) {
    ExportTable t;
    const uint64_t range_rows = copy.range.row_count();
    const uint32_t cols = copy.range.column_count();
    const uint32_t first = header ? 1 : 0;
    // The header row is not data, so a range holding only the header has zero rows.
    t.rows = int64_t(range_rows > first ? range_rows - first : 0);
    t.columns.resize(cols);
    std::vector<ColumnKinds> kinds(cols);
    char buf[kValueTextBuffer];
    // Default names are column letters; a non-empty header cell replaces one below. Cell rows and
    // columns are relative to the range.
    for (uint32_t c = 0; c < cols; ++c) t.columns[c].name = column_number_to_letter(uint16_t(copy.range.min_col + c));
    for (const CopiedCell& cell : copy.cells) {
        if (cell.row < first) {
            if (cell.value.kind() != ValueKind::Empty) t.columns[cell.col].name = value_text_view(cell.value, buf);
            continue;
        }
        kinds[cell.col].add(cell.value);
    }

    std::vector<StringBuilder> strings(cols);
    for (uint32_t c = 0; c < cols; ++c) {
        ExportColumn& col = t.columns[c];
        col.format = kinds[c].format();
        // Every row without a non-empty value is a null.
        col.null_count = t.rows - kinds[c].count;
        // A validity bitmap only when nulls exist; "n" columns carry no buffers at all.
        if (col.null_count > 0 && col.format != "n") col.validity.assign(size_t((t.rows + 7) / 8), 0);
        if (col.format == "b")
            col.values.assign(size_t((t.rows + 7) / 8), 0);
        else if (col.format == "i")
            col.values.assign(size_t(t.rows) * 4, 0);
        else if (col.format == "l" || col.format == "g" || col.format == "tsu:")
            col.values.assign(size_t(t.rows) * 8, 0);
        else if (col.format == "u")
            strings[c].offsets.assign(size_t(t.rows) + 1, 0);
    }

    // The second pass writes each value at its row; skipping empty cells leaves their validity bit
    // at 0.
    for (const CopiedCell& cell : copy.cells) {
        if (cell.row < first || cell.value.kind() == ValueKind::Empty) continue;
        const int64_t r = int64_t(cell.row - first);
        ExportColumn& col = t.columns[cell.col];
        if (!col.validity.empty()) set_bit(col.validity, r);
        const CellValue& v = cell.value;
        // The first character is enough: 't' stands for "tsu:" and the default case for "u".
        switch (col.format[0]) {
            case 'b':
                if (v.boolean()) set_bit(col.values, r);
                break;
            case 'i': {
                const int32_t x = v.integer();
                std::memcpy(col.values.data() + r * 4, &x, 4);
                break;
            }
            case 'l': {
                // The first pass ensured every Number in an 'l' column is whole and fits in int64.
                const int64_t x = v.kind() == ValueKind::Integer ? v.integer() : int64_t(v.number());
                std::memcpy(col.values.data() + r * 8, &x, 8);
                break;
            }
            case 'g': {
                const double x = v.kind() == ValueKind::Integer ? double(v.integer()) : v.number();
                std::memcpy(col.values.data() + r * 8, &x, 8);
                break;
            }
            case 't': {
                const int64_t x = datetime_to_micros(v.datetime());
                std::memcpy(col.values.data() + r * 8, &x, 8);
                break;
            }
            // Strings store the text form of whatever kind the cell has, which covers mixed
            // columns.
            default: strings[cell.col].add(col, r, value_text_view(v, buf)); break;
        }
    }
    // Fills the trailing offsets, and switches a column to "U" if its text has grown too large.
    for (uint32_t c = 0; c < cols; ++c)
        if (t.columns[c].format == "u") strings[c].finish(t.columns[c], t.rows);
    return t;
}

// ------------------------------------------------------------------ export

namespace {

using TablePtr = std::shared_ptr<const ExportTable>;

// Buffers may not be null for some consumers even when empty.
alignas(64) const uint8_t kEmpty[64] = {};

// An empty vector may report a null data pointer.
const void* buffer(const std::vector<uint8_t>& v) { return v.empty() ? kEmpty : v.data(); }

// Each child schema keeps the table alive on its own, so its format and name pointers stay valid
// after the parent is released.
struct ChildSchemaData {
    TablePtr table;
};

void release_child_schema(ArrowSchema* s) {
    delete static_cast<ChildSchemaData*>(s->private_data);
    s->release = nullptr;
}

struct SchemaData {
    TablePtr table;
    std::vector<ArrowSchema> children;
    std::vector<ArrowSchema*> pointers;
};

// A consumer may move a child out and release it separately, which clears its release pointer, so
// only the remaining children are released here.
void release_schema(ArrowSchema* s) {
    auto* d = static_cast<SchemaData*>(s->private_data);
    for (ArrowSchema& c : d->children)
        if (c.release) c.release(&c);
    delete d;
    s->release = nullptr;
}

// The buffer pointer array must outlive the ArrowArray that points to it, so it lives in the
// private data.
struct ChildArrayData {
    TablePtr table;
    const void* buffers[3] = {nullptr, nullptr, nullptr};
};

void release_child_array(ArrowArray* a) {
    delete static_cast<ChildArrayData*>(a->private_data);
    a->release = nullptr;
}

// The struct parent has a single buffer, a null validity bitmap.
struct ArrayData {
    TablePtr table;
    const void* buffers[1] = {nullptr};
    std::vector<ArrowArray> children;
    std::vector<ArrowArray*> pointers;
};

void release_array(ArrowArray* a) {
    auto* d = static_cast<ArrayData*>(a->private_data);
    for (ArrowArray& c : d->children)
        if (c.release) c.release(&c);
    delete d;
    a->release = nullptr;
}

}  // namespace

// A "+s" struct schema with one nullable child per column. The format and name strings point into
// the table.
void export_schema(const TablePtr& table, ArrowSchema* out) {
    auto d = std::make_unique<SchemaData>();
    d->table = table;
    const size_t n = table->columns.size();
    d->children.resize(n);
    d->pointers.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const ExportColumn& col = table->columns[i];
        ArrowSchema& c = d->children[i];
        c = ArrowSchema{
            col.format.c_str(), col.name.c_str(), nullptr, ARROW_FLAG_NULLABLE, 0, nullptr, nullptr, nullptr, nullptr};
        c.private_data = new ChildSchemaData{table};
        c.release = release_child_schema;
        d->pointers[i] = &c;
    }
    *out = ArrowSchema{"+s", "", nullptr, 0, int64_t(n), d->pointers.data(), nullptr, release_schema, nullptr};
    // Ownership passes to the release callback only after every child is set up.
    out->private_data = d.release();
}

// One struct array of all rows. Children point their buffers straight into the table's vectors,
// with offset 0.
void export_array(const TablePtr& table, ArrowArray* out) {
    auto d = std::make_unique<ArrayData>();
    d->table = table;
    const size_t n = table->columns.size();
    const int64_t rows = table->rows;
    d->children.resize(n);
    d->pointers.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const ExportColumn& col = table->columns[i];
        ArrowArray& c = d->children[i];
        auto cd = std::make_unique<ChildArrayData>();
        cd->table = table;
        int64_t n_buffers;
        cd->buffers[0] = col.validity.empty() ? nullptr : col.validity.data();
        // A null column has no buffers, and every row of it counts as null.
        if (col.format == "n") {
            n_buffers = 0;
        } else if (col.format == "u" || col.format == "U") {
            n_buffers = 3;
            cd->buffers[1] = buffer(col.values);
            cd->buffers[2] = col.text.empty() ? static_cast<const void*>(kEmpty) : col.text.data();
        } else {
            n_buffers = 2;
            cd->buffers[1] = buffer(col.values);
        }
        const int64_t nulls = col.format == "n" ? rows : col.null_count;
        c = ArrowArray{rows, nulls, 0, n_buffers, 0, cd->buffers, nullptr, nullptr, release_child_array, nullptr};
        c.private_data = cd.release();
        d->pointers[i] = &c;
    }
    *out = ArrowArray{rows, 0, 0, 1, int64_t(n), d->buffers, d->pointers.data(), nullptr, release_array, nullptr};
    out->private_data = d.release();
}

namespace {

struct StreamData {
    TablePtr table;
    bool done = false;
    std::string error;
};

// Allocation failure is reported as ENOMEM, with a message for stream_last_error.
int stream_get_schema(ArrowArrayStream* s, ArrowSchema* out) {
    auto* d = static_cast<StreamData*>(s->private_data);
    try {
        export_schema(d->table, out);
        return 0;
    } catch (const std::bad_alloc&) {
        d->error = "out of memory";
        return ENOMEM;
    }
}

// Yields the whole table as one batch and then ends. A table with no rows ends at once.
int stream_get_next(ArrowArrayStream* s, ArrowArray* out) {
    auto* d = static_cast<StreamData*>(s->private_data);
    if (d->done || d->table->rows == 0) {
        d->done = true;
        std::memset(out, 0, sizeof *out);  // release == nullptr: the end of the stream
        return 0;
    }
    try {
        export_array(d->table, out);
        d->done = true;
        return 0;
    } catch (const std::bad_alloc&) {
        d->error = "out of memory";
        return ENOMEM;
    }
}

// Returns null when no error has occurred.
const char* stream_last_error(ArrowArrayStream* s) {
    auto* d = static_cast<StreamData*>(s->private_data);
    return d->error.empty() ? nullptr : d->error.c_str();
}

void stream_release(ArrowArrayStream* s) {
    delete static_cast<StreamData*>(s->private_data);
    s->release = nullptr;
}

}  // namespace

// The stream shares the table, and each schema or batch it yields takes its own reference.
void export_stream(const TablePtr& table, ArrowArrayStream* out) {
    auto d = std::make_unique<StreamData>();
    d->table = table;
    *out = ArrowArrayStream{stream_get_schema, stream_get_next, stream_last_error, stream_release, d.release()};
}

}  // namespace vorlix::arrow
