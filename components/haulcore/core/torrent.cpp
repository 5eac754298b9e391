#include "components/haulcore/core/torrent.h"

#include <limits>

#include "components/haulcore/core/bencode.h"
#include "components/haulcore/core/names.h"

namespace haul {
namespace {

// Prefers the ".utf-8" twin of a text key that some makers write beside the plain one.
const std::string* TextKey(const BValue& dict, const std::string& key) {
    if (const std::string* s = dict.Str(key + ".utf-8"))
        return s;
    return dict.Str(key);
}

const BValue* ListKey(const BValue& dict, const std::string& key) {
    const BValue* v = dict.Find(key + ".utf-8");
    if (v && v->type == BValue::Type::List)
        return v;
    v = dict.Find(key);
    return v && v->type == BValue::Type::List ? v : nullptr;
}

} // namespace

std::optional<Torrent> parse_torrent(std::string_view bytes) {
    if (bytes.size() > kMaxTorrentBytes)
        return std::nullopt;
    auto root = parse_bencode(bytes);
    if (!root || root->type != BValue::Type::Dict)
        return std::nullopt;
    const BValue* info = root->Find("info");
    if (!info || info->type != BValue::Type::Dict)
        return std::nullopt;
    Torrent t;
    t.infoBytes = std::string(bytes.substr(info->begin, info->end - info->begin));
    const std::string* name = TextKey(*info, "name");
    if (!name)
        return std::nullopt;
    t.title = make_safe_file_name(decode_utf8_or_latin1(*name));
    if (t.title.empty())
        t.title = u"download";
    auto pieceLength = info->Int("piece length");
    if (!pieceLength || *pieceLength <= 0)
        return std::nullopt;
    t.pieceLength = *pieceLength;
    const std::string* pieces = info->Str("pieces");
    if (!pieces || pieces->empty() || pieces->size() % 20 != 0)
        return std::nullopt;

    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    if (auto length = info->Int("length")) {
        if (*length < 0)
            return std::nullopt;
        t.files.push_back(TorrentFile{{t.title}, *length, false});
        t.totalSize = *length;
    } else {
        const BValue* files = info->Find("files");
        if (!files || files->type != BValue::Type::List || files->list.empty())
            return std::nullopt;
        t.multiFile = true;
        for (const BValue& f : files->list) {
            if (f.type != BValue::Type::Dict)
                return std::nullopt;
            auto fileLength = f.Int("length");
            const BValue* path = ListKey(f, "path");
            if (!fileLength || *fileLength < 0 || !path)
                return std::nullopt;
            TorrentFile file;
            file.size = *fileLength;
            for (const BValue& element : path->list) {
                if (element.type != BValue::Type::Str)
                    return std::nullopt;
                std::u16string safe = make_safe_file_name(decode_utf8_or_latin1(element.s));
                // "." and ".." elements and empty ones name no folder of their own.
                if (!safe.empty())
                    file.path.push_back(std::move(safe));
            }
            if (file.path.empty())
                return std::nullopt;
            if (const std::string* attr = f.Str("attr"))
                file.padding = attr->find('p') != std::string::npos;
            if (file.path.back().starts_with(u"_____padding_file"))
                file.padding = true;
            if (t.totalSize > kMax - file.size)
                return std::nullopt;
            t.totalSize += file.size;
            t.files.push_back(std::move(file));
        }
    }
    return t;
}

} // namespace haul
