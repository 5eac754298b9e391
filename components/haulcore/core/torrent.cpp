/*
 * Turns the raw bytes of a bencoded seed file into a checked Torrent, or returns nothing and gives
 * the reason through the error pointer. parse_torrent reads the info dictionary first, then the
 * trackers, then either the single length or the file list. Each listed file takes its offset from
 * the running total, and files that will be written also pass through a NameClaims object that
 * lives for that one parse. The piece count is compared with the total size last, once every size
 * is known.
 */
#include "components/haulcore/core/torrent.h"

#include <limits>
#include <set>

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

// The same preference for lists: a twin of the wrong type is passed over for the plain key, and
// null means that neither holds a list.
const BValue* ListKey(const BValue& dict, const std::string& key) {
    const BValue* v = dict.Find(key + ".utf-8");
    if (v && v->type == BValue::Type::List)
        return v;
    v = dict.Find(key);
    return v && v->type == BValue::Type::List ? v : nullptr;
}

bool IsTrackerUrl(std::string_view url) {
    return url.starts_with("http://") || url.starts_with("https://") || url.starts_with("udp://");
}

// Keeps the tier order of announce-list but drops entries without a known scheme, and tiers left
// empty by that. The single announce URL counts only when no tier survives, so a list of nothing
// but unusable URLs still falls back to it.
std::vector<std::vector<std::string>> ReadTrackers(const BValue& root) {
    std::vector<std::vector<std::string>> tiers;
    if (const BValue* list = root.Find("announce-list"); list && list->type == BValue::Type::List) {
        for (const BValue& tier : list->list) {
            if (tier.type != BValue::Type::List)
                continue;
            std::vector<std::string> urls;
            for (const BValue& url : tier.list)
                if (url.type == BValue::Type::Str && IsTrackerUrl(url.s))
                    urls.push_back(url.s);
            if (!urls.empty())
                tiers.push_back(std::move(urls));
        }
    }
    if (tiers.empty())
        if (const std::string* url = root.Str("announce"); url && IsTrackerUrl(*url))
            tiers.push_back({*url});
    return tiers;
}

// Windows compares names without regard to case; two entries that differ only so are one file.
std::u16string FoldKey(const std::vector<std::u16string>& path, size_t count) {
    // A count below the path's length gives the key of a parent folder: for Disc, A.txt a count of
    // 1 gives "disc" and 2 gives "disc\a.txt".
    std::u16string key;
    for (size_t i = 0; i < count; ++i) {
        if (i)
            key += u'\\';
        for (char16_t c : path[i])
            key += (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
    }
    return key;
}

// Keeps the files of one torrent apart: a file never shares its name with another file or with a
// folder another file lives in; a later duplicate gets a " (1)" style name.
class NameClaims {
  public:
    // Files claim in list order, so the earlier one keeps its name. If Disc\a comes first and a
    // file DISC second, the key "disc" is already a folder and the file is renamed. The other way
    // round the claim fails, because only the last element of a path is ever renamed, never a
    // folder.
    bool Claim(TorrentFile& file) {
        for (size_t depth = 1; depth < file.path.size(); ++depth) {
            std::u16string folder = FoldKey(file.path, depth);
            if (files_.count(folder))
                return false;
            folders_.insert(std::move(folder));
        }
        auto taken = [&](const std::u16string& last) {
            std::vector<std::u16string> probe = file.path;
            probe.back() = last;
            std::u16string key = FoldKey(probe, probe.size());
            return files_.count(key) > 0 || folders_.count(key) > 0;
        };
        if (taken(file.path.back())) {
            // Each rename probes the names before it: a seed of thousands of twins is refused.
            if (++renamed_ > kMaxRenamed)
                return false;
            file.path.back() = unique_file_name(file.path.back(), taken);
            if (file.path.back().empty())
                return false;
        }
        // The key is built again after a possible rename, so the set holds the name the file
        // really gets.
        files_.insert(FoldKey(file.path, file.path.size()));
        return true;
    }

  private:
    // Counted over the whole torrent, not per name: the 65th rename refuses it.
    static constexpr int kMaxRenamed = 64;
    int renamed_ = 0;
    std::set<std::u16string> files_;
    std::set<std::u16string> folders_;
};

std::optional<Torrent> Fail(TorrentError* error, TorrentError why) {
    if (error)
        *error = why;
    return std::nullopt;
}

} // namespace

