/*
 * Turns walked commits into one self-checking byte string and answers lookups straight from it.
 * made() sorts the entries by id and replaces origin and blob ids by indexes; read() accepts such
 * bytes only after checking the digest, the header and each record. Both leave a KeptWalk that
 * holds the bytes and the offsets of its two tables, and at() and find() decode single records on
 * demand. Those two do no range checks on stored indexes, so they rely on what read() has checked
 * or made() has written.
 */
#include "signing/kept_walk.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_map>

#include "base/hash.h"
#include "signing/registry.h"
#include "version_control/objects.h"

namespace pexa::believed {
namespace {

// "<magic> <format> <rules> <attestation keys> <pin> <tip> <grafts digest> <blobs> <commits>\n", the blobs
// (20 bytes each), the commits sorted by id (kRecord bytes each, numbers little-endian), then
// "\n" and the SHA-256 of everything before it in hexadecimal and "\n".
constexpr std::string_view kMagic = "pexa-believed-walk";
constexpr std::uint32_t kFormat = 1;
constexpr std::size_t kId = 20;
// 49 bytes: id at 0, signers origin at 20, company origin at 24, effective time at 28, generation
// at 36, signers blob at 40, company blob at 44, flags at 48. made(), read() and at() each spell
// out these offsets, so a change of layout must reach all three and raise kFormat.
constexpr std::size_t kRecord = kId + 4 + 4 + 8 + 4 + 4 + 4 + 1;
constexpr std::size_t kDigest = 64;
// Stands for an absent blob, and for an id that made() could not find among the entries.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
// One bit each, together 15; read() refuses a flags byte above that, so a new flag must be added
// to its test too.
constexpr std::uint8_t kSignersRepeated = 1, kCompanyRepeated = 2, kUnrooted = 4, kOnLine = 8;
// Whose attestations a join is believed by is part of the rules: a file made while other
// attestation keys were trusted (another build) is never read.
std::string attestation_keys_digest() {
  std::string keys;
  for (const auto& key : trusted_attestation_keys())
    keys.append(reinterpret_cast<const char*>(key.data()), key.size());
  return hash_bytes(keys).substr(0, 16);
}

// Lowest byte first, whatever the machine's own order: 0x0102 in 4 bytes becomes 02 01 00 00.
void put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint64_t get(const char* at, int bytes) {
  std::uint64_t v = 0;
  // Starts at the highest byte, which is stored last. The cast to unsigned char keeps bytes from
  // 0x80 up from being sign-extended over the rest.
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(at[i]);
  return v;
}

// The one order of ids: sorting in made(), the order check in read() and the search in find() must
// all agree on it.
int compare(const unsigned char* a, const unsigned char* b) { return std::memcmp(a, b, kId); }

// Splits at each single space, so two spaces in a row give an empty word, and the header's count
// of words no longer fits.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  while (!line.empty()) {
    const std::size_t sp = line.find(' ');
    out.push_back(line.substr(0, sp));
    if (sp == std::string_view::npos) break;
    line.remove_prefix(sp + 1);
  }
  return out;
}

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be the number: "12x", an empty word and a value beyond 64 bits all give
  // nullopt.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

}  // namespace

std::string KeptWalk::write(const KeptScope& scope, std::vector<KeptEntry> entries) {
  return made(scope, std::move(entries)).bytes_;
}

