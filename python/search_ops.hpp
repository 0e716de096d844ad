// The cell searches, each written once and served at three entry points:
// Sheet methods (live sheet, interpreter lock held), ReadableSheet methods
// (snapshot, interpreter lock released) and readable functions (a list of
// snapshot cells, interpreter lock released).
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "binding.hpp"
#include "classes.hpp"
#include "entry.hpp"
#include "model/coordinates.hpp"
#include "platform/pool.hpp"
#include "search/cell_search.hpp"

namespace vorlix::py {

using search::CellSeq;

// What a search hands back before Python objects are made: records are
// held by reference so that no lock needs to outlive the search.
using SearchResult =
    std::variant<Ref<Cell>, std::vector<Ref<Cell>>, std::optional<std::string>, std::string, std::vector<std::string>>;

inline SearchResult owned(Cell* c) { return Ref<Cell>(c); }
// Counting a found record up reads it from memory; with many results that
// is worth splitting over the pool.
inline SearchResult owned(const std::vector<Cell*>& cells) {
    std::vector<Ref<Cell>> out(cells.size());
    parallel_for_index(cells.size(), [&](size_t i) { out[i] = Ref<Cell>(cells[i]); });
    return out;
}
inline SearchResult owned(std::optional<std::string> s) { return s; }
inline SearchResult owned(std::string s) { return s; }
inline SearchResult owned(std::vector<std::string> v) { return v; }

PyObject* search_result_to_python(SearchResult&& r, CellWrap wrap);

// An invalid letter reference is bad input: ValueError quoting it.
bool parse_letter_argument(std::string_view letter, Coordinate& out);

// Each operation is declared once: its Python name, its parameters
// (python/entry.hpp), the fields they fill in order, and its run over a
// sheet (run_sheet) or a sequence (run). Operations without a list function
// (get_value_cell, get_cells_by_range) have no run. An optional finish()
// checks what needs every argument converted first (for the list functions,
// `cells` too).

// A sequence (not a str) of numbers, each converted as it is read.
template <class T, bool (*Item)(PyObject*, T&)>
struct NumberList {
    using type = std::vector<T>;
    static bool convert(PyObject* o, const char* name, type& out) {
        return to_vector(o, out, Item) || fail_argument(name);
    }
};

struct FindCellByCoords {
    static constexpr Text name = "find_cell_by_coords";
    using params = std::tuple<Param<"row", U32>, Param<"col", U16>>;
    uint32_t row;
    uint16_t col;
    SearchResult run(CellSeq seq) const { return owned(search::first_at(seq, row, col)); }
    SearchResult run_sheet(const Sheet& s, bool) const { return owned(search::lookup_cell(s, row, col)); }
};

struct FindValueByCoords {
    static constexpr Text name = "find_value_by_coords";
    using params = std::tuple<Param<"row", U32>, Param<"col", U16>>;
    uint32_t row;
    uint16_t col;
    SearchResult run(CellSeq seq) const { return owned(search::value_of_first_at(seq, row, col)); }
    SearchResult run_sheet(const Sheet& s, bool frozen) const { return owned(search::value_at(s, row, col, frozen)); }
};

struct GetValueCell {
    static constexpr Text name = "get_value_cell";
    using params = std::tuple<Param<"row", U32>, Param<"col", U16>>;
    uint32_t row;
    uint16_t col;
    // A missing cell shows the sheet's blank value, which is always empty.
    SearchResult run_sheet(const Sheet& s, bool frozen) const {
        return owned(search::value_at(s, row, col, frozen).value_or(""));
    }
};

struct FindCellByRegex {
    static constexpr Text name = "find_cell_by_regex";
    using params = std::tuple<Param<"regex", Str>>;
    std::string_view text;
    SearchResult run(CellSeq seq) const { return owned(search::first_containing(seq, text)); }
    SearchResult run_sheet(const Sheet& s, bool frozen) const { return run(search::sheet_sequence(s, frozen)); }
};

// The methods test containment; the list function tests trimmed equality.
struct FindCellByStr {
    static constexpr Text name = "find_cell_by_str";
    using params = std::tuple<Param<"value", Str>>;
    std::string_view text;
    SearchResult run(CellSeq seq) const { return owned(search::first_trimmed_equal(seq, text)); }
    SearchResult run_sheet(const Sheet& s, bool frozen) const {
        return owned(search::first_containing(search::sheet_sequence(s, frozen), text));
    }
};

struct FindCellByLetter {
    static constexpr Text name = "find_cell_by_letter";
    using params = std::tuple<Param<"letter", Str>>;
    std::string_view letter;
    Coordinate at{};  // from letter, in finish()
    // The reference is parsed once every argument is converted.
    bool finish() { return parse_letter_argument(letter, at); }
    SearchResult run(CellSeq seq) const { return owned(search::first_at(seq, at.row, at.column)); }
    SearchResult run_sheet(const Sheet& s, bool frozen) const { return run(search::sheet_sequence(s, frozen)); }
};

struct FindCellsByRegex {
    static constexpr Text name = "find_cells_by_regex";
    using params = std::tuple<Param<"regex", Str>>;
    std::string_view text;
    SearchResult run(CellSeq seq) const { return owned(search::all_containing(seq, text)); }
    SearchResult run_sheet(const Sheet& s, bool frozen) const { return run(search::sheet_sequence(s, frozen)); }
};

struct FindCellsByStr {
    static constexpr Text name = "find_cells_by_str";
    using params = std::tuple<Param<"value", Str>>;
    std::string_view text;
    SearchResult run(CellSeq seq) const { return owned(search::all_trimmed_equal(seq, text)); }
    SearchResult run_sheet(const Sheet& s, bool frozen) const { return run(search::sheet_sequence(s, frozen)); }
};

struct FindCellsForRowsByRegex {
    static constexpr Text name = "find_cells_for_rows_by_regex";
    using params = std::tuple<Param<"regex", Str>, Param<"col_stop", U16>>;
    std::string_view text;
    uint16_t col_stop;
    SearchResult run(CellSeq seq) const { return owned(search::containing_up_to_column(seq, text, col_stop)); }
    SearchResult run_sheet(const Sheet& s, bool frozen) const { return run(search::sheet_sequence(s, frozen)); }
};

struct FindCellsForColsByRegex {
    static constexpr Text name = "find_cells_for_cols_by_regex";
    using params = std::tuple<Param<"regex", Str>, Param<"row_stop", U32>>;
    std::string_view text;
    uint32_t row_stop;
    SearchResult run(CellSeq seq) const { return owned(search::containing_up_to_row(seq, text, row_stop)); }
    SearchResult run_sheet(const Sheet& s, bool frozen) const { return run(search::sheet_sequence(s, frozen)); }
};

struct FindCellsMultiRegex {
    static constexpr Text name = "find_cells_multi_regex";
    using params = std::tuple<Param<"before_regex", Str>, Param<"after_regex", Str>>;
    std::string_view before, after;
    SearchResult run(CellSeq seq) const { return owned(search::region_boundaries(seq, before, after)); }
    SearchResult run_sheet(const Sheet& s, bool frozen) const { return run(search::sheet_sequence(s, frozen)); }
};

struct FindCellsBetweenRegex {
    static constexpr Text name = "find_cells_between_regex";
    using params = std::tuple<Param<"before_regex", Str>, Param<"after_regex", Str>>;
    std::string_view before, after;
    SearchResult run(CellSeq seq) const { return owned(search::first_region(seq, before, after)); }
    SearchResult run_sheet(const Sheet& s, bool frozen) const { return run(search::sheet_sequence(s, frozen)); }
};

struct FindCellsRangeRows {
    static constexpr Text name = "find_cells_range_rows";
    using params = std::tuple<Param<"start_row", U32>, Param<"end_row", U32>>;
    uint32_t start, end;
    SearchResult run(CellSeq seq) const { return owned(search::rows_between(seq, start, end)); }
    SearchResult run_sheet(const Sheet& s, bool frozen) const { return run(search::sheet_sequence(s, frozen)); }
};

struct FindCellsRangeCols {
    static constexpr Text name = "find_cells_range_cols";
    using params = std::tuple<Param<"start_col", U16>, Param<"end_col", U16>>;
    uint16_t start, end;
    SearchResult run(CellSeq seq) const { return owned(search::columns_between(seq, start, end)); }
    SearchResult run_sheet(const Sheet& s, bool frozen) const { return run(search::sheet_sequence(s, frozen)); }
};

inline bool u32_item(PyObject* o, uint32_t& out) { return to_u32(o, out); }
inline bool u16_item(PyObject* o, uint16_t& out) { return to_u16(o, out); }

struct FindValuesByColRows {
    static constexpr Text name = "find_values_by_col_rows";
    using params = std::tuple<Param<"col", U16>, Param<"rows", NumberList<uint32_t, u32_item>>>;
    uint16_t col;
    std::vector<uint32_t> rows;
    SearchResult run(CellSeq seq) const { return owned(search::values_in_column(seq, col, rows)); }
    SearchResult run_sheet(const Sheet& s, bool frozen) const { return run(search::sheet_sequence(s, frozen)); }
};

struct FindValuesByRowCols {
    static constexpr Text name = "find_values_by_row_cols";
    using params = std::tuple<Param<"row", U32>, Param<"cols", NumberList<uint16_t, u16_item>>>;
    uint32_t row;
    std::vector<uint16_t> cols;
    SearchResult run(CellSeq seq) const { return owned(search::values_in_row(seq, row, cols)); }
    SearchResult run_sheet(const Sheet& s, bool frozen) const { return run(search::sheet_sequence(s, frozen)); }
};

struct GetCellsByRange {
    static constexpr Text name = "get_cells_by_range";
    using params =
        std::tuple<OrNone<"start_row", U32>, OrNone<"end_row", U32>, OrNone<"start_col", U16>, OrNone<"end_col", U16>>;
    std::optional<uint32_t> start_row, end_row;
    std::optional<uint16_t> start_col, end_col;
    search::CellRange range() const {
        search::CellRange r;
        r.start_row = start_row.value_or(r.start_row);
        r.end_row = end_row.value_or(r.end_row);
        r.start_col = start_col.value_or(r.start_col);
        r.end_col = end_col.value_or(r.end_col);
        return r;
    }
    SearchResult run_sheet(const Sheet& s, bool frozen) const {
        return owned(search::cells_in_range(s, range(), frozen));
    }
};

// ------------------------------------------------------------ entry points

// Runs work() with the interpreter lock released and hands back what it
// threw, so that the lock is held again before any error reaches Python.
// Taking the lock back may end the thread (a daemon thread when the
// interpreter exits); that unwinding is left to pass, uncaught.
template <class F>
std::exception_ptr without_interpreter(F&& work) {
    std::exception_ptr err;
    PyThreadState* ts = PyEval_SaveThread();
    try {
        work();
    } catch (...) {
        err = std::current_exception();
    }
    PyEval_RestoreThread(ts);
    return err;
}

// The `cells` argument: a sequence of ReadableCell, taken as record
// references. `snapshot` is set when every element holds the same one.
bool convert_cells_argument(PyObject* o, std::vector<Ref<Cell>>& out, Ref<Sheet>& snapshot);

// The records behind a plain list or tuple whose elements are all
// ReadableCells of one snapshot, which keeps every one of them alive: one
// reference to it instead of one per record, and no iterator. False, with
// nothing raised, for anything else; the general conversion then runs and
// gives its results and errors.
struct SnapshotCells {
    Ref<Sheet> snapshot;
    bool whole = false;      // the elements are the snapshot's own search sequence, in order
    std::vector<Cell*> seq;  // otherwise their records
};
bool snapshot_cells_argument(PyObject* o, SnapshotCells& out);

// The methods of ReadableSheet: Sheet handles on snapshot records.
struct ReadableSheetSelf : HandleSelf<Sheet> {
    static constexpr const char* class_name = "ReadableSheet";
};

template <class Op>
bool finish(Op& op) {
    if constexpr (requires { op.finish(); })
        return op.finish();
    else
        return true;
}

// The three entry points of one operation, each declared from its parameters.
template <class Op, class Ps = typename Op::params>
struct Search;

template <class Op, class... Ps>
struct Search<Op, std::tuple<Ps...>> {
    // Live sheet: shared borrow, the sheet's shared lock for the search,
    // handles made after it is released; the interpreter lock stays held.
    static PyObject* on_sheet(Sheet& sheet, typename Ps::type... values) {
        Op op{values...};
        if (!finish(op)) return nullptr;
        SearchResult r;
        {
            SharedGuard g(sheet.lock);
            r = op.run_sheet(sheet, false);
        }
        return search_result_to_python(std::move(r), CellWrap{wrap_live_cell});
    }

