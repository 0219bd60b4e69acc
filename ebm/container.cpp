// The container: the signature, inflation, and the whole emblem opened
// as a memory source.
#include <zlib.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "ebm/ebm.h"
#include "ebm/internal/checksum.h"
#include "ebm/internal/header.h"
#include "ebm/internal/inflate.h"

namespace ebm {

namespace {

Refusal Refuse(RefusalKind kind, std::int64_t value = 0) {
  return Refusal{kind, DibField::kNone, value, 0, 0, nullptr, RefusedFields{}};
}

// The signature (zlib's two header bytes) before the deflate data, and the
// Adler-32 check after them.
constexpr std::uint32_t kSignatureSize = 2;
constexpr std::uint32_t kCheckSize = 4;

std::uint32_t ReadU32BigEndian(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

// Caps the input at the 10000-byte window, so the result always fits zlib's 32-bit avail_in: a
// length of 25000 gives 10000, one of 600 stays 600.
std::uint32_t WindowPart(std::uint64_t length) {
  return length < kEmblemWindow ? static_cast<std::uint32_t>(length) : kEmblemWindow;
}

}  // namespace

// Reads two bytes without a length check, so callers must test the length first.
bool HasEmblemSignature(const std::uint8_t* bytes) {
  return bytes[0] == kEmblemSignature[0] && bytes[1] == kEmblemSignature[1];
}

namespace {

// zlib's inflate state for one call, in the caller's frame rather than the
// heap: the state of a 64-bit zlib is about 7 KiB. A request the arena
// cannot serve (a larger state, or the sliding window zlib asks for only
// when a stream stops short) goes to the heap as zlib's own would.
struct InflateArena {
  alignas(16) unsigned char bytes[8192];
  std::size_t used;
};

voidpf ArenaAlloc(voidpf opaque, uInt items, uInt size) {
  auto* arena = static_cast<InflateArena*>(opaque);
  const std::size_t want = static_cast<std::size_t>(items) * size;
  if (size != 0 && want / size != items) {
    return Z_NULL;
  }
  const std::size_t at = (arena->used + 15) & ~static_cast<std::size_t>(15);
  if (at <= sizeof arena->bytes && want <= sizeof arena->bytes - at) {
    arena->used = at + want;
    return arena->bytes + at;
  }
  return std::malloc(want);
}

void ArenaFree(voidpf opaque, voidpf block) {
  auto* arena = static_cast<InflateArena*>(opaque);
  auto* p = static_cast<unsigned char*>(block);
  if (p < arena->bytes || p >= arena->bytes + sizeof arena->bytes) {
    std::free(block);
  }
}

}  // namespace

// One call of inflate with Z_FINISH decides as uncompress does (success only
// when the stream ends, with its check, within the output), and leaves zlib
// no reason to keep a window of what it wrote. zlib inflates the deflate
// data raw, after the two signature bytes (which its own header check
// passes), and the check that follows them is compared here: the same
// decision, with a faster Adler-32 than zlib's.
RefusalKind InflateEbm(const std::uint8_t* source, std::uint32_t count, std::uint8_t* destination,
                       std::uint32_t capacity, std::uint32_t* inflated) {
  InflateArena arena;
  arena.used = 0;
  // Each field is set on its own: a memset of the whole stream compiles to
  // a string store that took most of this function's own time.
  z_stream stream;
  // zlib's next_in is not const-qualified but is only read.
  stream.next_in = const_cast<Bytef*>(source + kSignatureSize);
  stream.avail_in = count - kSignatureSize;
  stream.total_in = 0;
  stream.next_out = destination;
  stream.avail_out = capacity;
  stream.total_out = 0;
  stream.msg = Z_NULL;
  stream.state = Z_NULL;
  stream.zalloc = ArenaAlloc;
  stream.zfree = ArenaFree;
  stream.opaque = &arena;
  stream.data_type = 0;
  stream.adler = 0;
  stream.reserved = 0;
  // A 32 KiB window, as the signature's first byte asks for.
  const int init = inflateInit2(&stream, -MAX_WBITS);
  if (init != Z_OK) {
    return init == Z_MEM_ERROR ? RefusalKind::kOutOfMemory : RefusalKind::kStreamCorrupt;
  }
  const int status = inflate(&stream, Z_FINISH);
  const uLong made = stream.total_out;
  // The whole bytes after the deflate data: the check, big-endian.
  const std::uint8_t* check = stream.next_in;
  const uInt after = stream.avail_in;
  inflateEnd(&stream);
  switch (status) {
    case Z_STREAM_END:
      if (after < kCheckSize) {
        return RefusalKind::kStreamCorrupt;  // cut short inside the check
      }
      if (Adler32(destination, made) != ReadU32BigEndian(check)) {
        return RefusalKind::kStreamCorrupt;
      }
      *inflated = static_cast<std::uint32_t>(made);
      return RefusalKind::kNone;
    case Z_MEM_ERROR:
      return RefusalKind::kOutOfMemory;
    default:
      return RefusalKind::kStreamCorrupt;
  }
}

Refusal DiagnoseInflate(const std::uint8_t* source, std::uint64_t sourceLength) {
  const std::uint32_t given = WindowPart(sourceLength);
  // The output only counts: it goes through a small buffer, to one byte more
  // than the window, to see a stream that goes past it.
  std::uint8_t out[1024];
  constexpr uLong kMost = kEmblemWindow + 1;
  z_stream stream;
  std::memset(&stream, 0, sizeof stream);
  if (inflateInit(&stream) != Z_OK) {
    return Refuse(RefusalKind::kOutOfMemory, static_cast<std::int64_t>(sizeof(z_stream)));
  }
  // zlib's next_in is not const-qualified but is only read.
  stream.next_in = const_cast<Bytef*>(source);
  stream.avail_in = given;
  int status = Z_OK;
  while (status == Z_OK && stream.total_out < kMost) {
    stream.next_out = out;
    const uLong room = kMost - stream.total_out;
    stream.avail_out = static_cast<uInt>(room < sizeof out ? room : sizeof out);
    status = inflate(&stream, Z_NO_FLUSH);
  }
  const uLong made = stream.total_out;
  // zlib's reasons are constant texts of its own.
  const char* reason = stream.msg;
  const bool badCheck = reason != nullptr && std::strcmp(reason, "incorrect data check") == 0;
  inflateEnd(&stream);
  if (made > kEmblemWindow) {
    return Refuse(RefusalKind::kInflatesPastWindow);
  }
  if (status == Z_MEM_ERROR) {
    return Refuse(RefusalKind::kOutOfMemory, 0);
  }
  if (status == Z_DATA_ERROR || status == Z_NEED_DICT || status == Z_STREAM_ERROR) {
    if (badCheck) {
      return Refuse(RefusalKind::kStreamChecksum);
    }
    Refusal r = Refuse(RefusalKind::kStreamCorrupt);
    r.detail = reason;
    return r;
  }
  if (status == Z_STREAM_END) {
    // uncompress refused what inflate finished: it can only be the window.
    return Refuse(RefusalKind::kInflatesPastWindow);
  }
  if (sourceLength > kEmblemWindow) {
    return Refuse(RefusalKind::kStreamPastWindow);
  }
  return Refuse(RefusalKind::kStreamCutShort, static_cast<std::int64_t>(sourceLength));
}

Refusal OpenEmblem(const std::uint8_t* source, std::uint64_t length, EmblemWindow* window,
                   DibHeader* dib) {
  if (length == 0) {
    return Refuse(RefusalKind::kEmpty);
  }
  if (length < 2 || !HasEmblemSignature(source)) {
    return Refuse(RefusalKind::kNoSignature);
  }
  if (length < kLeastSource) {
    return Refuse(RefusalKind::kTooShort, static_cast<std::int64_t>(length));
  }
  window->count = 0;
  const RefusalKind inflated = InflateEbm(source, WindowPart(length), window->bytes, kEmblemWindow, &window->count);
  if (inflated == RefusalKind::kOutOfMemory) {
    return Refuse(RefusalKind::kOutOfMemory, 0);
  }
  if (inflated != RefusalKind::kNone) {
    return DiagnoseInflate(source, length);
  }
  // The 14-byte file header is skipped unread. Too few bytes for it and the
  // information header are refused here, since the words speak of the
  // whole inflated file.
  if (window->count < kFileHeaderSize + kInfoHeaderSize) {
    return Refuse(RefusalKind::kHeaderCut, window->count);
  }
  return ReadDibHeader(window->bytes + kFileHeaderSize, window->count - kFileHeaderSize, dib);
}

bool PeekDibFields(const std::uint8_t* source, std::uint64_t length, DibFields* fields) {
  if (length < kLeastSource || !HasEmblemSignature(source)) {
    return false;
  }
  std::uint8_t out[kFileHeaderSize + kInfoHeaderSize];
  z_stream stream;
  std::memset(&stream, 0, sizeof stream);
  if (inflateInit(&stream) != Z_OK) {
    return false;
  }
  stream.next_in = const_cast<Bytef*>(source);
  stream.avail_in = WindowPart(length);
  stream.next_out = out;
  stream.avail_out = sizeof out;
  int status = Z_OK;
  // Stops as soon as the 54 bytes are filled, so the rest of the stream is neither inflated nor
  // checked.
  while (status == Z_OK && stream.avail_out != 0) {
    status = inflate(&stream, Z_SYNC_FLUSH);
  }
  // Judged by the filled buffer, not the status: a stream ending exactly at byte 54 also counts.
  const bool whole = stream.avail_out == 0;
  inflateEnd(&stream);
  if (!whole) {
    return false;
  }
  *fields = ReadDibFields(out + kFileHeaderSize);
  return true;
}

}  // namespace ebm
