/* The libxlsxwriter peer of bench/xlsx_write.py: writes the benchmark's cells
 * in constant-memory mode and prints the time of the write alone as JSON.
 *
 *   xlsx_peer CELLS.tsv OUT.xlsx
 *   xlsx_peer CELLS.tsv -          parses only (the baseline of instruction counts)
 *
 * CELLS.tsv holds one row per line, 20 tab-separated texts; the kind of a
 * column is its index modulo 5 (word, integer, decimal, boolean, date-time),
 * as in bench/workload.py. Everything is parsed before the clock starts. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <xlsxwriter.h>

#define COLUMNS 20

typedef struct {
    char* text;
    double number;
    int boolean;
    lxw_datetime when;
} value_t;

static double now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: xlsx_peer CELLS.tsv OUT.xlsx\n");
        return 2;
    }
    FILE* in = fopen(argv[1], "r");
    if (!in) {
        perror(argv[1]);
        return 1;
    }
    size_t cap = 1024, rows = 0;
    value_t* cells = malloc(cap * COLUMNS * sizeof *cells);
    char* line = NULL;
    size_t len = 0;
    while (getline(&line, &len, in) > 0) {
        if (rows == cap) {
            cap *= 2;
            cells = realloc(cells, cap * COLUMNS * sizeof *cells);
        }
        char *save = NULL, *field = strtok_r(line, "\t\n", &save);
        for (int c = 0; c < COLUMNS && field; ++c, field = strtok_r(NULL, "\t\n", &save)) {
            value_t* v = &cells[rows * COLUMNS + c];
            switch (c % 5) {
                case 0: v->text = strdup(field); break;
                case 1:
                case 2: v->number = strtod(field, NULL); break;
                case 3: v->boolean = field[0] == 't' || field[0] == 'T'; break;
                default: {
                    int y, mo, d, h, mi, s;
                    sscanf(field, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
                    lxw_datetime dt = {y, mo, d, h, mi, s};
                    v->when = dt;
                }
            }
        }
        ++rows;
    }
    fclose(in);
    free(line);

    if (strcmp(argv[2], "-") == 0) return 0;
    double t0 = now();
    lxw_workbook_options options = {.constant_memory = LXW_TRUE, .tmpdir = NULL};
    lxw_workbook* wb = workbook_new_opt(argv[2], &options);
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Data");
    lxw_format* date = workbook_add_format(wb);
    format_set_num_format(date, "yyyy-mm-dd hh:mm:ss");
    for (size_t r = 0; r < rows; ++r) {
        for (int c = 0; c < COLUMNS; ++c) {
            value_t* v = &cells[r * COLUMNS + c];
            switch (c % 5) {
                case 0: worksheet_write_string(ws, (lxw_row_t)r, (lxw_col_t)c, v->text, NULL); break;
                case 1:
                case 2: worksheet_write_number(ws, (lxw_row_t)r, (lxw_col_t)c, v->number, NULL); break;
                case 3: worksheet_write_boolean(ws, (lxw_row_t)r, (lxw_col_t)c, v->boolean, NULL); break;
                default: worksheet_write_datetime(ws, (lxw_row_t)r, (lxw_col_t)c, &v->when, date);
            }
        }
    }
    lxw_error err = workbook_close(wb);
    double t = now() - t0;
    if (err) {
        fprintf(stderr, "libxlsxwriter: %s\n", lxw_strerror(err));
        return 1;
    }
    printf("{\"s\": %.6f}\n", t);
    return 0;
}
