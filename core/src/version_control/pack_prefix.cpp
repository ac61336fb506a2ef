#include "version_control/pack_prefix.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <utility>
#include <vector>

#include "version_control/libgit2.h"

namespace pexa::git {

namespace {

// Deeper chains than this are left to libgit2 (git itself writes at most 50 unless told more).
constexpr unsigned kMaxChain = 256;
// How far into a base the instructions for a prefix may reach; beyond it the partial read would
// save little, and libgit2 reads the object whole.
constexpr std::uint64_t kMaxBaseReach = 256 * 1024;
// Bases are materialised in steps of this, so that the next tree of a chain, which usually needs a
// few bytes more of the same base, finds them kept.
constexpr std::uint64_t kBaseStep = 4096;
// What the kept prefixes may hold before they are dropped and built again as needed.
constexpr std::size_t kCacheBytes = 8u << 20;

constexpr std::size_t kIdSize = 20;
constexpr std::size_t kTrailer = 20;     // the pack's checksum at its end
constexpr std::size_t kPackHeader = 12;  // "PACK", version, object count
constexpr std::size_t kIndexHeader = 8;  // "\377tOc", version
constexpr std::size_t kFanout = 256 * 4;

// Pack entry types: the four object types share libgit2's numbers.
constexpr int kOfsDelta = 6;
constexpr int kRefDelta = 7;

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint64_t be64(const unsigned char* p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }

// A file mapped read-only, whole.
class Mapping {
 public:
  Mapping() = default;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
  }
  bool open(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    void* at = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
      at = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (at == MAP_FAILED) return false;
    data_ = static_cast<const unsigned char*>(at);
    size_ = static_cast<std::size_t>(st.st_size);
    return true;
  }
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

// A pack and its version 2 index: a fan-out table of 256 counts, the sorted ids, their CRCs,
// their 4-byte offsets (the top bit set: an index into the 8-byte offsets that follow), then the
// pack's checksum and the index's own.
struct Pack {
  Mapping index, pack;
  std::uint32_t count = 0;
  std::size_t large_count = 0;

  const unsigned char* fanout() const { return index.data() + kIndexHeader; }
  const unsigned char* ids() const { return fanout() + kFanout; }
  const unsigned char* offsets() const { return ids() + std::size_t{count} * (kIdSize + 4); }
  const unsigned char* large_offsets() const { return offsets() + std::size_t{count} * 4; }
  // Where the entries end.
  std::size_t end() const { return pack.size() - kTrailer; }

  bool open(const std::filesystem::path& index_file) {
    if (!index.open(index_file)) return false;
    const unsigned char* d = index.data();
    const std::size_t size = index.size();
    if (size < kIndexHeader + kFanout + 2 * kIdSize || std::memcmp(d, "\377tOc", 4) != 0 || be32(d + 4) != 2)
      return false;
    std::uint32_t previous = 0;
    for (std::size_t i = 0; i < 256; ++i) {
      const std::uint32_t n = be32(fanout() + 4 * i);
      if (n < previous) return false;
      previous = n;
    }
    count = previous;
    const std::uint64_t fixed = kIndexHeader + kFanout + std::uint64_t{count} * (kIdSize + 8) + 2 * kIdSize;
    if (size < fixed || (size - fixed) % 8 != 0) return false;
    large_count = (size - fixed) / 8;
    std::filesystem::path pack_file = index_file;
    if (!pack.open(pack_file.replace_extension(".pack"))) return false;
    const unsigned char* p = pack.data();
    if (pack.size() < kPackHeader + kTrailer || std::memcmp(p, "PACK", 4) != 0 ||
        (be32(p + 4) != 2 && be32(p + 4) != 3) || be32(p + 8) != count)
      return false;
    // The index was written for this very pack: its copy of the pack's checksum matches.
    return std::memcmp(p + pack.size() - kTrailer, d + size - 2 * kIdSize, kIdSize) == 0;
  }

