// Palette sources of 1, 2, 4 and 8 bits. Not decoded yet: every pixel keeps
// index 0.
#include "dib/decoders.h"

void DecodeRows1() {}
void DecodeRows2() {}
void DecodeRows4() {}
void DecodeRows8() {}
