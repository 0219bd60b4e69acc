/*
 * Fills sheets shelf by shelf and reports through `closed` the index of each sheet that takes no
 * more pictures. Place adds to the open sheet, whose index is current_, and starts one when none
 * is open. Finish must follow the last Place, or the sheet still open is not reported. Since
 * extents_ only grows, sheet indexes stay valid.
 */
#include "host/src/sheets.h"

#include <algorithm>

namespace spihost {

// Keeping ownSide_ within both sides of a sheet means that a picture which passes Place's size
// test fits an empty sheet; Place's last step relies on this.
ShelfPacker::ShelfPacker(int width, int height, int ownSide)
    : width_(std::max(1, width)), height_(std::max(1, height)), ownSide_(std::max(1, std::min(ownSide, std::min(width, height)))) {}

void ShelfPacker::OpenSheet() {
  extents_.push_back({});
  current_ = extents_.size() - 1;
  shelves_.clear();
  open_ = true;
}

Placement ShelfPacker::Place(int w, int h, std::vector<std::size_t>* closed) {
  w = std::max(1, w);
  h = std::max(1, h);
  if (w > ownSide_ || h > ownSide_) {
    extents_.push_back({w, h});
    const std::size_t sheet = extents_.size() - 1;
    closed->push_back(sheet);
    return {sheet, 0, 0, true};
  }
  if (!open_) OpenSheet();
  auto put = [&](Shelf& shelf) {
    Placement at{current_, shelf.used, shelf.y, false};
    shelf.used += w;
    SheetExtent& extent = extents_[current_];
    extent.width = std::max(extent.width, shelf.used);
    extent.height = std::max(extent.height, shelf.y + shelf.height);
    return at;
  };
  // A shelf not much taller than the picture wastes little above it.
  for (Shelf& shelf : shelves_) {
    // For h = 10 this takes shelves 10 to 15 high.
    if (h <= shelf.height && shelf.height <= h + h / 2 && shelf.used + w <= width_) return put(shelf);
  }
  const int bottom = shelves_.empty() ? 0 : shelves_.back().y + shelves_.back().height;
  if (bottom + h <= height_) {
    shelves_.push_back({bottom, h, 0});
    return put(shelves_.back());
  }
  for (Shelf& shelf : shelves_) {
    if (h <= shelf.height && shelf.used + w <= width_) return put(shelf);
  }
  // Reported before OpenSheet moves current_ to the new sheet.
  closed->push_back(current_);
  OpenSheet();
  shelves_.push_back({0, h, 0});
  return put(shelves_.back());
}

void ShelfPacker::Finish(std::vector<std::size_t>* closed) {
  if (open_ && !shelves_.empty()) closed->push_back(current_);
  open_ = false;
  shelves_.clear();
}

}  // namespace spihost
