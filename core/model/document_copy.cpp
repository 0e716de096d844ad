/*
 * Copies a whole Book into plain values. Every text is appended to one arena string and referred
 * to by offset and size, so the arena can reallocate while the copy is built. copy_document holds
 * the book's shared lock for the whole copy, each sheet's lock while that sheet is read, and each
 * cell's or comment's own lock while that record is read. Cell extras go into doc.extras, and each
 * cell refers to its extra by index.
 */
#include "document_copy.hpp"

#include <cstring>

#include "datetime_text.hpp"

namespace vorlix {

namespace {

TextRef keep(std::string& arena, std::string_view s) {
    // The offset is taken before the append, and it stays valid however often the arena later
    // grows.
    TextRef r{arena.size(), s.size()};
    arena.append(s);
    return r;
}

bool is_ascii(std::string_view s) noexcept {
    uint64_t bits = 0;
    size_t i = 0;
    // ORs eight bytes at a time; memcpy allows reading at any alignment.
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        bits |= w;
    }
    for (; i < s.size(); ++i) bits |= static_cast<unsigned char>(s[i]);
    return (bits & 0x8080808080808080ull) == 0;
}

CellCopy copy_cell(DocumentCopy& doc, const Cell& c) {
    SharedGuard g(c.lock);
    CellCopy out;
    out.row = c.row;
    out.column = c.column;
    out.kind = c.value.kind();
    out.dtype = c.dtype;
    out.extra = kNoExtra;
    // Stays true for non-text kinds. DateTime text from write_datetime contains only digits, signs
    // and separators.
    out.text_ascii = true;
    switch (out.kind) {
        // Setting integer gives the union a defined member even for an empty cell.
        case ValueKind::Empty: out.integer = 0; break;
        case ValueKind::Number: out.number = c.value.number(); break;
        case ValueKind::Integer: out.integer = c.value.integer(); break;
        case ValueKind::Bool: out.boolean = c.value.boolean(); break;
        case ValueKind::Text:
            out.text = keep(doc.arena, c.value.text());
            out.text_ascii = is_ascii(c.value.text());
            break;
        case ValueKind::DateTime: {
            // Enough for a signed ten-digit year plus the fixed fields and nine fraction digits.
            char buf[64];
            out.text = keep(doc.arena, std::string_view(buf, write_datetime(c.value.datetime(), buf, 'T')));
            break;
        }
    }
    if (c.extra) {
        const CellExtra& e = *c.extra;
        CellExtraCopy x;
        if (e.formula) x.has_formula = true, x.formula = keep(doc.arena, *e.formula);
        if (e.style) x.has_style = true, x.style = keep(doc.arena, *e.style);
        if (e.hidden_value) x.has_hidden_value = true, x.hidden_value = keep(doc.arena, *e.hidden_value);
        // The type text is copied only for DataType::Other; the other codes need none.
        if (c.dtype == DataType::Other) x.data_type = keep(doc.arena, e.data_type);
        // The size before push_back is the index of the element about to be added.
        out.extra = uint32_t(doc.extras.size());
        doc.extras.push_back(x);
    }
    return out;
}

void copy_sheet_document(DocumentCopy& doc, const Sheet& s, SheetCopy& out) {
    SharedGuard g(s.lock);
    out.name = keep(doc.arena, s.name);
    out.sheet_state = keep(doc.arena, s.sheet_state);
    out.merge_cells = s.merge_cells;
    // Cells are copied in the sheet's ordered_cells order, which is the (row, column) order that
    // SheetCopy promises.
    const std::vector<Cell*>& cells = s.ordered_cells();
    out.cells.reserve(cells.size());
    for (const Cell* c : cells) out.cells.push_back(copy_cell(doc, *c));
    out.rows = s.row_dimensions.rows.entries();
    out.default_height = s.row_dimensions.default_height;
    out.columns = s.column_dimensions.columns.entries();
    out.default_width = s.column_dimensions.default_width;
    out.comments.reserve(s.comments.size());
    for (const Ref<Comment>& cm : s.comments) {
        // Each comment is locked on its own, while the sheet's lock is still held.
        SharedGuard cg(cm->lock);
        out.comments.push_back({cm->row, cm->column, keep(doc.arena, cm->author), keep(doc.arena, cm->text)});
    }
}

}  // namespace

DocumentCopy copy_document(const Book& book) {
    DocumentCopy doc;
    SharedGuard g(book.lock);
    doc.sheets.resize(book.sheets.size());
    for (size_t i = 0; i < book.sheets.size(); ++i) copy_sheet_document(doc, *book.sheets[i], doc.sheets[i]);
    return doc;
}

}  // namespace vorlix
