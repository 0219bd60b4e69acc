// Row decoders: each works on gDecodeState, takes no arguments and cannot
// fail; what it does not decode stays zero.
#ifndef DADAZAVA_DIB_DECODERS_H
#define DADAZAVA_DIB_DECODERS_H

void DecodeRows1();
void DecodeRows2();
void DecodeRows4();
void DecodeRows8();
void DecodeRows16();
void DecodeRows24();
void DecodeRows32();

#endif
