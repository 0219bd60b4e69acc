/*
 * Walks a string one UTF-8 sequence at a time and copies or escapes each piece. Shown and
 * JsonString share the decoder Utf8SequenceAt: a length above 0 moves them past a whole character,
 * while 0 makes them escape a single byte and step by one, so both reach the end whatever bytes
 * the text holds.
 */
#include "host/src/text.h"

#include <cstdio>

namespace spihost {

// `at` must lie inside the text. When the result is 0, *codePoint is left as it was. For E2 82 AC,
// value goes from 2 to 0x82 to 0x20AC.
std::size_t Utf8SequenceAt(const std::string& text, std::size_t at, unsigned* codePoint) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(at);
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  }
  std::size_t length = 0;
  unsigned value = 0;
  unsigned minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned next = byte(at + i);
    if ((next & 0xC0) != 0x80) return 0;
    value = value << 6 | (next & 0x3F);
  }
  // E0 80 80 gives 0, below the minimum of 0x800, and ED A0 80 gives the surrogate 0xD800.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *codePoint = value;
  return length;
}

namespace {

// C0 controls, DEL and the C1 controls (which some terminals act on as
// the 8-bit forms of escape sequences).
bool IsControl(unsigned codePoint) {
  return codePoint < 0x20 || (codePoint >= 0x7F && codePoint < 0xA0);
}

// Two digits even for small values, so that a hex digit following in the name is not read as part
// of the escape.
std::string Hex(unsigned char byte) {
  char out[8];
  std::snprintf(out, sizeof out, "\\x%02x", byte);
  return out;
}

}  // namespace

std::string Shown(const std::string& name) {
  bool plain = true;
  for (std::size_t at = 0; at < name.size() && plain;) {
    unsigned codePoint = 0;
    const std::size_t length = Utf8SequenceAt(name, at, &codePoint);
    // An invalid byte gives length 0, which leaves `at` in place; plain turning false is what ends
    // the loop then.
    plain = length != 0 && !IsControl(codePoint);
    at += length;
  }
  if (plain) return name;

  std::string out = "$'";
  for (std::size_t at = 0; at < name.size();) {
    unsigned codePoint = 0;
    const std::size_t length = Utf8SequenceAt(name, at, &codePoint);
    if (length == 0) {
      out += Hex(static_cast<unsigned char>(name[at]));
      ++at;
      continue;
    }
    if (IsControl(codePoint)) {
      switch (codePoint) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\v': out += "\\v"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        case 0x1B: out += "\\e"; break;
        default:
          // Writes the stored bytes, not the code point: U+0085 is held as C2 85 and comes out as
          // \xc2\x85, from which the shell rebuilds the name.
          for (std::size_t i = 0; i < length; ++i) out += Hex(static_cast<unsigned char>(name[at + i]));
      }
    } else if (codePoint == '\\' || codePoint == '\'') {
      out += '\\';
      out += static_cast<char>(codePoint);
    } else {
      out.append(name, at, length);
    }
    at += length;
  }
  return out + "'";
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  char escaped[8];
  for (std::size_t at = 0; at < text.size();) {
    unsigned codePoint = 0;
    const std::size_t length = Utf8SequenceAt(text, at, &codePoint);
    if (length == 0) {
      // Only bytes from 0x80 up get here, since the decoder accepts every lower one, so two digits
      // always complete the surrogate.
      std::snprintf(escaped, sizeof escaped, "\\udc%02x", static_cast<unsigned char>(text[at]));
      out += escaped;
      ++at;
      continue;
    }
    if (codePoint == '"' || codePoint == '\\') {
      out += '\\';
      out += static_cast<char>(codePoint);
    } else if (codePoint < 0x20 || codePoint == 0x7F) {
      std::snprintf(escaped, sizeof escaped, "\\u%04x", codePoint);
      out += escaped;
    } else {
      out.append(text, at, length);
    }
    at += length;
  }
  return out + "\"";
}

}  // namespace spihost
