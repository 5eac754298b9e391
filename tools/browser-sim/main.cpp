/*
 * Offers the command to one command set after the other; -1 passes it on, and any other value
 * becomes the exit code.
 */
#include "tools/browser-sim/commands.h"

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fputs("usage: browser-sim <command> [arguments]\n", stderr);
        return 2;
    }
    int rc = RunPelidropCommand(argc - 1, argv + 1);
    if (rc == -1)
        rc = RunPixmendCommand(argc - 1, argv + 1);
    if (rc == -1) {
        std::fprintf(stderr, "browser-sim: unknown command %ls\n", argv[1]);
        return 2;
    }
    return rc;
}
