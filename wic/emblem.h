// An emblem read from a stream and opened by the core, shared by the
// decoder and its frames; and the decodes the frames make of it.
#ifndef DADAZAVA_WIC_EMBLEM_H
#define DADAZAVA_WIC_EMBLEM_H

#include <windows.h>
#include <objidl.h>

#include <cstddef>
#include <cstdint>

#include "ebm/ebm.h"

namespace wic {

// An opened emblem. It never changes once made, so any number of threads
// may read it; it goes with its last reference.
class Emblem {
 public:
  // Reads the stream from its start, at most the core's window and one
  // byte more (which tells a source that runs past the window), and opens
  // it. S_OK with a new emblem of one reference, or the stream's own error,
  // or the error the core's refusal maps to.
  static HRESULT Read(IStream* stream, Emblem** out);

  void AddRef();
  void Release();

  std::int32_t Width() const { return dib_.width; }
  std::int32_t Height() const { return dib_.height; }

  // Decodes the emblem, sampled to width x height when that is not its own
  // size, top row first into `rows`, `stride` bytes apart (at least 3 x
  // width, checked by the caller). S_OK, or E_OUTOFMEMORY.
  HRESULT Decode(std::int32_t width, std::int32_t height, BYTE* rows, std::size_t stride) const;

 private:
  Emblem() = default;
  ~Emblem() = default;

  volatile LONG refs_ = 1;
  ebm::EmblemWindow window_;
  ebm::DibHeader dib_;  // points into window_
};

// The HRESULT a refusal of the core stands for.
HRESULT RefusalResult(ebm::RefusalKind kind);

// Reads up to `capacity` bytes from the stream's position into `buffer`:
// as many reads as it takes, each short count and S_FALSE taken for what it
// is, a read of nothing taken as the end. `*count` is what was read.
HRESULT ReadUpTo(IStream* stream, BYTE* buffer, ULONG capacity, ULONG* count);

// True when the source holds an emblem that decodes, read as Read reads it;
// the stream's position is left where it was.
HRESULT CanDecode(IStream* stream, bool* decodes);

}  // namespace wic

#endif
