// What the program keeps about a task's finish beside the engine: the flags the list's tick reads
// and writes, and the task operations set when they make a row. Portable (the tick is tested
// natively).
#pragma once

namespace pd {

struct RowFlags {
    int openWhenDone = 0;
    int completed = 0;
    int failed = 0;
    int notifyPending = 1;
};

} // namespace pd
