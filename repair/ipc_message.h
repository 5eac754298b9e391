// The WM_COPYDATA protocol between the browser's windows and Pixmend's hidden window: a 16-byte
// header (source window, destination window, type, body length; 32-bit little-endian) and a body
// per type. Payloads arrive from processes of any integrity level, so every reader treats its input
// as hostile: nothing is read past the payload, no allocation is sized by a count before the data
// behind it is there, and length arithmetic is done in 64 bits.
//
// Window handles travel as 32-bit values (handles are 32-bit significant on 64-bit Windows too);
// the Win32 side converts with sign extension.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace pixmend {

using Bytes = std::span<const std::uint8_t>;

inline constexpr std::size_t kIpcHeaderSize = 16;

enum IpcType : std::uint32_t {
    kRepairRequest = 17,
    kRepairResult = 18,
    kHelperExit = 19,
    kPendingForward = 21,
    kClientRegistration = 8192,
};

// The type at offset 8, or 0 for a payload too short to carry one.
std::uint32_t PayloadType(Bytes payload);

// Base of the five messages. A message owns the buffer of its latest serialisation.
class IpcMessage {
  public:
    virtual ~IpcMessage() = default;
    virtual std::uint32_t Type() const = 0;

    std::uint32_t source = 0;      // window that receives the replies; Pixmend writes 0
    std::uint32_t destination = 0; // window the message is sent to
    std::uint32_t bodyLength = 0;  // as read from the header; set again by Serialize

    // Header and body; nullopt when the body cannot be expressed (a text longer than the
    // protocol's 32-bit lengths allow). The span stays valid until the next Serialize.
    std::optional<Bytes> Serialize();

  protected:
    class Writer;
    // Body size in bytes, computed in 64 bits.
    virtual std::uint64_t BodySize() const = 0;
    virtual void WriteBody(Writer& w) const = 0;

  private:
    std::vector<std::uint8_t> buffer_;
};

struct RequestEntry {
    std::u16string extraText; // handed on to the fetch; may be empty
    std::u16string url;
};

class RepairRequest final : public IpcMessage {
  public:
    std::uint32_t Type() const override { return kRepairRequest; }
    static std::optional<RepairRequest> Parse(Bytes payload);

    std::uint32_t action = 1;          // only 1 asks for work
    std::u16string text;               // actions 0 and 2: read, not used
    std::vector<RequestEntry> entries; // any other action
    std::uint32_t tid = 0;             // any other action

    static bool HasList(std::uint32_t action) { return action != 0 && action != 2; }

  private:
    std::uint64_t BodySize() const override;
    void WriteBody(Writer& w) const override;
};

class RepairResult final : public IpcMessage {
  public:
    std::uint32_t Type() const override { return kRepairResult; }
    static std::optional<RepairResult> Parse(Bytes payload);

    std::u16string url;
    std::u16string path; // "" when the image could not be fetched
    std::uint32_t width = 0;
    std::uint32_t height = 0;

  private:
    std::uint64_t BodySize() const override;
    void WriteBody(Writer& w) const override;
};

class HelperExit final : public IpcMessage {
  public:
    std::uint32_t Type() const override { return kHelperExit; }
    static std::optional<HelperExit> Parse(Bytes payload);

  private:
    std::uint64_t BodySize() const override { return 0; }
    void WriteBody(Writer&) const override {}
};

class PendingForward final : public IpcMessage {
  public:
    std::uint32_t Type() const override { return kPendingForward; }
    static std::optional<PendingForward> Parse(Bytes payload);

  private:
    std::uint64_t BodySize() const override { return 0; }
    void WriteBody(Writer&) const override {}
};

class ClientRegistration final : public IpcMessage {
  public:
    std::uint32_t Type() const override { return kClientRegistration; }
    static std::optional<ClientRegistration> Parse(Bytes payload);

    std::uint32_t flag = 1; // 0 unregisters the source window

  private:
    std::uint64_t BodySize() const override { return 4; }
    void WriteBody(Writer& w) const override;
};

using AnyIpcMessage =
    std::variant<std::monostate, RepairRequest, RepairResult, HelperExit, PendingForward, ClientRegistration>;

// Parses by the type at offset 8; monostate for an unknown type or an invalid message.
AnyIpcMessage ParseIpcMessage(Bytes payload);

} // namespace pixmend
