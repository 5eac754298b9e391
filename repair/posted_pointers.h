// Pointers this process posts to its own window in a message's wParam. Any process on the same
// desktop can post the same message with any value, so a value is used only when it was posted
// here and has not been handled yet. Thread-safe: the fetch component posts from its own threads.
#pragma once

#include <cstddef>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace pixmend {

class PostedPointers {
  public:
    // Before the message is posted.
    void Add(const void* pointer) {
        std::lock_guard hold(lock_);
        ++live_[pointer];
    }
    // True once for each Add of that value; false for a value this process never posted.
    bool Take(const void* pointer) {
        std::lock_guard hold(lock_);
        auto at = live_.find(pointer);
        if (at == live_.end())
            return false;
        if (--at->second == 0)
            live_.erase(at);
        return true;
    }
    // What was posted and never handled (each value as often as it was added), for the clean-up.
    std::vector<const void*> TakeAll() {
        std::lock_guard hold(lock_);
        std::vector<const void*> all;
        for (const auto& [pointer, count] : live_)
            all.insert(all.end(), count, pointer);
        live_.clear();
        return all;
    }

  private:
    std::mutex lock_;
    std::unordered_map<const void*, std::size_t> live_;
};

// The live wParam values of WM_PX_PROCESS_MESSAGE (payload copies) and WM_PX_ITEM_FINISHED (fetch
// items), one table each for the process.
inline PostedPointers& PostedPayloads() {
    static PostedPointers payloads;
    return payloads;
}
inline PostedPointers& PostedItems() {
    static PostedPointers items;
    return items;
}
// WM_PX_ITEM_MEASURED (measured items). Never destroyed: a pool thread whose read ends while the
// process exits may still post.
inline PostedPointers& PostedMeasurements() {
    static auto* measurements = new PostedPointers;
    return *measurements;
}

} // namespace pixmend
