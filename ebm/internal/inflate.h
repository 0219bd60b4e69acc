// Inside the core: the one-step inflation of an emblem's stream, and the
// reason it failed.
#ifndef DADAZAVA_EBM_INTERNAL_INFLATE_H
#define DADAZAVA_EBM_INTERNAL_INFLATE_H

#include <cstdint>

#include "ebm/ebm.h"

namespace ebm {

// One-step inflation of `count` source bytes, which start with the
// signature and are at least 3, into at most `capacity` bytes, deciding as
// zlib's uncompress does. kNone when the stream inflated completely,
// its length then in *inflated; kOutOfMemory when zlib could not have its
// state; else kStreamCorrupt, for DiagnoseInflate to explain.
RefusalKind InflateEbm(const std::uint8_t* source, std::uint32_t count, std::uint8_t* destination,
                       std::uint32_t capacity, std::uint32_t* inflated);

// Why InflateEbm refused the first min(sourceLength, 10000) bytes of a
// source of `sourceLength` bytes: corrupt, a bad check, cut short, not
// ending within the window, or inflating past it. Runs zlib again, so it is
// for explaining a refusal, not for deciding one.
Refusal DiagnoseInflate(const std::uint8_t* source, std::uint64_t sourceLength);

}  // namespace ebm

#endif
