// The connection point through which IFetchEvents sinks attach to a manager; a new object for
// every FindConnectionPoint, holding a reference to its manager.
#pragma once

#include <windows.h>
#include <ocidl.h>

namespace tessary {

class FetchManager;

// With one reference, or null when out of memory.
IConnectionPoint* NewEventsPoint(FetchManager* manager);

} // namespace tessary
