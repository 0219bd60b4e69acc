// Unit tests of the gallery's parts: the sheet packing, and the page's
// escaping of names that come from outside.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "host/src/html.h"
#include "host/src/sheets.h"
#include "host/src/text.h"

namespace spihost {
namespace {

// Checks, without writing a file, that pictures packed onto sheets stay apart and inside their
// sheets, and that names taken from a folder reach the page as text. PlaceAll drives a packer
// through a list of sizes and records each result as a Placed, which ExpectSound then compares
// pair by pair against the extents the packer reports. PlaceAll calls Finish, so it is the last
// step on a packer, and the extents are read after it. The page tests escape names with HtmlName
// and PercentBytes, decode the result again, and look for leaks in a whole page from GalleryPage.
struct Placed {
  Placement at;
  int w;
  int h;
};

// Places every size in order, checking as it goes that nothing lands on a
// sheet already closed and that each sheet is closed once.
std::vector<Placed> PlaceAll(ShelfPacker& packer, const std::vector<std::pair<int, int>>& sizes,
                             std::vector<std::size_t>* closedOrder) {
  std::vector<Placed> placed;
  std::set<std::size_t> closed;
  for (const auto& [w, h] : sizes) {
    std::vector<std::size_t> now;
    const Placement at = packer.Place(w, h, &now);
    // This is checked before the sheets in now are recorded, because a picture on a sheet of its
    // own has that sheet closed by the very call that placed it.
    EXPECT_EQ(closed.count(at.sheet), 0u) << "placed on closed sheet " << at.sheet;
    for (const std::size_t s : now) {
      EXPECT_TRUE(closed.insert(s).second) << "sheet " << s << " closed twice";
      closedOrder->push_back(s);
    }
    placed.push_back({at, w, h});
  }
  std::vector<std::size_t> last;
  // Finish hands over the sheets still open after the last picture. Without it the count below
  // would fall short of SheetCount.
  packer.Finish(&last);
  for (const std::size_t s : last) {
    EXPECT_TRUE(closed.insert(s).second) << "sheet " << s << " closed twice";
    closedOrder->push_back(s);
  }
  EXPECT_EQ(closed.size(), packer.SheetCount()) << "every sheet is closed in the end";
  return placed;
}

// Groups the pictures by sheet and checks each group. The map holds pointers into placed, so that
// vector must outlive the call's work and not grow meanwhile.
void ExpectSound(const ShelfPacker& packer, const std::vector<Placed>& placed) {
  std::map<std::size_t, std::vector<const Placed*>> bySheet;
  for (const auto& p : placed) bySheet[p.at.sheet].push_back(&p);
  for (const auto& [sheet, members] : bySheet) {
    const SheetExtent& extent = packer.Extent(sheet);
    for (const Placed* p : members) {
      EXPECT_GE(p->at.x, 0);
      EXPECT_GE(p->at.y, 0);
      EXPECT_LE(p->at.x + p->w, extent.width) << "sheet " << sheet;
      EXPECT_LE(p->at.y + p->h, extent.height) << "sheet " << sheet;
      // A sheet of its own fits its picture exactly and may exceed the packer's width and height,
      // which is why the limit further down is applied to shared sheets alone.
      if (p->at.own) {
        EXPECT_EQ(members.size(), 1u) << "an own sheet holds one picture";
        EXPECT_EQ(extent.width, p->w);
        EXPECT_EQ(extent.height, p->h);
      }
    }
    if (!members.front()->at.own) {
      EXPECT_LE(extent.width, packer.width());
      EXPECT_LE(extent.height, packer.height());
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
      for (std::size_t j = i + 1; j < members.size(); ++j) {
        const Placed& a = *members[i];
        const Placed& b = *members[j];
        // Two rectangles are apart when one ends at or before the start of the other on either
        // axis. Touching edges are allowed: a 24-wide picture at x 0 and another at x 24 give 0 +
        // 24 <= 24.
        const bool apart = a.at.x + a.w <= b.at.x || b.at.x + b.w <= a.at.x || a.at.y + a.h <= b.at.y ||
                           b.at.y + b.h <= a.at.y;
        EXPECT_TRUE(apart) << "overlap on sheet " << sheet << ": " << a.w << "x" << a.h << " at " << a.at.x << ","
                           << a.at.y << " and " << b.w << "x" << b.h << " at " << b.at.x << "," << b.at.y;
      }
    }
  }
}

TEST(SheetPacking, MixedSizesNeverOverlapStayWithinTheirSheetsAndRepeat) {
  // The fixed seed gives the same sizes on each run. The standard fixes this generator's output,
  // and the remainder is used instead of a library distribution, whose results may differ between
  // implementations.
  std::mt19937 random(24);
  std::vector<std::pair<int, int>> sizes;
  for (int i = 0; i < 3000; ++i) {
    const int pick = static_cast<int>(random() % 10);
    // About six in ten are 24 x 24, three in ten have sides up to 130, and the rest have sides up
    // to 600, so some exceed the 256 limit and even the 512 sheet.
    if (pick < 6) {
      sizes.push_back({24, 24});
    } else if (pick < 9) {
      sizes.push_back({1 + static_cast<int>(random() % 130), 1 + static_cast<int>(random() % 130)});
    } else {
      sizes.push_back({1 + static_cast<int>(random() % 600), 1 + static_cast<int>(random() % 600)});
    }
  }
  ShelfPacker packer(512, 512, 256);
  std::vector<std::size_t> closed;
  const auto placed = PlaceAll(packer, sizes, &closed);
  ExpectSound(packer, placed);
  EXPECT_GT(packer.SheetCount(), 3u);

  // A fresh packer given the same sizes must repeat the sheet, the position and the closing order,
  // so the layout depends on the input alone.
  ShelfPacker again(512, 512, 256);
  std::vector<std::size_t> closedAgain;
  const auto repeat = PlaceAll(again, sizes, &closedAgain);
  ASSERT_EQ(repeat.size(), placed.size());
  for (std::size_t i = 0; i < placed.size(); ++i) {
    EXPECT_EQ(repeat[i].at.sheet, placed[i].at.sheet);
    EXPECT_EQ(repeat[i].at.x, placed[i].at.x);
    EXPECT_EQ(repeat[i].at.y, placed[i].at.y);
  }
  EXPECT_EQ(closedAgain, closed);
}

TEST(SheetPacking, EmblemsOfOneSizeFillASheetBeforeTheNext) {
  // 2048 / 24 = 85 a shelf, 85 shelves: 7225 emblems on a sheet.
  ShelfPacker packer(2048, 2048, 1024);
  // One more than 85 x 85 = 7225, so that exactly one emblem spills over to a second sheet.
  std::vector<std::pair<int, int>> sizes(7226, {24, 24});
  std::vector<std::size_t> closed;
  const auto placed = PlaceAll(packer, sizes, &closed);
  ExpectSound(packer, placed);
  EXPECT_EQ(placed[7224].at.sheet, 0u);
  // Index 7224 is the last cell of the last shelf: column 84 and row 84 counted from 0, at 84 * 24
  // = 2016.
  EXPECT_EQ(placed[7224].at.x, 84 * 24);
  EXPECT_EQ(placed[7224].at.y, 84 * 24);
  EXPECT_EQ(placed[7225].at.sheet, 1u);
  // The extent covers what was used, 85 * 24 = 2040, and not the full 2048.
  EXPECT_EQ(packer.Extent(0).width, 85 * 24);
  EXPECT_EQ(packer.Extent(0).height, 85 * 24);
  EXPECT_EQ(packer.Extent(1).width, 24);
  EXPECT_EQ(packer.Extent(1).height, 24);
  EXPECT_EQ(closed, (std::vector<std::size_t>{0, 1}));
}

TEST(SheetPacking, ABigPictureGetsASheetOfItsOwnAndTheOpenSheetStaysOpen) {
  ShelfPacker packer(100, 100, 50);
  std::vector<std::size_t> closed;
  const Placement first = packer.Place(10, 10, &closed);
  // 51 is one pixel over the limit of 50, though it would still fit the 100-pixel sheet.
  const Placement big = packer.Place(51, 7, &closed);
  EXPECT_TRUE(big.own);
  EXPECT_NE(big.sheet, first.sheet);
  // Just the big picture's sheet is reported closed. The first sheet stays open, so the next small
  // picture lands beside the first one at x 10.
  EXPECT_EQ(closed, std::vector<std::size_t>{big.sheet});
  EXPECT_EQ(packer.Extent(big.sheet).width, 51);
  EXPECT_EQ(packer.Extent(big.sheet).height, 7);
  const Placement next = packer.Place(10, 10, &closed);
  EXPECT_EQ(next.sheet, first.sheet);
  EXPECT_EQ(next.x, 10);
  EXPECT_EQ(next.y, 0);
  // Taller than the sheet, however narrow.
  EXPECT_TRUE(packer.Place(1, 9999, &closed).own);
}

TEST(SheetPacking, ShortPicturesOpenTheirOwnShelfWhileThereIsRoomThenFillGaps) {
  // The sheet is only 60 high, so a 40-pixel shelf leaves 20 pixels below it: room for a 10-pixel
  // shelf, but then not for one of 15.
  ShelfPacker packer(100, 60, 50);
  std::vector<std::size_t> closed;
  EXPECT_EQ(packer.Place(10, 40, &closed).y, 0);  // a shelf 40 tall
  const Placement shortOne = packer.Place(10, 10, &closed);
  EXPECT_EQ(shortOne.y, 40) << "a 10-pixel picture does not waste a 40-pixel shelf while there is room below";
  EXPECT_EQ(packer.Place(10, 10, &closed).y, 40);
  const Placement gap = packer.Place(10, 15, &closed);  // no room below (40 + 10 + 15 > 60)
  EXPECT_EQ(gap.sheet, 0u);
  EXPECT_EQ(gap.y, 0) << "then it goes on the tall shelf";
  EXPECT_EQ(gap.x, 10);
  // Filling the gap kept all four pictures on the first sheet, so none had to be closed.
  EXPECT_TRUE(closed.empty());
}

// Names an emblem folder may hold, and how the page shows each.
struct NameCase {
  const char* label;
  std::string name;
  std::string shown;  // HtmlName
};

// Names of valid, printable text are only HTML-escaped. A control character or a byte that is not
// UTF-8 puts the whole name in the shell's $'...' form, whose quotes are escaped in turn as &#39;.
// A noncharacter becomes U+FFFD, while accents and the right-to-left override pass unchanged.
TEST(PageEscaping, HostileNamesAreShownAsTextAndKeepTheirBytes) {
  const std::vector<NameCase> cases = {
      {"plain", "guild.ebm", "guild.ebm"},
      {"quotes", "a\"b'c.ebm", "a&quot;b&#39;c.ebm"},
      {"markup", "<script>alert(1)</script>.ebm", "&lt;script&gt;alert(1)&lt;/script&gt;.ebm"},
      {"ampersand", "&amp;.ebm", "&amp;amp;.ebm"},
      {"terminal title", "x\x1b]0;T\x07.ebm", "$&#39;x\\e]0;T\\a.ebm&#39;"},
      {"new line", "a\nb.ebm", "$&#39;a\\nb.ebm&#39;"},
      {"not UTF-8", "bad\xff.ebm", "$&#39;bad\\xff.ebm&#39;"},
      {"C1 control", "c1\xc2\x85.ebm", "$&#39;c1\\xc2\\x85.ebm&#39;"},
      {"noncharacter", "n\xef\xbf\xbe.ebm", "n\xef\xbf\xbd.ebm"},
      {"accents", "\xc3\xa9mbl\xc3\xa8me.ebm", "\xc3\xa9mbl\xc3\xa8me.ebm"},
      {"right-to-left override", "a\xe2\x80\xae" "gpj.ebm", "a\xe2\x80\xae" "gpj.ebm"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HtmlName(c.name), c.shown) << c.label;
  }
}

// Decodes %XX, the inverse of PercentBytes.
std::string Unpercent(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must be there: in "%41" the test is 0 + 2 < 3. A percent sign too near the end
    // is copied as it stands, and digits that are not hexadecimal make stoi throw.
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

TEST(PageEscaping, EveryByteIsSafeInTextAttributesAndUrls) {
  // Every byte value, alone and among others, in names as a folder holds them.
  std::vector<std::string> names;
  // Starts at 1 because a file name cannot hold a zero byte; the next name covers that value.
  for (int b = 1; b < 256; ++b) {
    names.push_back(std::string("x") + static_cast<char>(b) + ".ebm");
  }
  // The explicit length of 10 keeps the bytes after the zero, where a plain C string would end at
  // "nul".
  names.push_back(std::string("nul\0inside", 10));
  names.push_back("\xed\xa0\x80 surrogate, \xf4\x90\x80\x80 past U+10FFFF, \xc0\xaf overlong");
  for (const auto& name : names) {
    const std::string shown = HtmlName(name);
    for (std::size_t at = 0; at < shown.size();) {
      unsigned cp = 0;
      const std::size_t length = Utf8SequenceAt(shown, at, &cp);
      // Stops the test on a bad sequence, since a length of 0 would also keep this loop from
      // advancing.
      ASSERT_NE(length, 0u) << "not UTF-8 in the page's text for " << Shown(name);
      EXPECT_FALSE(cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) << "control character U+" << std::hex << cp;
      // The mask catches the last two code points of every plane, such as U+FFFE, U+FFFF and
      // U+1FFFE.
      EXPECT_FALSE((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE) << "noncharacter U+" << std::hex << cp;
      EXPECT_TRUE(cp != '<' && cp != '>' && cp != '"' && cp != '\'') << "markup in " << shown;
      // An ampersand may stand only at the start of one of the five entities, so a bare one from a
      // name is noticed.
      if (cp == '&') {
        const std::size_t end = shown.find(';', at);
        ASSERT_NE(end, std::string::npos);
        const std::string entity = shown.substr(at, end - at + 1);
        EXPECT_TRUE(entity == "&amp;" || entity == "&lt;" || entity == "&gt;" || entity == "&quot;" ||
                    entity == "&#39;")
            << entity;
      }
      at += length;
    }
    const std::string percent = PercentBytes(name);
    EXPECT_EQ(percent.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~/%"),
              std::string::npos)
        << percent;
    // The round trip also proves that a percent sign in a name is itself encoded; left bare, it
    // would be read as the start of an escape.
    EXPECT_EQ(Unpercent(percent), name);
  }
}

TEST(PageEscaping, AHostileNameCannotAddMarkupToThePage) {
  PageModel model;
  // The title is handed over already escaped, whereas the file names below are raw and GalleryPage
  // has to escape them.
  model.title = HtmlName("\"><script>bad()</script>");
  PageFile good;
  good.name = "</bdi></li></ul><script>bad()</script>\".ebm";
  good.kind = "8-bit plain";
  good.bytes = 100;
  PageFile refused;
  // The quote tries to end an attribute, and the byte FF forces the shell's form that is checked
  // further down.
  refused.name = "' onmouseover='bad()\xff.ebm";
  refused.refusal = "not an emblem: it does not start with the bytes 78 9C";
  model.files = {good, refused};
  model.pictures = {{0, 0, 0, 24, 24, {0}}};
  model.sheets = {{"g.files/sheet-0123456789abcdef.png", "g.files/sheet-0123456789abcdef-clear.png", 24, 24}};
  model.checkerPng = {1, 2, 3};
  const std::string page = GalleryPage(model);
  std::size_t scripts = 0;
  for (std::size_t at = page.find("<script"); at != std::string::npos; at = page.find("<script", at + 1)) ++scripts;
  EXPECT_EQ(scripts, 1u) << "only the page's own script";
  // Both the title and the first name carry this text, so a single unescaped copy of either would
  // be found.
  EXPECT_EQ(page.find("bad()</script>"), std::string::npos);
  EXPECT_EQ(page.find("onmouseover='"), std::string::npos);
  EXPECT_NE(page.find("data-f=\"" + PercentBytes(good.name) + "\""), std::string::npos);
  EXPECT_EQ(HtmlName(refused.name).rfind("$&#39;", 0), 0u) << "in the shell's form";
  EXPECT_NE(page.find("\">" + HtmlName(refused.name) + "</bdi>"), std::string::npos);
  // The refusal is split at its colon, and the part before it is set in bold.
  EXPECT_NE(page.find("<strong>not an emblem</strong>: it does not start with the bytes 78 9C"), std::string::npos);
}

TEST(PageParts, EnlargedScaleAndBase64) {
  // The expected values follow 96 divided by the longer side, rounded down and held within 1 to 8:
  // 24 gives 4, 32 gives 3, 127 gives 0 and is raised to 1. An empty picture gets 8 and must not
  // divide by zero.
  const std::vector<std::pair<std::pair<int, int>, int>> scales = {
      {{24, 24}, 4}, {{1, 1}, 8}, {{12, 5}, 8}, {{32, 16}, 3}, {{96, 1}, 1}, {{127, 64}, 1}, {{9999, 9999}, 1}, {{0, 0}, 8}};
  for (const auto& [size, k] : scales) {
    EXPECT_EQ(EnlargedScale(size.first, size.second), k) << size.first << " x " << size.second;
  }
  // The lengths cover no padding, one sign and two. The bytes FF FE need the slash of the standard
  // alphabet, which the URL-safe one replaces.
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}};
  for (const auto& [in, out] : vectors) {
    EXPECT_EQ(Base64(std::vector<std::uint8_t>(in.begin(), in.end())), out) << in;
  }
}

}  // namespace
}  // namespace spihost
