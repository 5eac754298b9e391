// The browser simulator plays the browser for developers and tests. Each program it talks to has
// its own command set; main() dispatches by the first argument.
#pragma once

// Both return the process exit code, or -1 when the command is not theirs.
int RunPelidropCommand(int argc, wchar_t** argv);
int RunPixmendCommand(int argc, wchar_t** argv);
