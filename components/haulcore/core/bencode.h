// Bencoding: the serialisation of seed files. The parser takes hostile input: nesting, the number
// of values, integer and string sizes are bounded, and every read stays inside the buffer.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace haul {

struct BValue {
    enum class Type { Int, Str, List, Dict };
    Type type = Type::Int;
    int64_t i = 0;
    std::string s;
    std::vector<BValue> list;
    std::vector<std::string> keys; // dictionary keys, in input order
    std::vector<BValue> values;    // dictionary values, beside their keys
    size_t begin = 0, end = 0;     // the value's bytes in the input (for the info hash)

    const BValue* Find(std::string_view name) const; // dict member, or null
    const std::string* Str(std::string_view key) const;
    std::optional<int64_t> Int(std::string_view key) const;
};

constexpr int kMaxBencodeDepth = 64;
// A value costs far more memory than its bytes in the input ("0:" is two bytes): a document may
// hold one value per this many input bytes on average (plus a few), so memory stays a small
// multiple of the input. Real seed files use well over this per value.
constexpr size_t kBencodeBytesPerValue = 8;

// The one value the input holds; null when it is malformed or has bytes after the value.
std::optional<BValue> parse_bencode(std::string_view input);

} // namespace haul
