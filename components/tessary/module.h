// The DLL's object count: DllCanUnloadNow answers S_OK only when it is zero.
#pragma once

namespace tessary {

void ObjectCreated();
void ObjectDestroyed();

} // namespace tessary
