/*
 * Turns a resume record into one line of text and back. Writing appends the fields in a fixed
 * order and closes with a checksum over them. Reading goes the other way: it checks the checksum
 * first, takes the fields in the same order, has the ranges validated, and finally writes the
 * record again to compare it with the input. A change to the format therefore has to be made in
 * SerializeResume and ParseResume together.
 */
#include "components/haulcore/resume_record.h"

#include <array>

// Layout: HR1;t=<total>;r=<0|1>;e=<hex>;m=<hex>;s=<begin>:<end>:<written>,...;c=<crc32>
// Numbers are decimal, the open end of a range of unknown size is "*", validators are hex bytes,
// the checksum (8 lower-case hex digits) covers everything before ";c=".

namespace haulcore {

namespace {

constexpr std::string_view kMagic = "HR1";

// Table for the reflected CRC-32 that zip and PNG use: entry i is the remainder of byte i after
// eight shifts, low bit first.
std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}

void AppendHex(std::string& out, std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (unsigned char ch : bytes) {
    out += kDigits[ch >> 4];
    out += kDigits[ch & 15];
  }
}

void AppendNumber(std::string& out, int64_t v) {
  if (v == kOpenEnd) {
    out += '*';
  } else {
    out += std::to_string(v);
  }
}

// Upper-case digits are refused because AppendHex writes lower case only.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads the text up to (not including) `stop`, or to the end; advances past `stop`.
std::string_view Take(std::string_view& in, char stop) {
  // Without a `stop`, find gives npos and substr takes the whole rest, leaving `in` empty; an
  // empty `in` yields an empty field.
  size_t at = in.find(stop);
  std::string_view field = in.substr(0, at);
  in = at == std::string_view::npos ? std::string_view{} : in.substr(at + 1);
  return field;
}

// Accepts only the form std::to_string produces: "007", "-0", "+5", "-" and the empty text all
// fail. "*" is taken only where an open end is allowed.
bool ParseNumber(std::string_view s, int64_t& v, bool allowOpen) {
  if (allowOpen && s == "*") {
    v = kOpenEnd;
    return true;
  }
  bool negative = !s.empty() && s[0] == '-';
  if (negative) s.remove_prefix(1);
  if (s.empty() || s.size() > 18) return false;  // 18 digits cannot overflow
  if (s.size() > 1 && s[0] == '0') return false;
  int64_t r = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    r = r * 10 + (c - '0');
  }
  v = negative ? -r : r;
  return !(negative && r == 0);
}

bool ParseHex(std::string_view s, std::string& out) {
  // The length is checked before decoding, so a field never grows past kMaxValidatorLength bytes.
  if (s.size() % 2 != 0 || s.size() / 2 > kMaxValidatorLength) return false;
  out.clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    int hi = HexValue(s[i]);
    int lo = HexValue(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

// The field is consumed even when the key does not match, so a caller has to give up on failure
// and cannot try another key.
bool ExpectKey(std::string_view& in, std::string_view key, std::string_view& value) {
  std::string_view field = Take(in, ';');
  if (field.substr(0, key.size()) != key) return false;
  value = field.substr(key.size());
  return true;
}

}  // namespace

// The text "123456789" gives 0xCBF43926, the usual check value for this CRC.
uint32_t Crc32(std::string_view bytes) {
  static const std::array<uint32_t, 256> kTable = MakeCrcTable();
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char ch : bytes) c = kTable[(c ^ ch) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

int64_t ResumeRecord::Written() const {
  int64_t sum = 0;
  for (const SegmentProgress& s : segments) sum += s.written;
  return sum;
}

std::string SerializeResume(const ResumeRecord& record) {
  std::string out(kMagic);
  out += ";t=";
  AppendNumber(out, record.total < 0 ? -1 : record.total);
  out += record.ranges ? ";r=1" : ";r=0";
  out += ";e=";
  // A validator over the limit is written as empty, not cut: a shortened one would never match
  // what the server sends.
  if (record.etag.size() <= kMaxValidatorLength) AppendHex(out, record.etag);
  out += ";m=";
  if (record.lastModified.size() <= kMaxValidatorLength) AppendHex(out, record.lastModified);
  out += ";s=";
  for (size_t i = 0; i < record.segments.size() && i < kMaxRecordSegments; ++i) {
    const SegmentProgress& s = record.segments[i];
    if (i) out += ',';
    AppendNumber(out, s.begin);
    out += ':';
    AppendNumber(out, s.end);
    out += ':';
    AppendNumber(out, s.written);
  }
  char crc[9];
  static constexpr char kDigits[] = "0123456789abcdef";
  uint32_t c = Crc32(out);
  // Fills the digits from the right, lowest four bits first, so leading zeros are kept: 0x2AF
  // becomes "000002af".
  for (int i = 7; i >= 0; --i, c >>= 4) crc[i] = kDigits[c & 15];
  crc[8] = 0;
  out += ";c=";
  out += crc;
  return out;
}

std::optional<ResumeRecord> ParseResume(std::string_view text) {
  size_t crcAt = text.rfind(";c=");
  // The checksum must be the very end of the text: 3 characters for ";c=" and 8 digits.
  if (crcAt == std::string_view::npos || text.size() - crcAt != 3 + 8) return std::nullopt;
  uint32_t want = 0;
  for (char ch : text.substr(crcAt + 3)) {
    int d = HexValue(ch);
    if (d < 0) return std::nullopt;
    want = want * 16 + static_cast<uint32_t>(d);
  }
  std::string_view body = text.substr(0, crcAt);
  if (Crc32(body) != want) return std::nullopt;

  std::string_view in = body;
  if (Take(in, ';') != kMagic) return std::nullopt;
  ResumeRecord r;
  std::string_view v;
  if (!ExpectKey(in, "t=", v) || !ParseNumber(v, r.total, false) || r.total < -1) return std::nullopt;
  if (!ExpectKey(in, "r=", v) || (v != "0" && v != "1")) return std::nullopt;
  r.ranges = v == "1";
  if (!ExpectKey(in, "e=", v) || !ParseHex(v, r.etag)) return std::nullopt;
  if (!ExpectKey(in, "m=", v) || !ParseHex(v, r.lastModified)) return std::nullopt;
  // The ranges are the last field, so anything left in `in` means an extra field.
  if (!ExpectKey(in, "s=", v) || !in.empty()) return std::nullopt;
  // A trailing comma gets through this loop, since Take leaves `v` empty after the last item; the
  // comparison with SerializeResume below refuses it.
  while (!v.empty()) {
    if (r.segments.size() >= kMaxRecordSegments) return std::nullopt;
    std::string_view item = Take(v, ',');
    SegmentProgress s;
    if (!ParseNumber(Take(item, ':'), s.begin, false)) return std::nullopt;
    if (!ParseNumber(Take(item, ':'), s.end, true)) return std::nullopt;
    if (!ParseNumber(item, s.written, false)) return std::nullopt;
    r.segments.push_back(s);
  }
  if (!ValidSegments(r.total, r.segments)) return std::nullopt;
  // Only the one spelling this engine writes is accepted.
  if (SerializeResume(r) != text) return std::nullopt;
  return r;
}

}  // namespace haulcore
