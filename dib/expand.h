#ifndef DADAZAVA_DIB_EXPAND_H
#define DADAZAVA_DIB_EXPAND_H

#include "dib/normalize.h"
#include "winapi/win_api.h"

// Looks every index of an 8-bit CanonicalDib up in its palette and returns a
// new 24-bit CanonicalDib (caller releases it), or null; when `outcome` is
// given it receives the reason (kNotIndexed, kOutOfMemory). The input is only
// read.
HGLOBAL ExpandTo24(HGLOBAL dib8, DibOutcome* outcome = nullptr);

#endif
