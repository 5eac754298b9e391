// The engine's task store: every task with what it needs to come back after a restart. A text
// file with one field a line and a checksum at the end, so a damaged or half-written file is
// recognised and never half-loaded. Secrets arrive here already protected (opaque bytes); stores
// of older engines, with a login in clear inside the address, still load.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/haulcore/core/progress.h"

namespace haul {

struct TaskRecord {
    int64_t id = 0;
    int32_t kind = 16;
    int32_t state = 10;
    bool wasActive = false; // transferring or queued when stored: resumed at the next start
    bool openWhenDone = false;
    std::u16string url, referrer, folder, name, tempName, torrentPath;
    std::string protectedCookie; // opaque protected blob; never the cookie itself
    std::string protectedLogin;  // the same for the user name and password of url
    int64_t totalSize = 0;
    ByteRanges done; // bytes of the target file that are on disk
    std::string etag, lastModified;
    std::vector<int32_t> selection;
    std::string ed2kParts; // eD2k: '1' for each part verified against its hash, else '0'
    std::string btPieces;  // BitTorrent: '1' for each piece verified and written, else '0'
};

struct StoreContents {
    int64_t nextId = 1;
    std::vector<TaskRecord> tasks;
};

// The url of a record is written without a user name or password, whatever it holds: the login
// travels only as protectedLogin.
std::string serialize_store(const StoreContents& store);
// Null when the text is not a complete store (wrong header, bad field, checksum mismatch).
std::optional<StoreContents> parse_store(std::string_view text);

uint32_t crc32(std::string_view bytes);

// The "user:password" of an http, https or ftp address, and the address without it; other links
// (eD2k, seed-file paths) have none.
std::u16string url_login(std::u16string_view url);
std::u16string url_without_login(std::u16string_view url);
// Puts a login taken by url_login back into the address it was taken from.
std::u16string url_with_login(std::u16string_view url, std::u16string_view login);

} // namespace haul