  // The offset of the entry of `id`; nothing when the pack does not hold it.
  std::optional<std::uint64_t> offset_of(const unsigned char* id) const {
    const std::uint32_t first = id[0];
    std::uint32_t lo = first ? be32(fanout() + 4 * (first - 1)) : 0;
    std::uint32_t hi = be32(fanout() + 4 * first);
    while (lo < hi) {
      const std::uint32_t mid = lo + (hi - lo) / 2;
      const int c = std::memcmp(ids() + std::size_t{mid} * kIdSize, id, kIdSize);
      if (c < 0) {
        lo = mid + 1;
      } else if (c > 0) {
        hi = mid;
      } else {
        const std::uint32_t small = be32(offsets() + std::size_t{mid} * 4);
        std::uint64_t at = small;
        if (small & 0x80000000u) {
          const std::size_t j = small & 0x7fffffffu;
          if (j >= large_count) return std::nullopt;
          at = be64(large_offsets() + j * 8);
        }
        if (at < kPackHeader || at >= end()) return std::nullopt;
        return at;
      }
    }
    return std::nullopt;
  }
};

// The header of a pack entry: its type, the size of what its data inflates to, where its data
// starts and, for a delta, where its base is.
struct Entry {
  int type = 0;
  std::uint64_t size = 0;
  std::size_t data = 0;
  std::uint64_t base_offset = 0;           // an offset delta's base
  const unsigned char* base_id = nullptr;  // a reference delta's base
};

bool read_entry(const Pack& p, std::uint64_t offset, Entry& e) {
  const unsigned char* d = p.pack.data();
  const std::size_t end = p.end();
  std::size_t pos = offset;
  if (pos >= end) return false;
  unsigned c = d[pos++];
  e.type = static_cast<int>((c >> 4) & 7);
  e.size = c & 15;
  for (unsigned shift = 4; c & 0x80; shift += 7) {
    if (pos >= end || shift > 56) return false;
    c = d[pos++];
    e.size |= std::uint64_t{c & 0x7f} << shift;
  }
  if (e.type == kOfsDelta) {
    // The distance back to the base, in git's encoding that adds one per continued byte.
    if (pos >= end) return false;
    c = d[pos++];
    std::uint64_t back = c & 0x7f;
    while (c & 0x80) {
      if (pos >= end || back >= (std::uint64_t{1} << 56)) return false;
      c = d[pos++];
      back = ((back + 1) << 7) | (c & 0x7f);
    }
    if (back == 0 || back > offset - kPackHeader) return false;
    e.base_offset = offset - back;
  } else if (e.type == kRefDelta) {
    if (end - pos < kIdSize) return false;
    e.base_id = d + pos;
    pos += kIdSize;
  } else if (e.type < GIT_OBJECT_COMMIT || e.type > GIT_OBJECT_TAG) {
    return false;
  }
  e.data = pos;
  return true;
}

// One zlib stream for every entry a reader inflates, one entry at a time, reset for each instead
// of made anew: a walk inflates a delta for every tree it reads, and a new stream costs zlib's
// state and window, allocated and freed each time.
class ZStream {
 public:
  ZStream() = default;
  ZStream(const ZStream&) = delete;
  ZStream& operator=(const ZStream&) = delete;
  ~ZStream() {
    if (open_) inflateEnd(&stream_);
  }
  // The stream, set to inflate the bytes from `in` on; null when zlib cannot make it.
  z_stream* start(const unsigned char* in, std::size_t size) {
    stream_.next_in = const_cast<unsigned char*>(in);
    stream_.avail_in = static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX));
    if (open_) return inflateReset(&stream_) == Z_OK ? &stream_ : nullptr;
    open_ = inflateInit(&stream_) == Z_OK;
    return open_ ? &stream_ : nullptr;
  }

 private:
  z_stream stream_{};
  bool open_ = false;
};

// The zlib stream of an entry's data, inflated only as far as it is read.
class Inflater {
 public:
  Inflater(ZStream& z, const Pack& p, std::size_t data)
      : stream_(z.start(p.pack.data() + data, p.end() - data)), ok_(stream_ != nullptr) {}
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  // Up to `n` next bytes into `out`; how many came. Fewer only where the stream ends or breaks.
  std::size_t some(unsigned char* out, std::size_t n) {
    if (!ok_ || ended_ || n == 0) return 0;
    stream_->next_out = out;
    stream_->avail_out = static_cast<uInt>(std::min<std::size_t>(n, UINT_MAX));
    const uInt asked = stream_->avail_out;
    while (stream_->avail_out > 0) {
      const int rc = inflate(stream_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        ended_ = true;
        break;
      }
      if (rc != Z_OK) {  // corrupt, or cut short (Z_BUF_ERROR: no input left)
        ok_ = false;
        break;
      }
    }
    return asked - stream_->avail_out;
  }
  bool exactly(unsigned char* out, std::size_t n) { return some(out, n) == n; }

 private:
  z_stream* stream_;
  bool ok_ = false, ended_ = false;
};

