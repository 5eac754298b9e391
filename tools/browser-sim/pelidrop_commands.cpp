#include "tools/browser-sim/commands.h"

int RunPelidropCommand(int, wchar_t**) { return -1; }