    // Snapshot: the same, with the interpreter lock released while searching.
    // Snapshot records are never written: the search reads them without locks.
    template <bool ReleaseInterpreter>
    static PyObject* on_snapshot(Sheet& sheet, typename Ps::type... values) {
        Op op{values...};
        if (!finish(op)) return nullptr;
        SearchResult r;
        auto search = [&] {
            SharedGuard g(sheet.lock);
            r = op.run_sheet(sheet, true);
        };
        if constexpr (ReleaseInterpreter) {
            if (std::exception_ptr err = without_interpreter(search)) std::rethrow_exception(err);
        } else {
            search();
        }
        return search_result_to_python(std::move(r), CellWrap{wrap_readable_cell, &sheet});
    }

    // Cell list: arguments (cells last) converted under the interpreter lock,
    // which is released for the search. Every element is a snapshot record.
    static PyObject* on_list(typename Ps::type... values, PyObject* cells) {
        Op op{values...};
        SnapshotCells one;
        std::vector<Ref<Cell>> held;
        Ref<Sheet> common;
        if (!snapshot_cells_argument(cells, one) && !convert_cells_argument(cells, held, common)) return nullptr;
        if (!finish(op)) return nullptr;
        if (one.snapshot) common = one.snapshot;
        std::vector<Cell*> seq;
        SearchResult r;
        std::exception_ptr err = without_interpreter([&] {
            if (!one.snapshot) {
                seq.reserve(held.size());
                for (const auto& c : held) seq.push_back(c.get());
            }
            if (one.whole) {
                // The snapshot's own sequence: searched with what it knows of its cells.
                SharedGuard g(one.snapshot->lock);
                r = op.run(search::sheet_sequence(*one.snapshot, true));
            } else {
                r = op.run(CellSeq(one.snapshot ? one.seq : seq, true));
            }
        });
        if (err) std::rethrow_exception(err);
        return search_result_to_python(std::move(r), CellWrap{wrap_readable_cell, common.get()});
    }

    static PyMethodDef sheet_method() { return Method<Op::name, on_sheet, Borrowing::Shared, "", Ps...>::def(); }
    template <bool ReleaseInterpreter = true>
    static PyMethodDef readable_method() {
        return MethodOf<ReadableSheetSelf, Op::name, on_snapshot<ReleaseInterpreter>, Borrowing::Shared, "",
                        Ps...>::def();
    }
    static PyMethodDef function() { return Function<Op::name, on_list, "", Ps..., Param<"cells", Object>>::def(); }
};

}  // namespace vorlix::py
