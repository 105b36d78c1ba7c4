// The exchange's writer as a program of its own: edits a dBASE file in place while other
// processes (the plug-in inside the interop host) hold it open.
//
//   interop_writer FILE set ROW FIELD VALUE [set ROW FIELD VALUE ...]
//   interop_writer FILE append V1|V2|...
//
// Exit codes: 0 done, 1 bad arguments, 2 the file could not be edited (on Windows: a reader
// holds it without sharing writes).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/common/dbf_writer.h"

namespace {

mdtools::DbfRow SplitRow(const std::string& text) {
    mdtools::DbfRow row;
    size_t start = 0;
    for (;;) {
        size_t bar = text.find('|', start);
        row.push_back(
            text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) return row;
        start = bar + 1;
    }
}

int Usage() {
    fprintf(stderr,
            "usage: interop_writer FILE set ROW FIELD VALUE [set ...]\n"
            "       interop_writer FILE append V1|V2|...\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return Usage();
    mdtools::DbfFile file(argv[1]);
    if (!file.ok()) {
        fprintf(stderr, "interop_writer: cannot read %s\n", argv[1]);
        return 2;
    }
    int i = 2;
    while (i < argc) {
        std::string op = argv[i];
        if (op == "set" && i + 3 < argc) {
            int row = atoi(argv[i + 1]);
            if (!file.SetValue(row, argv[i + 2], argv[i + 3])) {
                fprintf(stderr, "interop_writer: cannot write row %d field %s of %s\n", row,
                        argv[i + 2], argv[1]);
                return 2;
            }
            i += 4;
        } else if (op == "append" && i + 1 < argc) {
            if (!file.AppendRows({SplitRow(argv[i + 1])})) {
                fprintf(stderr, "interop_writer: cannot append to %s\n", argv[1]);
                return 2;
            }
            i += 2;
        } else {
            return Usage();
        }
    }
    return 0;
}