// A delta's instructions, read a byte at a time from its inflated data, never past its size.
class DeltaReader {
 public:
  DeltaReader(ZStream& z, const Pack& p, const Entry& e) : z_(z, p, e.data), left_(e.size) {}
  // The next byte; -1 at the end of the delta or on a fault.
  int byte() {
    if (at_ == filled_ && !refill()) return -1;
    return buffer_[at_++];
  }
  bool bytes(unsigned char* out, std::size_t n) {
    while (n > 0) {
      if (at_ == filled_ && !refill()) return false;
      const std::size_t take = std::min(n, filled_ - at_);
      std::memcpy(out, buffer_ + at_, take);
      at_ += take;
      out += take;
      n -= take;
    }
    return true;
  }
  // A size in the delta's header: 7 bits a byte, least significant first.
  bool varint(std::uint64_t& out) {
    out = 0;
    for (unsigned shift = 0;; shift += 7) {
      const int c = byte();
      if (c < 0 || shift > 56) return false;
      out |= std::uint64_t(c & 0x7f) << shift;
      if (!(c & 0x80)) return true;
    }
  }

 private:
  bool refill() {
    if (left_ == 0) return false;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, sizeof buffer_));
    filled_ = z_.some(buffer_, want);
    at_ = 0;
    if (filled_ != want) {  // the data is shorter than its header says, or broken
      filled_ = 0;
      left_ = 0;
      return false;
    }
    left_ -= filled_;
    return true;
  }
  Inflater z_;
  std::uint64_t left_;
  unsigned char buffer_[4096];
  std::size_t filled_ = 0, at_ = 0;
};

// The instructions of a delta that produce its first bytes, each cut to what they add to them,
// and how far into the base they copy from.
struct Instructions {
  struct Step {
    bool copy;
    std::uint64_t from;  // the base offset of a copy, the offset in `inserted` of an insert
    std::uint64_t size;
  };
  std::uint64_t base_size = 0, result_size = 0, reach = 0;
  std::vector<Step> steps;
  std::string inserted;
};

// The instructions for the first min(want, result size) bytes, each checked against the sizes
// the delta declares; the delta is inflated no further than they go.
bool read_instructions(ZStream& z, const Pack& p, const Entry& e, std::uint64_t want, Instructions& out) {
  DeltaReader delta(z, p, e);
  if (!delta.varint(out.base_size) || !delta.varint(out.result_size)) return false;
  const std::uint64_t goal = std::min(want, out.result_size);
  std::uint64_t produced = 0;
  while (produced < goal) {
    const int op = delta.byte();
    if (op <= 0) return false;  // ends before the size it declared, or the reserved instruction 0
    std::uint64_t size = 0;
    if (op & 0x80) {
      std::uint64_t from = 0;
      for (unsigned i = 0; i < 4; ++i)
        if (op & (1 << i)) {
          const int b = delta.byte();
          if (b < 0) return false;
          from |= std::uint64_t(b) << (8 * i);
        }
      for (unsigned i = 0; i < 3; ++i)
        if (op & (0x10 << i)) {
          const int b = delta.byte();
          if (b < 0) return false;
          size |= std::uint64_t(b) << (8 * i);
        }
      if (size == 0) size = 0x10000;
      if (from > out.base_size || size > out.base_size - from || size > out.result_size - produced)
        return false;
      const std::uint64_t take = std::min(size, goal - produced);
      out.reach = std::max(out.reach, from + take);
      out.steps.push_back({true, from, take});
      produced += take;
    } else {
      size = static_cast<std::uint64_t>(op);
      if (size > out.result_size - produced) return false;
      const std::size_t at = out.inserted.size();
      out.inserted.resize(at + size);
      if (!delta.bytes(reinterpret_cast<unsigned char*>(out.inserted.data() + at), size)) return false;
      const std::uint64_t take = std::min(size, goal - produced);
      out.inserted.resize(at + take);
      out.steps.push_back({false, at, take});
      produced += take;
    }
  }
  return true;
}

// What an entry materialises to: the type of the object at the bottom of its chain, the object's
// size, and its first bytes.
struct Piece {
  int type = 0;
  std::uint64_t size = 0;
  std::string bytes;
};

}  // namespace

struct PackPrefixReader::Impl {
  std::filesystem::path folder;
  bool listed = false;
  std::vector<std::unique_ptr<Pack>> packs;
  std::map<std::pair<std::size_t, std::uint64_t>, Piece> kept;  // by pack and offset
  std::size_t kept_bytes = 0;
  ZStream zstream;

