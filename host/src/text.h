// Names and texts made safe to show: on a terminal, where control
// characters in a file name could move the cursor, set the window's title
// or forge a line, and in JSON, whose strings are Unicode.
#ifndef DADAZAVA_HOST_TEXT_H
#define DADAZAVA_HOST_TEXT_H

#include <string>

namespace spihost {

// A file name as messages show it: unchanged when it holds only printable
// characters (valid UTF-8 without control characters), else in the shell's
// $'...' form, in which \n, \t, \e, \xHH and the like stand for the bytes
// that would act on a terminal, and which a shell reads back as the name.
std::string Shown(const std::string& name);

// `text` as a JSON string, quotes included. Control characters are escaped
// as \uXXXX; a byte that is not part of valid UTF-8 becomes \udcXX (XX its
// value, 80 to FF), a lone low surrogate that no UTF-8 text produces, so
// that a reader can restore the original bytes of a file name.
std::string JsonString(const std::string& text);

// The length of the valid UTF-8 sequence at text[at], or 0 when the byte
// there does not start one (an overlong form, a surrogate or a value past
// U+10FFFF included). *codePoint receives its value.
std::size_t Utf8SequenceAt(const std::string& text, std::size_t at, unsigned* codePoint);

}  // namespace spihost

#endif