std::optional<Torrent> parse_torrent(std::string_view bytes, TorrentError* error) {
    if (error)
        *error = TorrentError::None;
    if (bytes.size() > kMaxTorrentBytes)
        return Fail(error, TorrentError::Malformed);
    auto root = parse_bencode(bytes);
    if (!root || root->type != BValue::Type::Dict)
        return Fail(error, TorrentError::Malformed);
    const BValue* info = root->Find("info");
    if (!info || info->type != BValue::Type::Dict)
        return Fail(error, TorrentError::Malformed);
    Torrent t;
    // Cut from the input byte for byte, since the torrent is identified by the hash of exactly
    // these bytes; encoding the parsed tree again could give different ones.
    t.infoBytes = std::string(bytes.substr(info->begin, info->end - info->begin));
    const std::string* name = TextKey(*info, "name");
    if (!name)
        return Fail(error, TorrentError::Malformed);
    t.title = make_safe_file_name(decode_utf8_or_latin1(*name));
    if (t.title.empty())
        t.title = u"download";
    const std::string* pieces = info->Str("pieces");
    auto version = info->Int("meta version");
    // A version 2 file that still has v1 piece hashes goes on as a hybrid; without them there is
    // nothing to check v1 pieces against.
    if (version && *version == 2) {
        if (!pieces)
            return Fail(error, TorrentError::V2Only);
        t.hybrid = true;
    }
    auto pieceLength = info->Int("piece length");
    // A missing piece length is a malformed file, a present one out of range is a bad size. Being
    // above zero also matters for the division by it at the end.
    if (!pieceLength || *pieceLength <= 0 || *pieceLength > kMaxPieceLength)
        return Fail(error, pieceLength ? TorrentError::BadSizes : TorrentError::Malformed);
    t.pieceLength = *pieceLength;
    if (!pieces || pieces->empty() || pieces->size() % 20 != 0)
        return Fail(error, TorrentError::Malformed);
    t.pieceHashes = *pieces;
    t.pieceCount = static_cast<int64_t>(pieces->size() / 20);
    auto isPrivate = info->Int("private");
    t.isPrivate = isPrivate && *isPrivate == 1;
    t.trackerTiers = ReadTrackers(*root);

    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    // A length key decides for the single-file form, even if a file list is present too. One file
    // cannot collide with another, so no name is claimed.
    if (auto length = info->Int("length")) {
        if (*length < 0)
            return Fail(error, TorrentError::BadSizes);
        t.files.push_back(TorrentFile{{t.title}, *length, 0, false});
        t.totalSize = *length;
    } else {
        const BValue* files = info->Find("files");
        if (!files || files->type != BValue::Type::List || files->list.empty())
            return Fail(error, TorrentError::Malformed);
        t.multiFile = true;
        NameClaims claims;
        for (const BValue& f : files->list) {
            if (f.type != BValue::Type::Dict)
                return Fail(error, TorrentError::Malformed);
            auto fileLength = f.Int("length");
            const BValue* path = ListKey(f, "path");
            if (!fileLength || !path)
                return Fail(error, TorrentError::Malformed);
            if (*fileLength < 0)
                return Fail(error, TorrentError::BadSizes);
            TorrentFile file;
            file.size = *fileLength;
            // Padding entries count towards the offsets and the total as well: they are never
            // written, but they take up room in the byte stream that the pieces are cut from.
            file.offset = t.totalSize;
            size_t pathLength = 0;
            for (const BValue& element : path->list) {
                if (element.type != BValue::Type::Str)
                    return Fail(error, TorrentError::Malformed);
                std::u16string safe = make_safe_file_name(decode_utf8_or_latin1(element.s));
                // "." and ".." elements and empty ones name no folder of their own.
                if (safe.empty())
                    continue;
                // One unit is added per element for its separator, so "ab" and "cd" count as 6.
                pathLength += safe.size() + 1;
                file.path.push_back(std::move(safe));
            }
            if (file.path.empty() || file.path.size() > kMaxTorrentPathDepth ||
                pathLength > kMaxTorrentPathLength)
                return Fail(error, TorrentError::BadPath);
            const std::string* attr = f.Str("attr");
            if (attr && attr->find('p') != std::string::npos)
                file.padding = true;
            if (file.path.back().starts_with(u"_____padding_file"))
                file.padding = true;
            // A link entry would point anywhere; it carries no bytes and is never created.
            if (attr && attr->find('l') != std::string::npos) {
                if (file.size != 0)
                    return Fail(error, TorrentError::BadSizes);
                file.padding = true;
            }
            if (!file.padding && !claims.Claim(file))
                return Fail(error, TorrentError::BadPath);
            // Compared by subtraction, because adding first could overflow; the size is known not
            // to be negative here.
            if (t.totalSize > kMax - file.size)
                return Fail(error, TorrentError::BadSizes);
            t.totalSize += file.size;
            t.files.push_back(std::move(file));
        }
    }
    // The hashes must cover the bytes exactly: one piece per pieceLength, the last one shorter.
    int64_t needed = t.totalSize / t.pieceLength + (t.totalSize % t.pieceLength != 0 ? 1 : 0);
    // With 100000 bytes in pieces of 32768, three full pieces leave 1696 bytes, so 4 hashes are
    // needed. A total of 0 needs none and is refused, as at least one hash was required above.
    if (needed != t.pieceCount)
        return Fail(error, TorrentError::BadSizes);
    return t;
}

} // namespace haul
