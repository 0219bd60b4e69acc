// 16- and 32-bit sources. Not decoded yet: the picture stays black.
#include "dib/decoders.h"

void DecodeRows16() {}
void DecodeRows32() {}
