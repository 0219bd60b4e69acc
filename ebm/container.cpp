// The container: the signature, inflation, and the whole emblem opened
// as a memory source.
#include <zlib.h>

#include <cstring>

#include "ebm/ebm.h"
#include "ebm/internal/header.h"
#include "ebm/internal/inflate.h"

namespace ebm {

namespace {

Refusal Refuse(RefusalKind kind, std::int64_t value = 0) {
  return Refusal{kind, DibField::kNone, value, 0, 0, nullptr, RefusedFields{}};
}

std::uint32_t WindowPart(std::uint64_t length) {
  return length < kEmblemWindow ? static_cast<std::uint32_t>(length) : kEmblemWindow;
}

}  // namespace

bool HasEmblemSignature(const std::uint8_t* bytes) {
  return bytes[0] == kEmblemSignature[0] && bytes[1] == kEmblemSignature[1];
}

RefusalKind InflateEbm(const std::uint8_t* source, std::uint32_t count, std::uint8_t* destination,
                       std::uint32_t capacity, std::uint32_t* inflated) {
  uLongf length = capacity;
  switch (uncompress(destination, &length, source, count)) {
    case Z_OK:
      *inflated = static_cast<std::uint32_t>(length);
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
  // The 14-byte file header is skipped unread.
  const std::uint32_t available =
      window->count > kFileHeaderSize ? window->count - kFileHeaderSize : 0;
  Refusal r = ReadDibHeader(window->bytes + kFileHeaderSize, available, dib);
  if (r.kind == RefusalKind::kHeaderCut) {
    r.value = window->count;  // the words speak of the whole inflated file
  }
  return r;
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
  while (status == Z_OK && stream.avail_out != 0) {
    status = inflate(&stream, Z_SYNC_FLUSH);
  }
  const bool whole = stream.avail_out == 0;
  inflateEnd(&stream);
  if (!whole) {
    return false;
  }
  *fields = ReadDibFields(out + kFileHeaderSize);
  return true;
}

}  // namespace ebm
