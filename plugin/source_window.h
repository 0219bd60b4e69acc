// Where an emblem's bytes come from: a file from an offset, or the host's
// memory, read into a window of the first 10000 bytes.
#ifndef DADAZAVA_PLUGIN_SOURCE_WINDOW_H
#define DADAZAVA_PLUGIN_SOURCE_WINDOW_H

#include <cstdint>

#include "ebm/ebm.h"
#include "winapi/win_api.h"

// The inflated bytes go into an ebm::EmblemWindow of the same size.
struct SourceWindow {
  std::uint8_t bytes[ebm::kEmblemWindow];
  std::uint32_t count;  // how many bytes came from the source
};

// Source kind: flags bits 0-2. Returns 0, or the result code to return at once.
int FillSourceWindow(LPCSTR source, LONG_PTR lengthOrOffset, UINT flags, SourceWindow* window);

#endif
