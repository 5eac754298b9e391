// The eD2k client-to-client parsers on arbitrary bytes: framing, then every message parser on
// the payload, with the invariants the download relies on.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "components/haulcore/core/ed2k_wire.h"

// Takes packets off the front of the input until framing fails, and gives each payload to all the
// message parsers, whatever its opcode says. One packet can thus reach parsers that a real
// exchange would pick by opcode. Results that are accepted must agree with the payload they came
// from.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace haul;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    for (;;) {
        Ed2kPacket p;
        size_t consumed = 0;
        if (TakeEd2kPacket(rest, p, consumed) != Ed2kFrame::Ok)
            break;
        // A packet is 6 header bytes plus its payload, so an empty payload still consumes 6 and
        // the loop moves on.
        if (consumed < 6 || consumed > rest.size() || p.payload.size() + 6 != consumed)
            __builtin_trap();
        rest = rest.substr(consumed);
        ParseEd2kHello(p.payload, p.opcode == ed2k_op::kHelloAnswer);
        ParseEd2kFileName(p.payload);
        // The opcode doubles as the expected part count, so the input varies it: opcode 9 must
        // yield 9 parts.
        if (auto s = ParseEd2kFileStatus(p.payload, p.opcode))
            if (s->parts.size() != p.opcode)
                __builtin_trap();
        // 18 bytes of fixed fields precede the 16-byte hashes: 3 parts need at least 66 bytes.
        if (auto set = ParseEd2kHashset(p.payload))
            if (set->parts.size() * 16 + 18 > p.payload.size())
                __builtin_trap();
        ParseEd2kQueueRank(p.protocol, p.opcode, p.payload);
        if (auto part = ParseEd2kSendingPart(p.opcode, p.payload))
            if (part->end <= part->start || part->data.size() != part->end - part->start)
                __builtin_trap();
        Md4Digest file;
        if (auto sources = ParseEd2kSources(p.opcode, p.payload, p.protocol & 3, file))
            for (const auto& s : *sources)
                if (s.port == 0)
                    __builtin_trap();
    }
    return 0;
}
