#include "tools/browser-sim/commands.h"

int RunPixmendCommand(int, wchar_t**) { return -1; }
