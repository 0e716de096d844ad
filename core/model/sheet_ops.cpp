/*
 * Free functions that read and change a Sheet under its RwLock. Each takes the sheet's lock,
 * shared for reads and exclusive for writes, except cell_coordinate, which takes the cell's own
 * lock. Results come back as copies (strings, vectors, Refs), so callers hold no lock afterwards.
 * sheet_cell is the get-or-create path for cells. The row and column setters create a dimension
 * record the first time a row or column is set, and the getters fall back to the sheet defaults
 * when no record exists.
 */
#include "sheet_ops.hpp"

#include <algorithm>

#include "cell_text.hpp"

namespace vorlix {

namespace {

// Whether (row, col) lies past the last cell of the kept order, and so cannot
// be in the table: a sheet filled row by row then skips the lookup, whose
// probe would read the records it passes. Caller holds the sheet's lock.
bool past_last_cell(const Sheet& sheet, uint32_t row, uint16_t col) {
    // When the sheet does not keep its cells in order, no coordinate can be ruled out, and the
    // caller must search the table.
    if (!sheet.order_kept()) return false;
    const std::vector<Cell*>& order = sheet.ordered_cells();  // kept: no sort
    // An empty order means the sheet has no cells, so every coordinate is past the end; otherwise
    // only a key that sorts after the last cell's key is.
    return order.empty() || pack_key(order.back()->row, order.back()->column) < pack_key(row, col);
}

}  // namespace

// Returns the cell at (row, col) and creates it when absent. A null value leaves an existing
// cell's value alone but resets its type to General; for a new cell it gives an empty value of
// type General.
Ref<Cell> sheet_cell(Sheet& sheet, uint32_t row, uint16_t col, const std::string_view* value) {
    // Classify before taking the lock: the text does not depend on the sheet.
    std::optional<CellValue> parsed;
    if (value) parsed = parse_cell_text(*value);
    // Exclusive for the whole get-or-insert, so no other caller can add the same cell between the
    // lookup and the insert.
    ExclusiveGuard g(sheet.lock);
    if (Cell* existing = past_last_cell(sheet, row, col) ? nullptr : sheet.cells.find(row, col)) {
        // The sheet lock is taken first, then the cell's own lock, while the cell's value and type
        // change.
        ExclusiveGuard cg(existing->lock);
        if (parsed) {
            existing->assign_value(std::move(*parsed));
        } else {
            existing->dtype = DataType::General;
            // Drops any free-text type code kept beside the cell, so nothing but General remains
            // as its type.
            if (existing->extra) existing->extra->data_type.clear();
        }
        return Ref<Cell>(existing);
    }
    // A new cell's type follows its value's kind, so a missing value gives an Empty value and type
    // General.
    CellValue v = parsed ? std::move(*parsed) : CellValue::empty();
    DataType t = data_type_of(v.kind());
    auto cell = Ref<Cell>::make(row, col, std::move(v), t);
    sheet.insert_cell(cell);
    return cell;
}

std::string sheet_name(const Sheet& sheet) {
    SharedGuard g(sheet.lock);
    return sheet.name;
}

void set_sheet_name(Sheet& sheet, std::string name) {
    ExclusiveGuard g(sheet.lock);
    sheet.name = std::move(name);
}

std::string sheet_state(const Sheet& sheet) {
    SharedGuard g(sheet.lock);
    return sheet.sheet_state;
}

void set_sheet_state(Sheet& sheet, std::string state) {
    ExclusiveGuard g(sheet.lock);
    sheet.sheet_state = std::move(state);
}

uint32_t sheet_max_row(const Sheet& sheet) {
    SharedGuard g(sheet.lock);
    return sheet.max_row();
}

uint16_t sheet_max_column(const Sheet& sheet) {
    SharedGuard g(sheet.lock);
    return sheet.max_column();
}

size_t sheet_cell_count(const Sheet& sheet) {
    SharedGuard g(sheet.lock);
    return sheet.cells.size();
}

// Each Ref raises its record's count while the shared lock is held, so the caller keeps the cells
// in sheet order without holding the lock.
std::vector<Ref<Cell>> sheet_cells(const Sheet& sheet) {
    SharedGuard g(sheet.lock);
    const auto& order = sheet.ordered_cells();
    std::vector<Ref<Cell>> out;
    out.reserve(order.size());
    for (Cell* c : order) out.emplace_back(c);
    return out;
}

std::vector<MergeCell> sheet_merge_cells(const Sheet& sheet) {
    SharedGuard g(sheet.lock);
    return sheet.merge_cells;
}

void add_merge_cells(Sheet& sheet, MergeCell m) {
    ExclusiveGuard g(sheet.lock);
    sheet.merge_cells.push_back(m);
}

void add_comment(Sheet& sheet, uint32_t row, uint16_t col, std::string text, std::string author) {
    // The comment record is built before the lock is taken, which keeps its allocation outside the
    // exclusive section.
    auto c = Ref<Comment>::make(row, col, std::move(author), std::move(text));
    ExclusiveGuard g(sheet.lock);
    sheet.comments.push_back(std::move(c));
}

std::vector<Ref<Comment>> sheet_comments(const Sheet& sheet) {
    SharedGuard g(sheet.lock);
    return sheet.comments;
}

void set_height_row(Sheet& sheet, uint32_t row, double height) {
    ExclusiveGuard g(sheet.lock);
    // The first setting for a row inserts a record that holds only the row number and then sets
    // this one field; later calls update that same record.
    sheet.row_dimensions.rows.find_or_insert(row, RowDimension{row}).height = height;
}

void set_hidden_row(Sheet& sheet, uint32_t row, bool hidden) {
    ExclusiveGuard g(sheet.lock);
    sheet.row_dimensions.rows.find_or_insert(row, RowDimension{row}).hidden = hidden;
}

void set_width_column(Sheet& sheet, uint16_t col, double width) {
    ExclusiveGuard g(sheet.lock);
    sheet.column_dimensions.columns.find_or_insert(col, ColumnDimension{col}).width = width;
}

void set_hidden_column(Sheet& sheet, uint16_t col, bool hidden) {
    ExclusiveGuard g(sheet.lock);
    sheet.column_dimensions.columns.find_or_insert(col, ColumnDimension{col}).hidden = hidden;
}

double get_height_by_row(const Sheet& sheet, uint32_t row) {
    SharedGuard g(sheet.lock);
    const RowDimension* r = sheet.row_dimensions.rows.find(row);
    // A row never set reports the sheet's default height, and get_hidden_by_row reports false for
    // such a row.
    return r ? r->height : sheet.row_dimensions.default_height;
}

bool get_hidden_by_row(const Sheet& sheet, uint32_t row) {
    SharedGuard g(sheet.lock);
    const RowDimension* r = sheet.row_dimensions.rows.find(row);
    return r ? r->hidden : false;
}

double get_width_by_column(const Sheet& sheet, uint16_t col) {
    SharedGuard g(sheet.lock);
    const ColumnDimension* c = sheet.column_dimensions.columns.find(col);
    return c ? c->width : sheet.column_dimensions.default_width;
}

bool get_hidden_by_column(const Sheet& sheet, uint16_t col) {
    SharedGuard g(sheet.lock);
    const ColumnDimension* c = sheet.column_dimensions.columns.find(col);
    return c ? c->hidden : false;
}

// Takes the cell's lock, not the sheet's, so it can run while another thread holds the sheet.
Coordinate cell_coordinate(const Cell& cell) {
    SharedGuard g(cell.lock);
    return {cell.row, cell.column};
}

void delete_cols(Sheet& sheet, uint16_t idx, uint16_t amount) {
    ExclusiveGuard g(sheet.lock);
    // The flag picks the axis: false here removes columns, and true in delete_rows removes rows,
    // amount of them starting at idx.
    sheet.delete_band(false, idx, amount);
}

void delete_rows(Sheet& sheet, uint32_t idx, uint32_t amount) {
    ExclusiveGuard g(sheet.lock);
    sheet.delete_band(true, idx, amount);
}

}  // namespace vorlix
