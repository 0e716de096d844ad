#include "search/snapshot.hpp"

#include <cmath>

#include "model/cell_text.hpp"
#include "platform/pool.hpp"

namespace vorlix {

namespace {

bool is_text_code(std::string_view data_type) noexcept { return data_type == "s"; }

CellValue value_from_text(std::string_view text, std::string_view data_type) {
    return is_text_code(data_type) ? CellValue::text(text) : parse_cell_text(text);
}

// What classifying the cell's text again gives, taken from the typed value
// where the kind allows: Bools and Integers come back unchanged, a normal or
// zero Number comes back as the same Number, or as an Integer when it is whole
// and fits 32 bits (its text then has no point), and a date-time of a
// four-digit year without a fraction as itself. Only rarer values (codes "s"
// on non-Text values, fractions, sub-normal or non-finite numbers, far years)
// go through the text.
CellValue snapshot_value_of(const CellValue& v, bool as_text) {
    if (!as_text) {
        switch (v.kind()) {
            case ValueKind::Bool:
            case ValueKind::Integer: return v;
            case ValueKind::Text: return parse_cell_text(v.text());
            case ValueKind::Number: {
                const double d = v.number();
                if (!std::isnormal(d) && d != 0) break;
                if (d == std::trunc(d) && d >= -2147483648.0 && d <= 2147483647.0)
                    return CellValue::integer(int32_t(d));
                return v;
            }
            case ValueKind::DateTime: {
                const DateTime dt = v.datetime();
                if (dt.nanos == 0 && dt.year >= 1000 && dt.year <= 9999) return v;
                break;
            }
            case ValueKind::Empty: return v;
        }
    } else if (v.kind() == ValueKind::Text) {
        return v;
    }
    char buf[kValueTextBuffer];
    return value_from_text(value_text_view(v, buf), as_text ? "s" : "");
}

// The snapshot record of one live cell.
Ref<Cell> snapshot_cell(const Cell& src) {
    SharedGuard g(src.lock);
    const std::string_view data_type = src.data_type();
    Ref<Cell> cell =
        Ref<Cell>::make(src.row, src.column, snapshot_value_of(src.value, is_text_code(data_type)), src.dtype);
    if (src.extra) {
        if (src.has_formula()) cell->ensure_extra().formula = *src.formula();
        if (src.dtype == DataType::Other) cell->ensure_extra().data_type = src.extra->data_type;
    }
    cell->tables.store(1, std::memory_order_relaxed);  // for the table it is filed in
    return cell;
}

// Builds make(i) for every i in [0, n) on the pool, in place.
template <class Make>
std::vector<Ref<Cell>> make_cells(size_t n, Make&& make) {
    std::vector<Ref<Cell>> out(n);
    if (!pool::worth_it(n)) {
        for (size_t i = 0; i < n; ++i) out[i] = make(i);
        return out;
    }
    pool::run([&] {
        using Range = oneapi::tbb::blocked_range<size_t>;
        oneapi::tbb::parallel_for(Range(0, n, pool::chunk_size(n)), [&](const Range& r) {
            for (size_t i = r.begin(); i != r.end(); ++i) out[i] = make(i);
        });
    });
    return out;
}

// Inserts in order; a later record replaces an earlier one at its key.
// Cells copied from one table have distinct keys and skip the lookup.
void fill_table(Sheet& sheet, std::vector<Ref<Cell>>&& cells, bool keys_may_repeat) {
    ExclusiveGuard g(sheet.lock);
    sheet.cells.reserve(cells.size());
    for (Ref<Cell>& c : cells) {
        if (keys_may_repeat && sheet.cells.find(c->row, c->column)) sheet.remove_cell(pack_key(c->row, c->column));
        sheet.insert_cell(std::move(c));
    }
}

// The kinds of the finished snapshot's cells, in search order (no one else
// can see the sheet yet).
void note_kinds(Sheet& sheet) {
    const std::vector<Cell*>& seq = sheet.ordered_cells();
    sheet.frozen_kinds.resize(seq.size());
    parallel_for_index(seq.size(), [&](size_t i) { sheet.frozen_kinds[i] = seq[i]->value.kind(); });
}

}  // namespace

CellValue snapshot_value(const std::optional<std::string>& text, std::string_view data_type) {
    if (!text) return CellValue::empty();
    return value_from_text(*text, data_type);
}

Ref<Sheet> build_snapshot(std::string name, std::string state, std::vector<MergeCell> merges,
                          std::vector<SnapshotCellSource>&& sources) {
    std::vector<Ref<Cell>> cells = make_cells(sources.size(), [&](size_t i) {
        SnapshotCellSource& s = sources[i];
        Ref<Cell> c = Ref<Cell>::make(s.row, s.column, snapshot_value(s.value, s.data_type), DataType::General);
        if (s.formula) c->ensure_extra().formula = std::move(s.formula);
        c->set_data_type_text(s.data_type);
        return c;
    });
    Ref<Sheet> sheet = Ref<Sheet>::make(std::move(name), std::move(state));
    sheet->merge_cells = std::move(merges);
    fill_table(*sheet, std::move(cells), true);
    note_kinds(*sheet);
    return sheet;
}

Ref<Sheet> snapshot_of_sheet(const Sheet& live) {
    const std::vector<Cell*>& seq = live.ordered_cells();
    const size_t n = seq.size();
    std::vector<uint64_t> keys(n);
    std::vector<ValueKind> kinds(n);
    std::vector<Ref<Cell>> cells = make_cells(n, [&](size_t i) {
        Ref<Cell> c = snapshot_cell(*seq[i]);
        keys[i] = pack_key(c->row, c->column);
        kinds[i] = c->value.kind();
        return c;
    });
    Ref<Sheet> sheet = Ref<Sheet>::make(live.name, live.sheet_state);
    sheet->merge_cells = live.merge_cells;
    // The records come in key order with distinct keys: filed as one append,
    // which also keeps the snapshot's order without a sort. Each Ref's count
    // becomes the table's reference.
    std::vector<Sheet::FreshCell> fresh(n);
    ExclusiveGuard g(sheet->lock);
    sheet->reserve_cells(n);
    for (size_t i = 0; i < n; ++i) fresh[i] = {cells[i].leak(), keys[i]};
    sheet->insert_appended(fresh);
    sheet->frozen_kinds = std::move(kinds);
    return sheet;
}

}  // namespace vorlix
