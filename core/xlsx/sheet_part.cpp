/*
 * Writes one worksheet part of an .xlsx package as a series of deflated pieces handed to a
 * ZipWriter, and builds the comments part and legacy VML drawing for the sheet's notes.
 * write_worksheet holds the sheet's shared lock throughout. It can first widen columns to fit
 * their contents, then emits the head (views, default sizes, columns). It cuts the ordered cells
 * into row-aligned slices, which render_slice formats with a CellFormatter and deflates, possibly
 * in parallel on the pool; the sink receives them strictly in slice order. The tail (filter,
 * merges, print and page setup, drawing link) closes the part and is the only piece deflated with
 * its flag set to true. Anything the format cannot hold surfaces as a Refusal whose message starts
 * with where(), and a failing zip.add throws SinkFailure.
 */
#include "xlsx/sheet_part.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <oneapi/tbb/parallel_for.h>

#include "model/value.hpp"
#include "platform/pool.hpp"
#include "xlsx/xml_text.hpp"

namespace vorlix::xlsx {

namespace {

constexpr std::string_view kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Cells per slice of sheet data: about 300 kB of XML, large enough
// that a slice's own deflate set-up is lost in the noise.
constexpr size_t kSliceCells = 8192;

// Writes the decimal digits straight into out; 24 chars hold any 64-bit value with its sign.
template <class Int>
void append_int(std::string& out, Int v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Wraps text in a <t> element, adding xml:space="preserve" when needs_space_preserve asks for it,
// so readers keep whitespace they could otherwise drop.
void append_text_element(std::string& out, std::string_view text) {
    if (needs_space_preserve(text))
        out += "<t xml:space=\"preserve\">";
    else
        out += "<t>";
    append_xml_text(out, text);
    out += "</t>";
}

// A one-cell range comes out as a single reference; otherwise both corners are joined by ':'.
std::string range_ref(uint32_t top, uint16_t left, uint32_t bottom, uint16_t right) {
    std::string s = cell_ref(top, left);
    if (top != bottom || left != right) {
        s += ':';
        append_cell_ref(s, bottom, right);
    }
    return s;
}

// Formats cells into XML; one per slice, used by one thread at a time.
class CellFormatter {
public:
    // Keeps references only, so a formatter must not outlive the plan or options it was built
    // with.
    CellFormatter(const SheetPlan& plan, const WriteOptions& options) : plan_(plan), options_(options) {}

    // The cell's XML, read under its lock. Throws Refusal for what the file cannot hold.
    void cell(std::string& out, const Cell& c) {
        // The shared lock is held until the cell's XML is complete, so value, style and formula
        // are read as one consistent state.
        SharedGuard g(c.lock);
        const CellValue& v = c.value;
        const ValueKind kind = v.kind();
        // Date-time values default to options_.date_xf so they show as dates even without a style;
        // every other kind starts at format 0.
        uint32_t xf = kind == ValueKind::DateTime ? options_.date_xf : 0;
        // A style id overrides the default, with its date variant chosen for date-time values.
        if (c.extra && c.extra->style) xf = style_xf(*c.extra->style, kind, c);
        const bool formula = c.dtype == DataType::Formula && c.has_formula();
        // An unstyled, empty, formula-less cell writes no <c> at all; a styled empty cell still
        // needs one to carry its s attribute.
        if (!formula && kind == ValueKind::Empty && xf == 0) return;  // nothing to say about it

        out += "<c r=\"";
        append_cell_ref(out, c.row, c.column);
        out += '"';
        if (xf) {
            out += " s=\"";
            append_int(out, xf);
            out += '"';
        }
        if (formula) {
            // Safe to dereference because has_formula() was checked above.
            std::string_view f = *c.extra->formula;
            // Formulas are stored without the leading '='; a lone "=" becomes empty and is refused
            // on the next line.
            if (!f.empty() && f.front() == '=') f.remove_prefix(1);
            if (f.empty()) refuse(c, "empty formula");
            // The limit counts UTF-16 units, not UTF-8 bytes.
            if (utf16_length(f) > kMaxFormula) refuse(c, "formula longer than 8,192 characters");
            // The t attribute tells the reader how to take the cached value that follows: "str"
            // for text, "b" for booleans, "e" for non-finite numbers.
            type_attribute(out, v);
            out += "><f>";
            append_xml_text(out, f);
            out += "</f>";
            // A cached text result goes in <v> as a formula string, not as an inline string.
            if (kind == ValueKind::Text) {
                check_text(c, v.text());
                out += "<v>";
                append_xml_text(out, v.text());
                out += "</v>";
            } else if (kind != ValueKind::Empty) {
                out += "<v>";
                scalar(out, v, c);
                out += "</v>";
            }
            out += "</c>";
            return;
        }
        switch (kind) {
            // Reached only for a styled empty cell, which closes as <c r=".." s=".."/>.
            case ValueKind::Empty: out += "/>"; return;
            case ValueKind::Text:
                check_text(c, v.text());
                // Plain text is written as an inline string, so the package needs no
                // shared-strings table for it.
                out += " t=\"inlineStr\"><is>";
                append_text_element(out, v.text());
                out += "</is></c>";
                return;
            default:
                type_attribute(out, v);
                out += "><v>";
                scalar(out, v, c);
                out += "</v></c>";
                return;
        }
    }

    // Message reads "sheet 'Name', cell B3: what"; [[noreturn]] lets callers rely on control never
    // coming back.
    [[noreturn]] void refuse(const Cell& c, std::string_view what) const {
        throw Refusal(where(plan_.name, c.row, c.column) + ": " + std::string(what));
    }

private:
    // Finite numbers, integers and date-times carry no t, so readers take them as numbers.
    static void type_attribute(std::string& out, const CellValue& v) {
        switch (v.kind()) {
            case ValueKind::Text: out += " t=\"str\""; return;
            case ValueKind::Bool: out += " t=\"b\""; return;
            case ValueKind::Number:
                if (!std::isfinite(v.number())) out += " t=\"e\"";
                return;
            default: return;
        }
    }

    // The value of a number, integer, boolean or date-time cell.
    void scalar(std::string& out, const CellValue& v, const Cell& c) const {
        switch (v.kind()) {
            case ValueKind::Number: {
                double d = v.number();
                // NaN and the infinities have no number form: the error value a
                // spreadsheet shows for them.
                if (std::isfinite(d)) {
                    const size_t start = out.size();
                    append_number(out, d);
                    // An integral double keeps a fraction so that readers tell it from an integer.
                    if (out.find_first_of(".e", start) == std::string::npos) out += ".0";
                } else {
                    // Paired with t="e" from type_attribute, the reader takes this as an error
                    // value.
                    out += "#NUM!";
                }
                return;
            }
            // Integers get no ".0", which is how readers tell them from doubles.
            case ValueKind::Integer: append_int(out, v.integer()); return;
            case ValueKind::Bool: out += v.boolean() ? '1' : '0'; return;
            case ValueKind::DateTime: {
                double serial;
                // date_serial fails outside the range the file can show; the refusal quotes the
                // value's own text.
                if (!date_serial(v.datetime(), serial)) {
                    char buf[kValueTextBuffer];
                    refuse(c, "date-time " + quoted(value_text_view(v, buf)) +
                                  " lies outside 1900-01-01..9999-12-31, the dates the file can show");
                }
                // The serial is written as is, so a midnight date-time appears as a whole number.
                append_number(out, serial);
                return;
            }
            default: return;
        }
    }

    // For example 40,000 bytes of two-byte UTF-8 characters are 20,000 UTF-16 units and pass.
    void check_text(const Cell& c, std::string_view text) const {
        // Every UTF-8 byte is at most one UTF-16 unit: short texts need no count.
        if (text.size() > kMaxText && utf16_length(text) > kMaxText) refuse(c, "text longer than 32,767 characters");
    }

    // Caches the last style looked up, so a run of cells sharing one style id costs a single map
    // lookup; unknown ids are refused.
    uint32_t style_xf(const std::string& style, ValueKind kind, const Cell& c) {
        if (!last_style_ || *last_style_ != style) {
            auto it = options_.styles.find(std::string_view(style));
            if (it == options_.styles.end()) refuse(c, "unknown style id " + quoted(style));
            // Points at the map's own key, which stays valid as long as options_.styles is left
            // unchanged while formatting.
            last_style_ = &it->first;
            last_ref_ = it->second;
        }
        return kind == ValueKind::DateTime ? last_ref_.date_xf : last_ref_.xf;
    }

    const SheetPlan& plan_;
    const WriteOptions& options_;
    // Null until the first styled cell, which forces the first lookup.
    const std::string* last_style_ = nullptr;
    StyleRef last_ref_;
};

// A row with a dimension entry gets its height marked custom, plus the hidden flag when set;
// otherwise a bare <row r="..">.
void open_row(std::string& out, uint32_t row, const RowDimension* dim) {
    out += "<row r=\"";
    append_int(out, row);
    out += '"';
    if (dim) {
        out += " ht=\"";
        append_number(out, dim->height);
        out += "\" customHeight=\"1\"";
        if (dim->hidden) out += " hidden=\"1\"";
    }
    out += '>';
}

struct Slice {
    size_t begin = 0, end = 0;        // cell indexes
    // Bounding dimension rows by [row_lo, row_hi) makes each RowDimension land in exactly one
    // slice.
    uint64_t row_lo = 0, row_hi = 0;  // rows [lo, hi) this slice writes, dimension-only rows included
    Piece piece;
    // Holds the refusal message so the caller can throw it in slice order after parallel
    // rendering.
    std::string error;
};

// Walks the slice's cells and the dimension-only rows in [row_lo, row_hi) together in ascending
// row order, writing one <row> per distinct row.
void render_slice(const SheetPlan& plan, const WriteOptions& options, const std::vector<Cell*>& cells, Slice& slice) {
    std::string xml;
    xml.reserve((slice.end - slice.begin) * 40 + 256);
    CellFormatter fmt(plan, options);
    const auto& dims = plan.rows;
    // Starts at the first dimension entry with row_num >= row_lo, which requires plan.rows sorted
    // by row_num.
    size_t d = std::lower_bound(dims.begin(), dims.end(), slice.row_lo,
                                [](const RowDimension& r, uint64_t row) { return r.row_num < row; }) -
               dims.begin();
    size_t i = slice.begin;
    constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();
    try {
        for (;;) {
            // kNone marks a source as used up; the loop ends once both cells and dimensions are.
            uint64_t cell_row = i < slice.end ? cells[i]->row : kNone;
            uint64_t dim_row = d < dims.size() && dims[d].row_num < slice.row_hi ? dims[d].row_num : kNone;
            uint64_t row = std::min(cell_row, dim_row);
            if (row == kNone) break;
            // A dimension entry is consumed only when its row is the one being written.
            const RowDimension* dim = dim_row == row ? &dims[d++] : nullptr;
            // An invalid row can only come from a cell here, so cells[i] is a valid index.
            if (row == 0 || row > kMaxRow) {
                // Cells are checked against the sheet's bounds here; dimension
                // entries were checked with the plan.
                const Cell& c = *cells[i];
                fmt.refuse(c, "outside the file's rows 1..1048576 and columns 1..16384");
            }
            open_row(xml, uint32_t(row), dim);
            // Takes every remaining cell of this row, which relies on ordered_cells grouping cells
            // by row.
            for (; i < slice.end && cells[i]->row == row; ++i) {
                const Cell& c = *cells[i];
                if (c.column == 0 || c.column > kMaxColumn)
                    fmt.refuse(c, "outside the file's rows 1..1048576 and columns 1..16384");
                fmt.cell(xml, c);
            }
            xml += "</row>";
        }
    } catch (const Refusal& r) {
        slice.error = r.what();
        return;
    }
    deflate_piece(xml, false, options.level, slice.piece);
}

// Rough display width of a cell's contents, in characters of the default font.
double content_width(const Cell& c) {
    SharedGuard g(c.lock);
    const CellValue& v = c.value;
    switch (v.kind()) {
        case ValueKind::Empty: return 0;
        case ValueKind::Text: {
            // The longest line counts.
            std::string_view t = v.text();
            size_t best = 0;
            // Using <= lets an empty text or a trailing newline count as an empty line; "ab\ncde"
            // gives 3.
            for (size_t pos = 0; pos <= t.size();) {
                size_t nl = t.find('\n', pos);
                if (nl == std::string_view::npos) nl = t.size();
                best = std::max(best, utf16_length(t.substr(pos, nl - pos)));
                pos = nl + 1;
            }
            return double(best);
        }
        case ValueKind::Bool: return 5;
        case ValueKind::DateTime: return 19;
        default: {
            char buf[kValueTextBuffer];
            std::string_view s = value_text_view(v, buf);
            // Thousands separators and two decimals, as money formats show them.
            return double(s.size()) * 1.3 + 3;
        }
    }
}

// Sets each column's width to its widest content, capped at autofit_max, folding the result into
// plan.columns, which must be sorted by col_num.
void fit_columns(SheetPlan& plan, const std::vector<Cell*>& cells) {
    const double max_width = plan.options.autofit_max;
    std::vector<double> widths;
    // A value merged over several columns spreads its width over them: leave it out.
    auto spans_columns = [&](const Cell& c) {
        for (const MergeCell& m : plan.merges)
            if (m.start_row == c.row && m.start_col == c.column && m.end_col > m.start_col) return true;
        return false;
    };
    for (const Cell* c : cells) {
        // Out-of-range columns are skipped here; render_slice refuses them.
        if (c->column == 0 || c->column > kMaxColumn) continue;
        double w = content_width(*c);
        if (w <= 0 || (!plan.merges.empty() && spans_columns(*c))) continue;
        // Indexed by column number, so slot 0 stays unused.
        if (widths.size() <= c->column) widths.resize(size_t(c->column) + 1, 0.0);
        widths[c->column] = std::max(widths[c->column], w);
    }
    // Adds two characters of padding and rounds up to a quarter: 10.8 gives ceil(51.2) / 4 = 13.
    auto fitted = [&](double w) { return std::min(max_width, std::ceil((w + 2) * 4) / 4); };
    size_t last_col = widths.empty() ? 0 : widths.size() - 1;
    // Extends the walk so explicitly sized columns past the last measured one are kept.
    if (!plan.columns.empty()) last_col = std::max<size_t>(last_col, plan.columns.back().col_num);
    std::vector<ColumnDimension> merged;
    size_t k = 0;
    for (size_t col = 1; col <= last_col; ++col) {
        const double w = col < widths.size() ? widths[col] : 0.0;
        // An existing entry keeps its hidden flag and its width unless content was measured in
        // that column.
        if (k < plan.columns.size() && plan.columns[k].col_num == col) {
            ColumnDimension e = plan.columns[k++];
            if (w > 0) e.width = fitted(w);
            merged.push_back(e);
        } else if (w > 0) {
            // New entries are never hidden.
            merged.push_back({uint16_t(col), fitted(w), false});
        }
    }
    plan.columns = std::move(merged);
}

// Elements are emitted in the order the worksheet schema requires, ending with the opening
// <sheetData>.
std::string worksheet_head(const SheetPlan& plan) {
    const SheetOptions& o = plan.options;
    std::string x;
    x += kXmlHead;
    x += "<worksheet xmlns=\"";
    x += kMainNs;
    x += "\" xmlns:r=\"";
    x += kRelNs;
    x += "\">";
    // fitToPage is what lets the fitToWidth and fitToHeight written in the tail apply.
    if (o.fit_width) x += "<sheetPr><pageSetUpPr fitToPage=\"1\"/></sheetPr>";
    x += "<sheetViews><sheetView";
    if (plan.selected) x += " tabSelected=\"1\"";
    x += " workbookViewId=\"0\"";
    // freeze_row and freeze_col name the first scrolling row and column, so 1 freezes nothing;
    // freeze_row = 2, freeze_col = 1 gives ySplit 1, pane bottomLeft, top-left cell A2.
    if (o.freeze_row > 1 || o.freeze_col > 1) {
        x += "><pane";
        const char* pane = o.freeze_row > 1 && o.freeze_col > 1 ? "bottomRight"
                           : o.freeze_row > 1                   ? "bottomLeft"
                                                                : "topRight";
        if (o.freeze_col > 1) {
            x += " xSplit=\"";
            append_int(x, o.freeze_col - 1);
            x += '"';
        }
        if (o.freeze_row > 1) {
            x += " ySplit=\"";
            append_int(x, o.freeze_row - 1);
            x += '"';
        }
        x += " topLeftCell=\"";
        append_cell_ref(x, o.freeze_row, o.freeze_col);
        x += "\" activePane=\"";
        x += pane;
        x += "\" state=\"frozen\"/><selection pane=\"";
        x += pane;
        x += "\" activeCell=\"";
        append_cell_ref(x, o.freeze_row, o.freeze_col);
        x += "\" sqref=\"";
        append_cell_ref(x, o.freeze_row, o.freeze_col);
        x += "\"/></sheetView>";
    } else {
        // No frozen pane: the sheetView closes empty.
        x += "/>";
    }
    x += "</sheetViews><sheetFormatPr defaultColWidth=\"";
    append_number(x, plan.default_width);
    x += "\" defaultRowHeight=\"";
    append_number(x, plan.default_height);
    x += "\" customHeight=\"1\"/>";
    if (!plan.columns.empty()) {
        x += "<cols>";
        // One <col> per column, with min and max equal.
        for (const ColumnDimension& c : plan.columns) {
            x += "<col min=\"";
            append_int(x, c.col_num);
            x += "\" max=\"";
            append_int(x, c.col_num);
            x += "\" width=\"";
            append_number(x, c.width);
            x += "\" customWidth=\"1\"";
            if (c.hidden) x += " hidden=\"1\"";
            x += "/>";
        }
        x += "</cols>";
    }
    x += "<sheetData>";
    return x;
}

std::string worksheet_tail(const SheetPlan& plan) {
    const SheetOptions& o = plan.options;
    std::string x = "</sheetData>";
    // A filter_top of zero means the sheet has no auto-filter.
    if (o.filter_top) {
        x += "<autoFilter ref=\"";
        x += range_ref(o.filter_top, o.filter_left, o.filter_bottom, o.filter_right);
        x += "\"/>";
    }
    if (!plan.merges.empty()) {
        x += "<mergeCells count=\"";
        append_int(x, plan.merges.size());
        x += "\">";
        for (const MergeCell& m : plan.merges) {
            x += "<mergeCell ref=\"";
            x += range_ref(m.start_row, m.start_col, m.end_row, m.end_col);
            x += "\"/>";
        }
        x += "</mergeCells>";
    }
    if (o.gridlines) x += "<printOptions gridLines=\"1\"/>";
    x += "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>";
    if (o.orientation || o.fit_width) {
        x += "<pageSetup";
        // 2 means landscape; any other non-zero value means portrait.
        if (o.orientation) x += o.orientation == 2 ? " orientation=\"landscape\"" : " orientation=\"portrait\"";
        if (o.fit_width) {
            x += " fitToWidth=\"";
            append_int(x, o.fit_width);
            x += "\" fitToHeight=\"";
            append_int(x, o.fit_height);
            x += '"';
        }
        x += "/>";
    }
    // Refers to relationship id rId1, so the sheet's relationship to its drawing must carry that
    // id.
    if (!plan.comments.empty()) x += "<legacyDrawing r:id=\"rId1\"/>";
    x += "</worksheet>";
    return x;
}

}  // namespace

// Adds no escaping: a'b becomes 'a'b'.
std::string quoted(std::string_view text) {
    std::string s = "'";
    s += text;
    s += '\'';
    return s;
}

std::string where(std::string_view sheet, uint32_t row, uint16_t column) {
    std::string s = "sheet " + quoted(sheet) + ", ";
    // Only in-range positions have a reference such as B3; others are given as raw numbers, e.g.
    // "row 0, column 5".
    if (row >= 1 && row <= kMaxRow && column >= 1 && column <= kMaxColumn) {
        s += "cell ";
        append_cell_ref(s, row, column);
    } else {
        s += "row " + std::to_string(row) + ", column " + std::to_string(column);
    }
    return s;
}

void write_worksheet(SheetPlan& plan, const WriteOptions& options, ZipWriter& zip) {
    const Sheet& sheet = *plan.sheet;
    SharedGuard g(sheet.lock);
    const std::vector<Cell*>& cells = sheet.ordered_cells();
    // Must run before worksheet_head, which writes the fitted <cols>.
    if (plan.options.autofit_max > 0) fit_columns(plan, cells);

    Piece piece;
    deflate_piece(worksheet_head(plan), false, options.level, piece);
    // The head is the first piece this part hands to the zip.
    if (!zip.add(piece)) throw SinkFailure{};

    // Row-aligned slices: a slice ends where a row begins.
    std::vector<Slice> slices;
    // Each slice ends only where a row changes: if cells 8191 and 8192 share a row, end moves past
    // the rest of that row.
    for (size_t begin = 0; begin < cells.size();) {
        size_t end = std::min(cells.size(), begin + kSliceCells);
        while (end < cells.size() && cells[end]->row == cells[end - 1]->row) ++end;
        Slice s;
        s.begin = begin;
        s.end = end;
        // The first slice starts at row 0 so it also writes dimension rows before the first cell.
        s.row_lo = slices.empty() ? 0 : cells[begin]->row;
        slices.push_back(std::move(s));
        begin = end;
    }
    for (size_t k = 0; k < slices.size(); ++k)
        slices[k].row_hi = k + 1 < slices.size() ? cells[slices[k + 1].begin]->row : uint64_t(1) << 40;
    // A sheet without cells gets one empty slice that writes only its dimension rows.
    if (slices.empty()) {
        // Rows that only carry a height or a hidden flag still need writing.
        Slice s;
        s.row_hi = uint64_t(1) << 40;
        slices.push_back(std::move(s));
    }

    // A few slices at a time: formatting and deflating run on the pool, the
    // sink takes the pieces in order.
    const size_t batch = std::max<size_t>(2, 2 * size_t(pool::usable() ? pool::arena().max_concurrency() : 1));
    for (size_t first = 0; first < slices.size(); first += batch) {
        const size_t last = std::min(slices.size(), first + batch);
        auto render = [&](size_t k) { render_slice(plan, options, cells, slices[k]); };
        // Parallel only when the batch has more than one slice and the pool can be used.
        if (last - first > 1 && pool::usable()) {
            pool::run([&] { oneapi::tbb::parallel_for(size_t(first), last, render); });
        } else {
            for (size_t k = first; k < last; ++k) render(k);
        }
        for (size_t k = first; k < last; ++k) {
            // Checked in slice order, so the earliest refusal is thrown, after the pieces before
            // it were already added.
            if (!slices[k].error.empty()) throw Refusal(slices[k].error);
            if (!zip.add(slices[k].piece)) throw SinkFailure{};
            // Swapping with a temporary frees the added piece's buffer, keeping memory to the
            // current batch.
            Piece().data.swap(slices[k].piece.data);
        }
    }
    // The head's piece object is reused for the tail.
    deflate_piece(worksheet_tail(plan), true, options.level, piece);
    if (!zip.add(piece)) throw SinkFailure{};
}

// Authors are listed once each, in order of first appearance; A, B, A gives authors A, B and ids
// 0, 1, 0.
std::string comments_xml(const SheetPlan& plan) {
    std::vector<std::string_view> authors;
    std::vector<size_t> author_of;
    for (const CommentNote& n : plan.comments) {
        // The views point into plan.comments and are valid while the plan is.
        auto it = std::find(authors.begin(), authors.end(), std::string_view(n.author));
        author_of.push_back(size_t(it - authors.begin()));
        if (it == authors.end()) authors.push_back(n.author);
    }
    std::string x;
    x += kXmlHead;
    x += "<comments xmlns=\"";
    x += kMainNs;
    x += "\"><authors>";
    for (std::string_view a : authors) {
        x += "<author>";
        append_xml_text(x, a);
        x += "</author>";
    }
    x += "</authors><commentList>";
    for (size_t i = 0; i < plan.comments.size(); ++i) {
        const CommentNote& n = plan.comments[i];
        x += "<comment ref=\"";
        append_cell_ref(x, n.row, n.column);
        x += "\" authorId=\"";
        append_int(x, author_of[i]);
        x += "\"><text>";
        append_text_element(x, n.text);
        x += "</text></comment>";
    }
    x += "</commentList></comments>";
    return x;
}

std::string vml_drawing(const SheetPlan& plan) {
    // The legacy drawing that spreadsheet programs use to place and show
    // each note; the notes' texts live in the comments part.
    std::string x =
        "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
        "xmlns:x=\"urn:schemas-microsoft-com:office:excel\">"
        "<o:shapelayout v:ext=\"edit\"><o:idmap v:ext=\"edit\" data=\"";
    // The idmap block, sheet index + 1, pairs with the shape ids below.
    append_int(x, plan.index + 1);
    x += "\"/></o:shapelayout>"
         "<v:shapetype id=\"_x0000_t202\" coordsize=\"21600,21600\" o:spt=\"202\" path=\"m,l,21600r21600,l21600,xe\">"
         "<v:stroke joinstyle=\"miter\"/><v:path gradientshapeok=\"t\" o:connecttype=\"rect\"/></v:shapetype>";
    for (size_t i = 0; i < plan.comments.size(); ++i) {
        const CommentNote& n = plan.comments[i];
        x += "<v:shape id=\"_x0000_s";
        // Each sheet's shapes take their own block of 1024 ids: the second note of sheet index 0
        // gets 1026.
        append_int(x, (plan.index + 1) * 1024 + 1 + i);
        x += "\" type=\"#_x0000_t202\" style=\"position:absolute;margin-left:59.25pt;margin-top:1.5pt;"
             "width:144pt;height:79pt;z-index:";
        append_int(x, i + 1);
        x += ";visibility:hidden\" fillcolor=\"#ffffe1\" o:insetmode=\"auto\">"
             "<v:fill color2=\"#ffffe1\"/><v:shadow on=\"t\" color=\"black\" obscured=\"t\"/>"
             "<v:path o:connecttype=\"none\"/><v:textbox style=\"mso-direction-alt:auto\">"
             "<div style=\"text-align:left\"></div></v:textbox>"
             "<x:ClientData ObjectType=\"Note\"><x:MoveWithCells/><x:SizeWithCells/><x:Anchor>";
        // Zero-based row and column; the box starts one column right of the note's cell and one
        // row above it (clamped at 0), spanning two columns and four rows. A note in C5 gives
        // anchor 3, 15, 3, 10, 5, 15, 7, 4 with Row 4 and Column 2.
        const uint32_t col0 = n.column - 1u, row0 = n.row - 1u;
        const uint32_t top = row0 > 0 ? row0 - 1 : 0;
        append_int(x, col0 + 1);
        x += ", 15, ";
        append_int(x, top);
        x += ", 10, ";
        append_int(x, col0 + 3);
        x += ", 15, ";
        append_int(x, top + 4);
        x += ", 4</x:Anchor><x:AutoFill>False</x:AutoFill><x:Row>";
        append_int(x, row0);
        x += "</x:Row><x:Column>";
        append_int(x, col0);
        x += "</x:Column></x:ClientData></v:shape>";
    }
    x += "</xml>";
    return x;
}

}  // namespace vorlix::xlsx
