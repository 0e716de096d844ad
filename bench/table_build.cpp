// The cell table on its own, without the interpreter: builds a rows x 20 sheet
// through sheet_cell (empty cells, so no text is classified) once per fresh
// sheet, and every sheet draws its own table seed. Then, on the last sheet,
// optionally delete_cols(3, 2) and delete_rows(10, 5).
//   table_build CELLS SHEETS [--deletes]
// prints one JSON line per sheet:
//   {"sheet":i,"build_ns_per_cell":..,"lookup_ns_per_cell":..}
// and with --deletes one more line with "delete_cols_s" and "delete_rows_s".
// Run it under callgrind with --toggle-collect='*build_one*' for instruction counts.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "model/sheet_ops.hpp"

using namespace vorlix;

namespace {

constexpr uint16_t kColumns = 20;

double now_s() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Not inlined, so that callgrind can count it on its own.
[[gnu::noinline]] void build_one(Sheet& sheet, uint32_t rows) {
    for (uint32_t r = 1; r <= rows; ++r)
        for (uint16_t c = 1; c <= kColumns; ++c) sheet_cell(sheet, r, c, nullptr);
}

[[gnu::noinline]] size_t lookup_all(const Sheet& sheet, uint32_t rows) {
    size_t found = 0;
    for (uint32_t r = 1; r <= rows; ++r)
        for (uint16_t c = 1; c <= kColumns; ++c) found += sheet.cells.find(r, c) != nullptr;
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s CELLS SHEETS [--deletes]\n", argv[0]);
        return 2;
    }
    const uint32_t rows = uint32_t(std::strtoul(argv[1], nullptr, 10) / kColumns);
    const int sheets = std::atoi(argv[2]);
    const bool deletes = argc > 3 && std::strcmp(argv[3], "--deletes") == 0;
    const double cells = double(rows) * kColumns;
    Ref<Sheet> last;
    for (int i = 0; i < sheets; ++i) {
        last.reset();  // the previous sheet's records go back to the pool first
        auto sheet = Ref<Sheet>::make("S", "visible");
        double t0 = now_s();
        build_one(*sheet, rows);
        double t1 = now_s();
        size_t found = lookup_all(*sheet, rows);
        double t2 = now_s();
        if (found != size_t(cells)) {
            std::fprintf(stderr, "found %zu of %.0f cells\n", found, cells);
            return 1;
        }
        std::printf("{\"sheet\":%d,\"build_ns_per_cell\":%.2f,\"lookup_ns_per_cell\":%.2f}\n", i,
                    (t1 - t0) * 1e9 / cells, (t2 - t1) * 1e9 / cells);
        last = std::move(sheet);
    }
    if (deletes && last) {
        double t0 = now_s();
        delete_cols(*last, 3, 2);
        double t1 = now_s();
        delete_rows(*last, 10, 5);
        double t2 = now_s();
        std::printf("{\"delete_cols_s\":%.6f,\"delete_rows_s\":%.6f,\"max_column\":%u,\"max_row\":%u}\n", t1 - t0,
                    t2 - t1, unsigned(last->max_column()), last->max_row());
    }
    std::fflush(stdout);
    return 0;
}