  void list() {
    listed = true;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder / "pack", ec), end; !ec && it != end;
         it.increment(ec)) {
      if (it->path().extension() != ".idx") continue;
      auto pack = std::make_unique<Pack>();
      // A pack that does not open as expected is left to libgit2, as are the objects in it.
      if (pack->open(it->path())) packs.push_back(std::move(pack));
    }
  }

  // The pack and offset of `id`, `preferred` pack first.
  std::optional<std::pair<std::size_t, std::uint64_t>> find(const unsigned char* id, std::size_t preferred) {
    if (preferred < packs.size())
      if (std::optional<std::uint64_t> at = packs[preferred]->offset_of(id))
        return std::make_pair(preferred, *at);
    for (std::size_t i = 0; i < packs.size(); ++i)
      if (i != preferred)
        if (std::optional<std::uint64_t> at = packs[i]->offset_of(id)) return std::make_pair(i, *at);
    return std::nullopt;
  }

  // The entry at `offset` of pack `p` with at least its first min(want, size) bytes; null on any
  // fault. What it returns stays valid until the kept pieces are dropped (only between reads).
  const Piece* materialise(std::size_t p, std::uint64_t offset, std::uint64_t want, unsigned depth) {
    const auto key = std::make_pair(p, offset);
    if (auto hit = kept.find(key); hit != kept.end())
      if (hit->second.bytes.size() >= std::min(want, hit->second.size)) return &hit->second;
    if (depth > kMaxChain) return nullptr;
    const Pack& pack = *packs[p];
    Entry e;
    if (!read_entry(pack, offset, e)) return nullptr;
    Piece piece;
    if (e.type != kOfsDelta && e.type != kRefDelta) {
      piece.type = e.type;
      piece.size = e.size;
      piece.bytes.resize(static_cast<std::size_t>(std::min(want, e.size)));
      if (!piece.bytes.empty()) {
        Inflater z(zstream, pack, e.data);
        if (!z.exactly(reinterpret_cast<unsigned char*>(piece.bytes.data()), piece.bytes.size()))
          return nullptr;
      }
    } else if (!apply_delta(p, e, want, depth, piece)) {
      return nullptr;
    }
    Piece& slot = kept[key];
    kept_bytes = kept_bytes - slot.bytes.size() + piece.bytes.size();
    slot = std::move(piece);
    return &slot;
  }

  // The first bytes of the object a delta entry makes: its instructions until they have produced
  // them, then the base's bytes those instructions copy, materialised down the chain.
  bool apply_delta(std::size_t p, const Entry& e, std::uint64_t want, unsigned depth, Piece& out) {
    Instructions delta;
    if (!read_instructions(zstream, *packs[p], e, want, delta) || delta.reach > kMaxBaseReach) return false;
    std::size_t base_pack = p;
    std::uint64_t base_offset = e.base_offset;
    if (e.type == kRefDelta) {
      const auto found = find(e.base_id, p);
      if (!found) return false;
      std::tie(base_pack, base_offset) = *found;
    }
    const std::uint64_t base_want = (delta.reach + kBaseStep - 1) / kBaseStep * kBaseStep;
    const Piece* base = materialise(base_pack, base_offset, base_want, depth + 1);
    // A delta made against another object, or a base that came out short, is no chain to trust.
    if (!base || base->size != delta.base_size || base->bytes.size() < delta.reach) return false;
    out.type = base->type;
    out.size = delta.result_size;
    std::size_t total = 0;
    for (const Instructions::Step& s : delta.steps) total += static_cast<std::size_t>(s.size);
    out.bytes.reserve(total);
    for (const Instructions::Step& s : delta.steps) {
      const std::string& from = s.copy ? base->bytes : delta.inserted;
      out.bytes.append(from, static_cast<std::size_t>(s.from), static_cast<std::size_t>(s.size));
    }
    return true;
  }
};
PackPrefixReader::PackPrefixReader(RepositoryRef repo) : impl_(std::make_unique<Impl>()) {
  if (const char* common = git_repository_commondir(repo))
    impl_->folder = std::filesystem::path(common) / "objects";
}

PackPrefixReader::~PackPrefixReader() = default;

std::optional<PackPrefixReader::Prefix> PackPrefixReader::read(const git_oid& id, ObjectKind kind,
                                                               std::size_t want) {
  const git_object_t type = kind == ObjectKind::Commit ? GIT_OBJECT_COMMIT
                            : kind == ObjectKind::Tree ? GIT_OBJECT_TREE
                            : kind == ObjectKind::Blob ? GIT_OBJECT_BLOB
                            : kind == ObjectKind::Tag  ? GIT_OBJECT_TAG
                                                       : GIT_OBJECT_INVALID;
  if (type == GIT_OBJECT_INVALID) return std::nullopt;
  Impl& m = *impl_;
  if (m.folder.empty()) return std::nullopt;
  if (!m.listed) m.list();
  const auto found = m.find(id.id, 0);
  if (!found) return std::nullopt;
  if (m.kept_bytes > kCacheBytes) {
    m.kept.clear();
    m.kept_bytes = 0;
  }
  const Piece* piece = m.materialise(found->first, found->second, want, 0);
  if (!piece || piece->type != type) return std::nullopt;
  Prefix out;
  out.bytes.assign(piece->bytes, 0, std::min<std::size_t>(want, piece->bytes.size()));
  out.whole = out.bytes.size() == piece->size;
  return out;
}

}  // namespace pexa::git
