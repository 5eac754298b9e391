// Every decoder of the browser's messages over hostile payloads; a message that parses must also
// write and read back to the same fields.
#include "repair/ipc_message.h"

#include <cstdlib>

using namespace pixmend;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes payload(data, size);
    (void)PayloadType(payload);
    (void)RepairResult::Parse(payload);
    (void)HelperExit::Parse(payload);
    (void)PendingForward::Parse(payload);
    (void)ClientRegistration::Parse(payload);
    if (auto req = RepairRequest::Parse(payload)) {
        auto bytes = req->Serialize();
        if (!bytes)
            std::abort();
        auto again = RepairRequest::Parse(*bytes);
        if (!again || again->entries.size() != req->entries.size() || again->tid != req->tid ||
            again->text != req->text)
            std::abort();
        for (std::size_t i = 0; i < req->entries.size(); ++i)
            if (again->entries[i].url != req->entries[i].url ||
                again->entries[i].extraText != req->entries[i].extraText)
                std::abort();
    }
    (void)ParseIpcMessage(payload);
    return 0;
}
