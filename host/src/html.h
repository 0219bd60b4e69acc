// The gallery's page: every picture drawn from its sprite sheet by CSS,
// names and refusals as text, and a small script for filters and sorting.
// Every text from outside (file names above all) is escaped here.
#ifndef DADAZAVA_HOST_HTML_H
#define DADAZAVA_HOST_HTML_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace spihost {

// `text`, valid UTF-8, with & < > " and ' written as character references,
// safe in an element's text and inside a quoted attribute value.
std::string HtmlText(const std::string& text);

// A file name as the page shows it: as messages show it (Shown: control
// characters and bytes that are not UTF-8 in the shell's $'...' form), with
// the code points HTML does not allow in a document (noncharacters such as
// U+FFFE) shown as U+FFFD, then escaped with HtmlText.
std::string HtmlName(const std::string& name);

// The exact bytes of `text` percent-encoded: every byte other than ASCII
// letters, digits, - . _ ~ and / as %XX. Safe in an attribute value, in a
// URL and inside a quoted CSS string; a reader gets the bytes back whatever
// they are.
std::string PercentBytes(const std::string& text);

// The game shows an emblem 24 x 24 pixels; a picture larger than that
// either way is "large" in the gallery.
constexpr int kGameEmblemSide = 24;

// The enlarged view's factor: whole pixels, the picture at most 96 pixels
// either way (at least 1, at most 8).
int EnlargedScale(int width, int height);

struct PageFile {
  std::string name;        // as given or found (the display name of messages)
  std::uint64_t bytes = 0; // the file's size
  std::string kind;        // "8-bit RLE8", "24-bit plain, top-down": empty when no header was read
  int bitCount = 0;
  std::uint32_t compression = 0;
  std::string refusal;     // empty, or why it makes no picture ("damaged emblem: ...")
  std::size_t picture = 0; // the picture it decodes to, unless refused
};

struct PageSheet {
  std::string exactUrl;  // the sheet as decoded, relative to the page
  std::string clearUrl;  // the same with the game's magenta see-through
  int width = 0;
  int height = 0;
};

struct PagePicture {
  std::size_t sheet = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  std::vector<std::size_t> files;  // in the page's order; the first names the card
};

// A folder that gave no file to show: one that cannot be read, or holds
// no emblem.
struct PageFolder {
  std::string name;     // as messages name it
  std::string problem;  // "cannot read the folder: Permission denied"
};

struct PageModel {
  std::string title;               // what was looked at, already as text
  std::vector<PageFolder> folders; // those that failed, in the order found
  std::vector<PageFile> files;     // in name order
  std::vector<PagePicture> pictures;
  std::vector<PageSheet> sheets;
  std::vector<std::uint8_t> checkerPng;  // the bytes of a 2 x 2 PNG for the see-through view's ground
};

// The whole page, valid HTML: one card for each folder that failed, first,
// then one for each picture (every file that decodes to it listed on it)
// and for each refused file, in the order of their first file.
std::string GalleryPage(const PageModel& model);

// Base64 of `bytes`, for data: URLs.
std::string Base64(const std::vector<std::uint8_t>& bytes);

}  // namespace spihost

#endif
