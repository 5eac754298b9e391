#pragma once
#include <windows.h>

#include "tests/support/wait.h"

#define IDD_TK_TEST 200
#define IDC_TK_EDIT 201
#define IDC_TK_STATIC 202
#define IDC_TK_DRAWN 203

namespace tk_test {
using pdtest::Pump; // its default time lets posted messages and paints arrive
} // namespace tk_test
