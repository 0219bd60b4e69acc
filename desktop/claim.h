// Files that the MIME type takes for emblems by their first bytes alone.
//
// The type's magic is the two bytes 78 9C, with which most zlib streams
// start, so a zlib file whose name gives no type of its own (data.bin,
// save.dat, a file with no extension) is called an emblem by programs that
// look at the bytes. The thumbnailer and the viewer launcher, which the
// desktop runs for every file of the type, say plainly that such a file is
// not an emblem when the loader finds none in it.
#ifndef DADAZAVA_DESKTOP_CLAIM_H
#define DADAZAVA_DESKTOP_CLAIM_H

#include <gio/gio.h>

#include <string>

namespace ebm_claim {

// Whether a file's name is an emblem's: *.ebm, in any letter case (the
// type's glob).
bool HasEmblemName(const char* name);

// The words for a file the loader refused, `error` in the core's words:
// as they are for a file with an emblem's name; for any other, "not an
// emblem: ..." first, since only its first bytes made it look like one.
std::string RefusalWords(const char* name, const GError* error);

// Whether the file holds an emblem, as the loader reads it (its first
// 10000 bytes, the size alone): false with `error` set when the loader
// refuses it or the file cannot be read.
bool HoldsAnEmblem(GFile* file, GError** error);

}  // namespace ebm_claim

#endif
