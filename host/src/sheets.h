// Sprite sheets: many small pictures packed side by side into a few large
// ones, so that a page of thousands of emblems loads a few files rather
// than one for each emblem.
#ifndef DADAZAVA_HOST_SHEETS_H
#define DADAZAVA_HOST_SHEETS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace spihost {

// Where one picture went: its sheet, and its top-left corner there.
struct Placement {
  std::size_t sheet = 0;
  int x = 0;
  int y = 0;
  bool own = false;  // a sheet of its own, exactly the picture's size
};

// The size of a sheet as far as pictures were put on it: the width of its
// widest shelf and the bottom of its last one.
struct SheetExtent {
  int width = 0;
  int height = 0;
};

// Packs pictures in the order they come onto shelves: rows of pictures,
// each as tall as the first picture that opened it. A picture goes on the
// first shelf with room that is not much taller than it, else on a new
// shelf below the others, else on any shelf with room; when none of these
// fits, the sheet is closed and a new one is opened. A picture larger than
// `ownSide` either way gets a sheet of its own and leaves the open sheet
// open. Sheets are never larger than `width` x `height`, except a picture's
// own sheet, which is its size. Placement is the same for the same sizes in
// the same order.
class ShelfPacker {
 public:
  ShelfPacker(int width, int height, int ownSide);

  // Places a picture of w x h (each at least 1). The sheets this closes
  // (the sheet before a new one, or a picture's own sheet) are appended to
  // `closed`; nothing more is placed on a closed sheet.
  Placement Place(int w, int h, std::vector<std::size_t>* closed);

  // Closes the open sheet, if it holds anything; appended to `closed`.
  void Finish(std::vector<std::size_t>* closed);

  std::size_t SheetCount() const { return extents_.size(); }
  const SheetExtent& Extent(std::size_t sheet) const { return extents_[sheet]; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  struct Shelf {
    int y;
    int height;
    int used;  // width taken from the left
  };
  void OpenSheet();

  const int width_;
  const int height_;
  const int ownSide_;
  std::vector<SheetExtent> extents_;
  std::vector<Shelf> shelves_;  // of the open sheet
  bool open_ = false;
  std::size_t current_ = 0;  // the open sheet
};

}  // namespace spihost

#endif