// Each origin must itself be among the entries. One that is not gets the index kNone, which read()
// refuses as out of range.
KeptWalk KeptWalk::made(const KeptScope& scope, std::vector<KeptEntry> entries) {
  std::sort(entries.begin(), entries.end(),
            [](const KeptEntry& a, const KeptEntry& b) { return compare(a.id.bytes(), b.id.bytes()) < 0; });
  auto search = [&](const git::Id& id) -> std::uint32_t {
    auto it = std::lower_bound(entries.begin(), entries.end(), id, [](const KeptEntry& e, const git::Id& k) {
      return compare(e.id.bytes(), k.bytes()) < 0;
    });
    // A position in the sorted entries is also the record's number in the file, which is why the
    // sort comes first.
    return it != entries.end() && it->id == id ? static_cast<std::uint32_t>(it - entries.begin()) : kNone;
  };
  // Most commits of a long history share the few commits where each file was last set: the
  // last one found of each kind is looked up once.
  struct Last {
    git::Id id;
    std::uint32_t index = kNone;
    bool set = false;
  };
  auto index_of = [&](Last& last, const git::Id& id) {
    // `set` tells a remembered result from the initial state, whose id was never looked up.
    if (!last.set || last.id != id) last = Last{id, search(id), true};
    return last.index;
  };
  Last signers_origin, company_origin;
  std::vector<git::Id> blobs;
  // Keyed by the id's first bytes, which are as good as random.
  std::unordered_map<git::Id, std::uint32_t, git::IdHash> slots;
  auto blob_slot = [&](const std::optional<git::Id>& blob) -> std::uint32_t {
    if (!blob) return kNone;
    // A blob seen for the first time takes the next free slot, a known one keeps its own: A, B, A
    // gives slots 0, 1, 0 and two stored blobs.
    auto [it, fresh] = slots.emplace(*blob, static_cast<std::uint32_t>(blobs.size()));
    if (fresh) blobs.push_back(*blob);
    return it->second;
  };
  // The records are built before the header, because the number of distinct blobs is known only
  // after every entry has passed through blob_slot.
  std::string records;
  records.reserve(entries.size() * kRecord);
  for (const KeptEntry& e : entries) {
    records.append(reinterpret_cast<const char*>(e.id.bytes()), kId);
    put(records, index_of(signers_origin, e.signers_origin), 4);
    put(records, index_of(company_origin, e.company_origin), 4);
    // A negative time survives as its 64-bit pattern; at() casts it back.
    put(records, static_cast<std::uint64_t>(e.effective), 8);
    put(records, e.generation, 4);
    put(records, blob_slot(e.signers_blob), 4);
    put(records, blob_slot(e.company_blob), 4);
    records.push_back(static_cast<char>((e.signers_repeated ? kSignersRepeated : 0) |
                                        (e.company_repeated ? kCompanyRepeated : 0) |
                                        (e.unrooted ? kUnrooted : 0) | (e.on_line ? kOnLine : 0)));
  }
  std::string out = std::string(kMagic) + ' ' + std::to_string(kFormat) + ' ' +
                    std::to_string(kTrustRulesVersion) + ' ' + attestation_keys_digest() + ' ' +
                    scope.pin.hex() + ' ' + scope.tip.hex() + ' ' + scope.grafts + ' ' +
                    std::to_string(blobs.size()) + ' ' + std::to_string(entries.size()) + '\n';
  KeptWalk k;
  // `out` holds only the header here, so its size is where the blobs start. The tables are kept as
  // offsets, not pointers, and stay valid when the string is moved.
  k.blobs_at_ = out.size();
  k.blobs_ = blobs.size();
  k.records_at_ = k.blobs_at_ + k.blobs_ * kId;
  k.count_ = entries.size();
  out.reserve(k.records_at_ + records.size() + 2 + kDigest);
  for (const git::Id& b : blobs) out.append(reinterpret_cast<const char*>(b.bytes()), kId);
  out += records;
  out += '\n';
  // The digest also covers the newline just written before it, as read() expects.
  out += hash_bytes(out) + '\n';
  k.scope_ = scope;
  k.bytes_ = std::move(out);
  return k;
}

