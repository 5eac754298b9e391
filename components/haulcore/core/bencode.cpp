/*
 * Parses a bencoded document into a tree of BValue and looks up dictionary members in it. One
 * recursive Parser serves two passes: the first only checks the input, the second runs over the
 * same bytes and builds the tree. Both passes share the same limits on depth and number of values,
 * so they accept the same documents. A cursor moves forward through the input, and any failure
 * ends the whole parse.
 */
#include "components/haulcore/core/bencode.h"

namespace haul {
namespace {

class Parser {
  public:
    // The budget counts list items, dictionary values and the outermost value, but not dictionary
    // keys. An input of 80 bytes may hold 80 / 8 + 64 = 74 values.
    explicit Parser(std::string_view in) : in_(in), valuesLeft_(in.size() / kBencodeBytesPerValue + 64) {}

    // Reads one value into out; with out null it only checks the value (no memory is taken).
    bool Value(BValue* out, int depth) {
        if (depth > kMaxBencodeDepth || pos_ >= in_.size() || valuesLeft_ == 0)
            return false;
        --valuesLeft_;
        BValue ignored;
        BValue& v = out ? *out : ignored;
        // begin and end enclose the whole value with its type letter and closing 'e', so the
        // caller can take its exact bytes from the input.
        v.begin = pos_;
        char c = in_[pos_];
        bool ok = false;
        if (c == 'i') {
            v.type = BValue::Type::Int;
            ++pos_;
            ok = Integer('e', v.i);
        } else if (c >= '0' && c <= '9') {
            v.type = BValue::Type::Str;
            ok = String(out ? &v.s : nullptr);
        } else if (c == 'l') {
            v.type = BValue::Type::List;
            ++pos_;
            while (pos_ < in_.size() && in_[pos_] != 'e') {
                if (out)
                    v.list.emplace_back();
                // The pointer to the new item stays valid during the call, because the nested call
                // grows only the item's own vectors.
                if (!Value(out ? &v.list.back() : nullptr, depth + 1))
                    return false;
            }
            ok = Take('e');
        } else if (c == 'd') {
            v.type = BValue::Type::Dict;
            ++pos_;
            while (pos_ < in_.size() && in_[pos_] != 'e') {
                std::string key;
                if (!String(out ? &key : nullptr))
                    return false;
                if (out) {
                    // Key and value are added together so that both vectors keep the same index.
                    // Keys are neither sorted nor checked for duplicates.
                    v.keys.push_back(std::move(key));
                    v.values.emplace_back();
                }
                if (!Value(out ? &v.values.back() : nullptr, depth + 1))
                    return false;
            }
            ok = Take('e');
        }
        v.end = pos_;
        return ok;
    }

    bool AtEnd() const { return pos_ == in_.size(); }

  private:
    bool Take(char c) {
        if (pos_ >= in_.size() || in_[pos_] != c)
            return false;
        ++pos_;
        return true;
    }

    // Canonical decimal: no leading zeros, no "-0", no overflow.
    bool Integer(char terminator, int64_t& value) {
        bool negative = false;
        if (pos_ < in_.size() && in_[pos_] == '-') {
            negative = true;
            ++pos_;
        }
        size_t start = pos_;
        uint64_t v = 0;
        while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') {
            uint64_t d = static_cast<uint64_t>(in_[pos_] - '0');
            // Tests before multiplying, so v stays within the int64_t range. With v at
            // 922337203685477580 a last digit of 7 passes and 8 is refused; the lowest int64_t is
            // therefore refused too.
            if (v > (UINT64_C(9223372036854775807) - d) / 10)
                return false;
            v = v * 10 + d;
            ++pos_;
        }
        size_t digits = pos_ - start;
        if (digits == 0 || (digits > 1 && in_[start] == '0') || (negative && v == 0))
            return false;
        value = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
        return Take(terminator);
    }

    // A length is read as an integer ended by ':', so "4:spam" gives four bytes. The minus sign is
    // refused first because Integer would accept "-4:".
    bool String(std::string* s) {
        int64_t len = 0;
        if (pos_ < in_.size() && in_[pos_] == '-')
            return false;
        if (!Integer(':', len))
            return false;
        // Compares with what is left instead of adding to pos_, so a huge length cannot overflow
        // the sum.
        if (static_cast<uint64_t>(len) > in_.size() - pos_)
            return false;
        if (s)
            s->assign(in_.substr(pos_, static_cast<size_t>(len)));
        pos_ += static_cast<size_t>(len);
        return true;
    }

    std::string_view in_;
    size_t pos_ = 0;
    size_t valuesLeft_;
};

} // namespace

// Searches in input order, so the first of two equal keys wins. The pointer leads into this
// value's own vector and is good only while that vector is unchanged.
const BValue* BValue::Find(std::string_view name) const {
    if (type != Type::Dict)
        return nullptr;
    for (size_t k = 0; k < keys.size(); ++k)
        if (keys[k] == name)
            return &values[k];
    return nullptr;
}

const std::string* BValue::Str(std::string_view key) const {
    const BValue* v = Find(key);
    return v && v->type == Type::Str ? &v->s : nullptr;
}

std::optional<int64_t> BValue::Int(std::string_view key) const {
    const BValue* v = Find(key);
    if (!v || v->type != Type::Int)
        return std::nullopt;
    return v->i;
}

std::optional<BValue> parse_bencode(std::string_view input) {
    // Checked first without building anything, so a hostile document costs no memory.
    Parser check(input);
    if (!check.Value(nullptr, 0) || !check.AtEnd())
        return std::nullopt;
    // Needs a fresh parser, since the check has used up the first one's position and value budget.
    Parser p(input);
    BValue v;
    if (!p.Value(&v, 0) || !p.AtEnd())
        return std::nullopt;
    return v;
}

} // namespace haul
