// Which pieces a peer (or we) hold, as the wire carries it: the first piece in the high bit of
// the first byte.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace haul {

class Bitfield {
  public:
    Bitfield() = default;
    explicit Bitfield(int64_t count) : count_(count), bytes_(static_cast<size_t>((count + 7) / 8), '\0') {}

    // The wire form for `count` pieces; null when its size is wrong or a spare bit is set.
    static std::optional<Bitfield> FromWire(std::string_view bytes, int64_t count);

    int64_t Count() const { return count_; }
    bool Get(int64_t i) const {
        return i >= 0 && i < count_ && (bytes_[static_cast<size_t>(i / 8)] & (0x80 >> (i % 8))) != 0;
    }
    void Set(int64_t i, bool on = true);
    void SetAll();
    int64_t Ones() const;
    bool All() const { return Ones() == count_; }
    const std::string& Wire() const { return bytes_; }

  private:
    int64_t count_ = 0;
    std::string bytes_;
};

} // namespace haul