std::optional<KeptWalk> KeptWalk::read(std::string bytes) {
  if (bytes.size() < kDigest + 2 || bytes.back() != '\n' || bytes[bytes.size() - kDigest - 2] != '\n')
    return std::nullopt;
  // Length of what the digest covers. In a file of 200 bytes it is 135: the digest fills 135 to
  // 198, the last newline is at 199, and the newline at 134 belongs to the covered part.
  const std::size_t body = bytes.size() - kDigest - 1;
  if (hash_bytes(std::string_view(bytes).substr(0, body)) != std::string_view(bytes).substr(body, kDigest))
    return std::nullopt;
  const std::size_t eol = bytes.find('\n');
  if (eol == std::string::npos) return std::nullopt;
  const std::vector<std::string_view> w = words(std::string_view(bytes).substr(0, eol));
  if (w.size() != 9 || w[0] != kMagic || number(w[1]) != kFormat || number(w[2]) != kTrustRulesVersion ||
      w[3] != attestation_keys_digest())
    return std::nullopt;
  const std::optional<git::Id> pin = git::Id::from_hex(w[4]), tip = git::Id::from_hex(w[5]);
  const std::optional<std::uint64_t> blobs = number(w[7]), count = number(w[8]);
  // Bounding both counts by the file's size keeps the multiplications below from overflowing.
  if (!pin || !tip || w[6].size() != kDigest || !blobs || !count || *blobs > bytes.size() / kId ||
      *count > bytes.size() / kRecord)
    return std::nullopt;
  KeptWalk k;
  k.blobs_at_ = eol + 1;
  k.blobs_ = static_cast<std::size_t>(*blobs);
  k.records_at_ = k.blobs_at_ + k.blobs_ * kId;
  k.count_ = static_cast<std::size_t>(*count);
  // The header, both tables and one newline must fill the covered part exactly, which also keeps
  // the record reads below inside the string.
  if (k.records_at_ + k.count_ * kRecord + 1 != body) return std::nullopt;
  // Every record names commits and blobs of the file, in order, so a lookup never leaves it.
  for (std::size_t i = 0; i < k.count_; ++i) {
    const char* r = bytes.data() + k.records_at_ + i * kRecord;
    // Ids must rise strictly: this rules out duplicates and is what the binary search in find()
    // needs.
    if (i > 0 && compare(reinterpret_cast<const unsigned char*>(r - kRecord),
                         reinterpret_cast<const unsigned char*>(r)) >= 0)
      return std::nullopt;
    // A commit's state is set where it was set last, at itself or further back: an origin is the
    // commit itself or one of a lower depth, so taking a state never goes round in a circle.
    for (std::size_t at : {kId, kId + 4}) {
      const std::uint64_t origin = get(r + at, 4);
      // Must come before the next test, which reads the origin's own record for its generation (at
      // kId + 16).
      if (origin >= k.count_) return std::nullopt;
      if (origin != i &&
          get(bytes.data() + k.records_at_ + origin * kRecord + kId + 16, 4) >= get(r + kId + 16, 4))
        return std::nullopt;
    }
    for (std::size_t at : {kId + 20, kId + 24}) {
      const std::uint64_t b = get(r + at, 4);
      if (b != kNone && b >= k.blobs_) return std::nullopt;
    }
    if (static_cast<std::uint8_t>(r[kId + 28]) > (kSignersRepeated | kCompanyRepeated | kUnrooted | kOnLine))
      return std::nullopt;
  }
  // The words are views into `bytes`, so the grafts digest is copied out before the string is
  // moved away.
  k.scope_ = KeptScope{*pin, *tip, std::string(w[6])};
  k.bytes_ = std::move(bytes);
  return k;
}

// `index` must be below size(); it is not checked here.
KeptEntry KeptWalk::at(std::size_t index) const {
  const char* r = bytes_.data() + records_at_ + index * kRecord;
  auto id_at = [&](std::size_t record) {
    return git::Id::from_bytes(
        reinterpret_cast<const unsigned char*>(bytes_.data() + records_at_ + record * kRecord));
  };
  auto blob_at = [&](std::uint64_t slot) -> std::optional<git::Id> {
    if (slot == kNone) return std::nullopt;
    return git::Id::from_bytes(
        reinterpret_cast<const unsigned char*>(bytes_.data() + blobs_at_ + slot * kId));
  };
  KeptEntry e;
  e.id = id_at(index);
  // An origin is stored as a record number, and its id is read from the start of that record.
  e.signers_origin = id_at(get(r + kId, 4));
  e.company_origin = id_at(get(r + kId + 4, 4));
  e.effective = static_cast<std::int64_t>(get(r + kId + 8, 8));
  e.generation = static_cast<std::uint32_t>(get(r + kId + 16, 4));
  e.signers_blob = blob_at(get(r + kId + 20, 4));
  e.company_blob = blob_at(get(r + kId + 24, 4));
  const auto flags = static_cast<std::uint8_t>(r[kId + 28]);
  e.signers_repeated = flags & kSignersRepeated;
  e.company_repeated = flags & kCompanyRepeated;
  e.unrooted = flags & kUnrooted;
  e.on_line = flags & kOnLine;
  return e;
}

std::optional<KeptEntry> KeptWalk::find(const git::Id& id) const {
  std::size_t lo = 0, hi = count_;
  // Searches the half-open range [lo, hi) and decodes a record only on a match. With 5 records it
  // looks at 2 first, then at 4 if the id is greater or at 1 if it is smaller.
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const int c = compare(reinterpret_cast<const unsigned char*>(bytes_.data() + records_at_ + mid * kRecord),
                          id.bytes());
    if (c == 0) return at(mid);
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return std::nullopt;
}

}  // namespace pexa::believed
