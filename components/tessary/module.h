// Each live object of the DLL holds a module lock (toolkit/class_factory.h) between these calls.
#pragma once

namespace tessary {

void ObjectCreated();
void ObjectDestroyed();

} // namespace tessary
