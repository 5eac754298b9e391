// Helpers of the tests that drive the real Pelidrop: the environment, and waiting while this test
// thread pumps its own messages, so windows it owns keep answering.
#pragma once

#include "tests/support/env.h"
#include "tests/support/wait.h"

namespace pelidrop_test {

using pdtest::Env;
using pdtest::Pump;
using pdtest::WaitFor;

} // namespace pelidrop_test
