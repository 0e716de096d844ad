// The book document, written into a text sink (json_text.hpp, text_sink.hpp).
#include <charconv>
#include <cstring>

#include "book_ops.hpp"
#include "datetime_text.hpp"
#include "json_text.hpp"
#include "number_text.hpp"

namespace vorlix {

namespace {

// Copies the literal without its terminating null (N counts it) and returns the new end. It never
// checks bounds, so the caller must already have reserved the room.
template <size_t N>
inline char* lit(char* o, const char (&s)[N]) noexcept {
    std::memcpy(o, s, N - 1);
    return o + N - 1;
}

template <class Int>
inline char* put_int(char* o, Int v) noexcept {
    // Writes the decimal digits of v and returns their end. Twenty-four bytes cover any 64-bit
    // integer with its sign, which is why every caller reserves 24.
    return std::to_chars(o, o + 24, v).ptr;
}

template <class Int>
void append_int(TextSink& out, Int v) {
    // Reserves room, writes into it, then commits only up to the returned end.
    out.commit(put_int(out.room(24), v));
}

// Non-finite values come out as null, because write_json_number writes them so.
void append_number(TextSink& out, double d) { out.commit(write_json_number(d, out.room(kJsonNumberMax))); }

// Room for a cell's fixed parts and any value that is not a text: the keys,
// two coordinates, a date-time (at most 40 bytes with its quotes) or a number.
constexpr size_t kCellRoom = 160;

// `,"data_type":"s"` and the like for the codes with a fixed name.
std::string_view data_type_member(DataType t) noexcept {
    // DataType::Other has no fixed name and yields an empty view, so putting it writes nothing;
    // append_cell writes that code's own text instead.
    switch (t) {
        case DataType::General: return ",\"data_type\":\"General\"";
        case DataType::Text: return ",\"data_type\":\"s\"";
        case DataType::Number: return ",\"data_type\":\"n\"";
        case DataType::Bool: return ",\"data_type\":\"b\"";
        case DataType::DateTime: return ",\"data_type\":\"d\"";
        case DataType::Formula: return ",\"data_type\":\"f\"";
        case DataType::Other: break;
    }
    return {};
}

void append_optional(TextSink& out, std::string_view member, const std::optional<std::string>& s) {
    if (!s) return;
    out.put(member);
    append_json_string(*s, out);
}

// Holds the cell's shared lock for the whole write. For row 3, column 2, value 1.5, code Number
// and no extra, it writes {"row":3,"column":2,"value":1.5,"data_type":"n"}.
void append_cell(TextSink& out, const Cell& c) {
    SharedGuard g(c.lock);
    // The fixed keys, both coordinates and any non-text value are written straight into this one
    // reservation of kCellRoom bytes, with no per-piece checks.
    char* o = out.room(kCellRoom);
    o = lit(o, "{\"row\":");
    o = put_int(o, c.row);
    o = lit(o, ",\"column\":");
    o = put_int(o, c.column);
    o = lit(o, ",\"value\":");
    const CellValue& v = c.value;
    switch (v.kind()) {
        case ValueKind::Empty: o = lit(o, "null"); break;
        case ValueKind::Number: o = write_json_number(v.number(), o); break;
        case ValueKind::Integer: o = put_int(o, v.integer()); break;
        case ValueKind::Bool: o = v.boolean() ? lit(o, "true") : lit(o, "false"); break;
        case ValueKind::DateTime:
            *o++ = '"';
            // write_datetime returns a byte count, not a pointer, so it is added to o.
            o += write_datetime(v.datetime(), o, 'T');
            *o++ = '"';
            break;
        case ValueKind::Text:
            // A text can be any length, so the bytes so far are committed and the string goes
            // through the sink, which can grow.
            out.commit(o);
            append_json_string(v.text(), out);
            // The old room may no longer be valid after the sink grew, so fresh room is taken;
            // nothing more is written into it before the commit below.
            o = out.room(kCellRoom);
            break;
    }
    // Without extra there is no formula, style or hidden value. Only the code's fixed member
    // follows, and for Other that member is empty.
    if (!c.extra) {
        out.commit(o);
        out.put(data_type_member(c.dtype));
        out.put('}');
        return;
    }
    out.commit(o);
    append_optional(out, ",\"formula\":", c.extra->formula);
    // An Other code keeps its name in extra->data_type and is written as an escaped string.
    if (c.dtype == DataType::Other) {
        out.put(",\"data_type\":");
        append_json_string(c.extra->data_type, out);
    } else {
        out.put(data_type_member(c.dtype));
    }
    append_optional(out, ",\"style_id\":", c.extra->style);
    append_optional(out, ",\"hidden_value\":", c.extra->hidden_value);
    out.put('}');
}

// {"rows":{"7":{"row_num":7,"height":30.0,"hidden":false}},"default_height":20.0},
// the same shape for columns; the entries object is left out when empty.
template <class Entry, class NumberAndSize>
void append_dimensions(TextSink& out, const char* table, const char* number_key, const char* size_key,
                       const std::vector<Entry>& entries, NumberAndSize number_and_size, const char* default_key,
                       double default_size) {
    // Each entry's number appears twice: as the quoted key and as the number field.
    out.put('{');
    if (!entries.empty()) {
        out.put('"');
        out.put(table);
        out.put("\":{");
        bool first = true;
        for (const Entry& e : entries) {
            // The lambda maps an entry to its number and size; for columns it widens col_num to
            // uint32_t.
            auto [number, size] = number_and_size(e);
            if (!first) out.put(',');
            first = false;
            out.put('"');
            append_int(out, number);
            out.put("\":{\"");
            out.put(number_key);
            out.put("\":");
            append_int(out, number);
            out.put(",\"");
            out.put(size_key);
            out.put("\":");
            append_number(out, size);
            out.put(e.hidden ? ",\"hidden\":true}" : ",\"hidden\":false}");
        }
        // Closes the entries object; the comma separates it from the default member that always
        // follows.
        out.put("},");
    }
    out.put('"');
    out.put(default_key);
    out.put("\":");
    append_number(out, default_size);
    out.put('}');
}

// The sheet's shared lock is held throughout, which ordered_cells requires of its callers.
// merge_cells is left out when empty, while cells and comments are always written, as [] if empty.
void append_sheet(TextSink& out, const Sheet& s) {
    SharedGuard g(s.lock);
    out.put("{\"name\":");
    append_json_string(s.name, out);
    out.put(",\"sheet_state\":");
    append_json_string(s.sheet_state, out);
    if (!s.merge_cells.empty()) {
        out.put(",\"merge_cells\":[");
        bool first = true;
        for (const MergeCell& m : s.merge_cells) {
            if (!first) out.put(',');
            first = false;
            out.put('[');
            append_int(out, m.start_row);
            out.put(',');
            append_int(out, m.end_row);
            out.put(',');
            append_int(out, m.start_col);
            out.put(',');
            append_int(out, m.end_col);
            out.put(']');
        }
        out.put(']');
    }
    out.put(",\"cells\":[");
    // The kept (row, column) order is exactly what sorting copies would give;
    // each cell is read under its own lock as it is written.
    bool first = true;
    // This may sort and publish the kept order while only the shared lock is held.
    for (const Cell* c : s.ordered_cells()) {
        if (!first) out.put(',');
        first = false;
        append_cell(out, *c);
    }
    out.put("],\"row_dimensions\":");
    append_dimensions(
        out, "rows", "row_num", "height", s.row_dimensions.rows.entries(),
        [](const RowDimension& r) { return std::pair(r.row_num, r.height); }, "default_height",
        s.row_dimensions.default_height);
    out.put(",\"column_dimensions\":");
    append_dimensions(
        out, "columns", "col_num", "width", s.column_dimensions.columns.entries(),
        [](const ColumnDimension& c) { return std::pair(uint32_t(c.col_num), c.width); }, "default_width",
        s.column_dimensions.default_width);
    out.put(",\"comments\":[");
    first = true;
    for (const Ref<Comment>& cm : s.comments) {
        if (!first) out.put(',');
        first = false;
        // Each comment's author and text are read under that comment's own lock.
        SharedGuard cg(cm->lock);
        out.put("{\"row\":");
        append_int(out, cm->row);
        out.put(",\"column\":");
        append_int(out, cm->column);
        out.put(",\"author\":");
        append_json_string(cm->author, out);
        out.put(",\"text\":");
        append_json_string(cm->text, out);
        out.put('}');
    }
    out.put("]}");
}

}  // namespace

// For one sheet named "S" with state "visible", 10 cells and nothing else, the hint is 64 + 256 +
// 1 + 7 + 960 = 1288.
size_t book_json_size_hint(const Book& book) {
    SharedGuard g(book.lock);
    // About 60 bytes make a typical cell; texts make some longer. A block that
    // turns out too small costs one copy, one too large only address space.
    size_t hint = 64;
    for (const auto& s : book.sheets) {
        SharedGuard sg(s->lock);
        hint += 256 + s->name.size() + s->sheet_state.size() + 96 * s->cells.size() +
                64 * (s->comments.size() + s->merge_cells.size() + s->row_dimensions.rows.size() +
                      s->column_dimensions.columns.size());
    }
    return hint;
}

// The book's shared lock is held for the whole write, and sheets appear in the order of
// book.sheets.
void write_book_json(const Book& book, TextSink& out) {
    SharedGuard g(book.lock);
    out.put("{\"sheets\":[");
    bool first = true;
    for (const auto& s : book.sheets) {
        if (!first) out.put(',');
        first = false;
        append_sheet(out, *s);
    }
    out.put("]}");
}

void write_book_json(const Book& book, std::string& out) {
    // The book lock is taken once here for the hint and again inside the write, so the book can
    // change between the two. The hint is only a starting size.
    TextSink sink(book_json_size_hint(book));
    write_book_json(book, sink);
    // Copies the finished text into out, replacing whatever out held before.
    out.assign(sink.text());
}

std::string write_book_json(const Book& book) {
    std::string out;
    write_book_json(book, out);
    return out;
}

}  // namespace vorlix
