// The emblem container: one zlib stream that starts with the bytes 78 9C,
// lies within the first 10000 bytes of its source and inflates to at most
// 10000 bytes of a BMP file, whose 14-byte file header is skipped unread.
#ifndef DADAZAVA_EBM_CONTAINER_H
#define DADAZAVA_EBM_CONTAINER_H

#include <cstddef>
#include <cstdint>

#include "ebm/header.h"
#include "ebm/refusal.h"

// Bytes of a source that are read, and bytes an emblem may inflate to.
constexpr std::uint32_t kEmblemWindow = 10000;
// The only zlib header accepted: deflate with a 32 KiB window, default level.
constexpr std::uint8_t kEmblemSignature[2] = {0x78, 0x9C};
// The least a memory source must hold to be looked at.
constexpr std::uint32_t kLeastSource = 3;

// True when the two bytes at `bytes` are 78 9C.
bool HasEmblemSignature(const std::uint8_t* bytes);

// One-step inflation of `count` source bytes into at most `capacity` bytes,
// as zlib's uncompress does it; true when the stream inflated completely,
// its length then in *inflated.
bool InflateEbm(const std::uint8_t* source, std::uint32_t count, std::uint8_t* destination,
                std::uint32_t capacity, std::uint32_t* inflated);

// Why InflateEbm refused the first min(sourceLength, 10000) bytes of a
// source of `sourceLength` bytes: corrupt, a bad check, cut short, not
// ending within the window, or inflating past it. Runs zlib again, so it is
// for explaining a refusal, not for deciding one.
Refusal DiagnoseInflate(const std::uint8_t* source, std::uint64_t sourceLength);

// The inflated BMP file of one emblem.
struct EmblemWindow {
  std::uint8_t bytes[kEmblemWindow];
  std::uint32_t count;  // inflated bytes; those after it are never read
};

// A whole emblem read as a memory source is: the signature, inflation into
// `window`, and the BMP header read into `dib`. kNone when the picture can
// be decoded (NormalizeDib); else the refusal, and `dib` is not to be
// decoded. `length` may exceed the window: only the first 10000 bytes count.
Refusal OpenEmblem(const std::uint8_t* source, std::uint64_t length, EmblemWindow* window,
                   DibHeader* dib);

// The BMP header's fields from the first bytes of the stream alone,
// inflating no more than the file and information headers (54 bytes).
// False when the source is no emblem or the stream ends or breaks before
// them. Nothing is validated: this is for estimates made before a decode.
bool PeekDibFields(const std::uint8_t* source, std::uint64_t length, DibFields* fields);

#endif
