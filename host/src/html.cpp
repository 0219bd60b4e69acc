/*
 * Turns a filled PageModel into the gallery's HTML as one string. GalleryPage first counts what
 * the summary line reports, then writes the head with the fixed styles and a class for each sheet,
 * then the controls, the cards in groups and last the script. Indices tie the model together: a
 * file names its picture, and a picture names its sheet and its files. Cards carry the results as
 * class names, CSS variables and data attributes that the style and script texts read by the same
 * names, so a rename has to be made on both sides.
 */
#include "host/src/html.h"

#include <algorithm>

#include "host/src/text.h"

namespace spihost {

namespace {

// Noncharacters are U+FDD0 to U+FDEF and the last two code points of each plane. The mask drops
// the lowest bit and everything above bit 15, so U+FFFE, U+FFFF and U+1FFFE all match with one
// comparison.
bool IsNoncharacter(unsigned codePoint) {
  return (codePoint >= 0xFDD0 && codePoint <= 0xFDEF) || (codePoint & 0xFFFEu) == 0xFFFEu;
}

// Takes an unsigned value: a negative int would come out as a huge number, so signed fields passed
// here must not be negative.
std::string N(std::uint64_t v) { return std::to_string(v); }

// Cards to a group: what one screen or a few show at once.
constexpr std::size_t kGroupCards = 100;

// Only a count of exactly 1 takes the singular: "0 files", "1 file", "2 files".
std::string Plural(std::uint64_t count, const char* one, const char* many) {
  return N(count) + " " + (count == 1 ? one : many);
}

// Styles. Cards and their lines are blocks, not list items: a list item
// keeps a counter. Cards stand in groups of kGroupCards, each a grid of its
// own: a group off screen is neither styled, laid out nor painted
// (content-visibility), so a scroll or a group coming into view lays out
// one group, never a grid of every card, and sheets load only once a card
// on them scrolls into view. A card's picture is a window onto its sheet:
// --x and --y place the sheet, --w and --h size the window, --k enlarges;
// each sheet's class names its two files and its size. Only a large
// picture's card scrolls.
const char kStyle[] = R"(:root{color-scheme:light;font:15px/1.4 system-ui,sans-serif;color:#1b1b1b;background:#f4f4f4}
body{margin:0 1rem 2rem}
h1{font-size:1.4rem;margin:1rem 0 .25rem}
#summary{margin:0 0 .75rem}
#controls{display:flex;flex-wrap:wrap;gap:.5rem 2rem;align-items:center;margin:0 0 1rem;padding:.5rem .75rem;border:1px solid #aaa;background:#fff}
#controls fieldset{display:flex;flex-wrap:wrap;gap:.25rem 1rem;align-items:center;border:0;margin:0;padding:0}
#controls legend{float:left;font-weight:600;margin-right:.5rem;padding:0}
#controls label{white-space:nowrap}
#status{margin:0}
.g{list-style:none;margin:0 0 .75rem;padding:0;display:grid;grid-template-columns:repeat(auto-fill,minmax(14rem,1fr));gap:.75rem;align-items:start;content-visibility:auto;contain-intrinsic-size:auto 1px auto 240rem}
.c{display:block;background:#fff;border:1px solid #bbb;border-radius:4px;padding:.5rem}
.c.r{border-color:#a00;background:#fff5f5}
.v{display:flex;gap:.75rem;align-items:flex-start}
.l .v{overflow:auto;max-height:20rem}
.e,.z{flex:none;display:block;background-repeat:no-repeat}
.e{width:calc(var(--w)*1px);height:calc(var(--h)*1px);background-image:var(--a);background-position:calc(var(--x)*-1px) calc(var(--y)*-1px)}
.z{width:calc(var(--w)*var(--k)*1px);height:calc(var(--h)*var(--k)*1px);image-rendering:pixelated;background-image:var(--b),var(--g);background-repeat:no-repeat,repeat;background-position:calc(var(--x)*var(--k)*-1px) calc(var(--y)*var(--k)*-1px),0 0;background-size:calc(var(--sw)*var(--k)*1px) calc(var(--sh)*var(--k)*1px),calc(var(--k)*2px) calc(var(--k)*2px)}
.c p{margin:.35rem 0 0}
.c ul{list-style:none;margin:.35rem 0 0;padding:0;font-size:.85rem}
.c li{display:block}
.c li+li{margin-top:.2rem}
bdi{font-weight:600;overflow-wrap:anywhere}
.k{color:#444}
)";

// Filters and sorting. Without a script the page shows every card in name
// order, and the controls stay hidden. With it, the cards shown are dealt
// into new groups of the same size in the order asked for; the others
// leave the page until a filter brings them back.
const char kScript[] = R"((function () {
  var list = document.getElementById('cards');
  var controls = document.getElementById('controls');
  var status = document.getElementById('status');
  var all = Array.prototype.slice.call(list.querySelectorAll('li.c'));
  var cards = all;
  var per = +list.dataset.per;
  // Each order's fields, read from the cards once into a column of numbers.
  var keys = {name: ['n'], size: ['a', 's', 'n'], kind: ['b', 'c', 'n']};
  var columns = {};
  function column(field) {
    if (!columns[field]) {
      var values = new Float64Array(all.length);
      for (var i = 0; i < all.length; i++) values[i] = +all[i].dataset[field];
      columns[field] = values;
    }
    return columns[field];
  }
  function ordered(sort) {
    var by = keys[sort].map(column);
    var order = all.map(function (c, i) { return i; });
    order.sort(function (p, q) {
      for (var i = 0; i < by.length; i++) if (by[i][p] !== by[i][q]) return by[i][p] - by[i][q];
      return 0;
    });
    return order.map(function (i) { return all[i]; });
  }
  var sortedBy = 'name';
  var shownBy = 'all';
  function apply() {
    var show = controls.querySelector('input[name=show]:checked').value;
    var sort = controls.elements.sort.value;
    if (sort !== sortedBy) cards = ordered(sort);
    var shown = cards.filter(function (c) { return show === 'all' || c.classList.contains(show); });
    if (sort !== sortedBy || show !== shownBy) {
      var groups = document.createDocumentFragment();
      for (var i = 0; i < shown.length; i += per) {
        var group = document.createElement('ul');
        group.className = 'g';
        for (var j = i; j < i + per && j < shown.length; j++) group.appendChild(shown[j]);
        groups.appendChild(group);
      }
      list.textContent = '';
      list.appendChild(groups);
      sortedBy = sort;
      shownBy = show;
    }
    status.textContent = 'Showing ' + shown.length + ' of ' + cards.length + ' cards.';
  }
  controls.hidden = false;
  controls.addEventListener('change', apply);
  controls.addEventListener('submit', function (e) { e.preventDefault(); });
  apply();
})();
)";

// " 2 folders failed (cannot read the folder 1, no emblems in the folder
// 1)." or "".
std::string FolderSummary(const std::vector<PageFolder>& folders) {
  if (folders.empty()) return {};
  std::vector<std::pair<std::string, std::size_t>> reasons;
  for (const auto& d : folders) {
    // The reason is the part before the first ": ", so folders that failed with different system
    // errors are counted together. Without a ": " find gives npos, and substr then keeps the whole
    // problem.
    const std::string reason = d.problem.substr(0, d.problem.find(": "));
    auto at = std::find_if(reasons.begin(), reasons.end(), [&](const auto& r) { return r.first == reason; });
    if (at == reasons.end()) {
      reasons.emplace_back(reason, 1);
    } else {
      ++at->second;
    }
  }
  // Sorted by their text, so the summary reads the same whatever order the folders were found in.
  std::sort(reasons.begin(), reasons.end());
  std::string text = " " + Plural(folders.size(), "folder", "folders") + " failed (";
  for (std::size_t i = 0; i < reasons.size(); ++i) {
    text += (i == 0 ? "" : ", ") + HtmlText(reasons[i].first) + " " + N(reasons[i].second);
  }
  return text + ").";
}

// The name is written twice: data-f keeps its exact bytes, percent-encoded, while the visible text
// may have characters replaced. The bdi element keeps a right-to-left name from reordering the
// size and kind after it.
void AppendFileLine(std::string* out, const PageFile& f) {
  *out += "<li><bdi data-f=\"" + PercentBytes(f.name) + "\">" + HtmlName(f.name) + "</bdi> <span class=\"k\">";
  if (!f.kind.empty()) *out += HtmlText(f.kind) + ", ";
  *out += Plural(f.bytes, "byte", "bytes") + "</span></li>";
}

}  // namespace

// Works byte by byte, which is enough for UTF-8: the bytes of a multi-byte sequence are all 0x80
// or above and can't be mistaken for one of these five characters. One pass over the input means
// an "&" that belongs to a reference just written isn't escaped again.
std::string HtmlText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The order of the three steps matters. Shown has to come first, as the loop walks its result as
// UTF-8, and escaping comes last, so that the markup characters Shown may leave or add are covered
// too.
std::string HtmlName(const std::string& name) {
  const std::string shown = Shown(name);
  std::string clean;
  clean.reserve(shown.size());
  for (std::size_t at = 0; at < shown.size();) {
    unsigned codePoint = 0;
    const std::size_t length = Utf8SequenceAt(shown, at, &codePoint);
    if (length == 0) {  // Shown leaves none; kept out all the same
      clean += "\xEF\xBF\xBD";
      // Steps over a single byte, as a length of 0 would otherwise keep the loop at the same place
      // for ever.
      ++at;
      continue;
    }
    if (IsNoncharacter(codePoint)) {
      clean += "\xEF\xBF\xBD";
    } else {
      clean.append(shown, at, length);
    }
    at += length;
  }
  return HtmlText(clean);
}

std::string PercentBytes(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Made unsigned before the shifts below: where char is signed, a byte such as 0xE9 would be
    // negative and give a negative index into kHex. As unsigned it becomes "%E9".
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
        b == '_' || b == '~' || b == '/') {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

// Integer division rounds down, so the enlarged side stays within 96 pixels: 24 gives 4 (96
// pixels), 40 gives 2 (80), and 10 gives 9, cut to 8 (80). A side over 96 gives 0, raised to 1,
// and is shown at its own size. The inner max keeps a picture of 0 x 0 from dividing by zero.
int EnlargedScale(int width, int height) {
  const int side = std::max(1, std::max(width, height));
  return std::clamp(96 / side, 1, 8);
}

std::string Base64(const std::vector<std::uint8_t>& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups of three bytes, four characters for each: 4 bytes need (4 + 2) / 3 *
  // 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Three bytes make one 24-bit number, cut below into four 6-bit digits. Bytes past the end
    // count as zero, and their digits are replaced by "=": the single byte 0x4D gives the digits
    // 19 and 16, so "TQ==".
    const std::uint32_t n = static_cast<std::uint32_t>(bytes[i]) << 16 |
                            (i + 1 < bytes.size() ? static_cast<std::uint32_t>(bytes[i + 1]) << 8 : 0) |
                            (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += i + 1 < bytes.size() ? kAlphabet[n >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

// The indices in the model have to fit together: the sheet of a picture is written into a class
// name unchecked, and the entries of its file list are used directly as indices into the files.
// The title goes in as it is, so it must be escaped already.
std::string GalleryPage(const PageModel& model) {
  std::size_t refused = 0;
  std::size_t large = 0;
  std::size_t shared = 0;
  for (const auto& f : model.files) refused += f.refusal.empty() ? 0u : 1u;
  for (const auto& p : model.pictures) {
    // Larger in either direction is enough: 24 x 24 isn't large, 25 x 10 is. The cards below use
    // the same test for class "l" and the same one for "d", so a change here belongs there too.
    large += p.width > kGameEmblemSide || p.height > kGameEmblemSide ? 1u : 0u;
    shared += p.files.size() > 1 ? 1u : 0u;
  }
  // Counts files, not pictures: ten files with two refused are 8 decoded, perhaps to only 5
  // different pictures.
  const std::size_t decoded = model.files.size() - refused;

  std::string page;
  // An estimate that saves most regrowth of the string; a page that needs more still grows as
  // usual.
  page.reserve(4096 + model.files.size() * 360);
  page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
          "<title>Emblems: " + model.title + "</title>\n<style>\n";
  page += kStyle;
  // The checkerboard travels inside the page as a data URL. The enlarged view repeats it as its
  // second background layer, under the sheet with the see-through magenta.
  page += ":root{--g:url(\"data:image/png;base64," + Base64(model.checkerPng) + "\")}\n";
  for (std::size_t i = 0; i < model.sheets.size(); ++i) {
    const PageSheet& s = model.sheets[i];
    // The class number is the index of the sheet, which is what a picture's sheet field holds. The
    // variables are set on the card's picture box and inherited by both views: the exact one draws
    // --a, the enlarged one --b scaled by --sw and --sh. The URLs aren't encoded here, so they
    // must come ready for a quoted CSS string.
    page += ".s" + N(i) + "{--a:url(\"" + s.exactUrl + "\");--b:url(\"" + s.clearUrl + "\");--sw:" + N(static_cast<std::uint64_t>(s.width)) +
            ";--sh:" + N(static_cast<std::uint64_t>(s.height)) + "}\n";
  }
  // The form starts hidden, and the script shows it. The values of the radio buttons are card
  // classes (r, l, d) apart from "all", and the values of the sort options are the names in the
  // script's table of keys; both sides have to agree.
  page += "</style>\n</head>\n<body>\n<header>\n<h1>Emblems: " + model.title + "</h1>\n<p id=\"summary\">" +
          Plural(model.files.size(), "file", "files") + ": " + N(decoded) + " decoded to " +
          Plural(model.pictures.size(), "different picture", "different pictures") + " (" + N(shared) +
          " of them in more than one file, " + N(large) + " larger than " + N(kGameEmblemSide) + " × " +
          N(kGameEmblemSide) + "), " + N(refused) + " refused." + FolderSummary(model.folders) +
          " Each picture is shown as decoded, then enlarged with the game’s "
          "see-through magenta (f800f8 under the mask f8f8f8) on a checkerboard.</p>\n"
          "<form id=\"controls\" hidden>\n<fieldset>\n<legend>Show</legend>\n"
          "<label><input type=\"radio\" name=\"show\" value=\"all\" checked> every card</label>\n"
          "<label><input type=\"radio\" name=\"show\" value=\"r\"> refused files" +
          std::string(model.folders.empty() ? "" : " and failed folders") + "</label>\n"
          "<label><input type=\"radio\" name=\"show\" value=\"l\"> large pictures (over " + N(kGameEmblemSide) + " × " +
          N(kGameEmblemSide) + ")</label>\n"
          "<label><input type=\"radio\" name=\"show\" value=\"d\"> duplicates (one picture in several files)</label>\n"
          "</fieldset>\n<label>Sort by <select name=\"sort\">\n<option value=\"name\" selected>name</option>\n"
          "<option value=\"size\">size (width × height, then bytes)</option>\n"
          "<option value=\"kind\">kind (bit count, then compression)</option>\n</select></label>\n"
          "<p id=\"status\" role=\"status\" aria-live=\"polite\"></p>\n</form>\n</header>\n<main id=\"cards\" data-per=\"" + N(kGroupCards) + "\">\n";

  std::size_t inGroup = 0;
  // Has to be called right before each card. A full group is closed only when another card
  // follows, so exactly 100 cards leave one group and no empty second one, while card 101 closes
  // the first and opens the next.
  auto openCard = [&page, &inGroup] {
    if (inGroup == kGroupCards) {
      page += "</ul>\n";
      inGroup = 0;
    }
    if (inGroup++ == 0) page += "<ul class=\"g\">\n";
  };

  // The folders that failed, first, each with its reason; their order is
  // kept before every file's by name.
  const std::size_t first = model.folders.size();
  for (std::size_t index = 0; index < model.folders.size(); ++index) {
    const PageFolder& d = model.folders[index];
    const auto colon = d.problem.find(": ");
    openCard();
    // With zeros for area, bytes, bit count and compression, and the lowest data-n values, the
    // failed folders stay in front in each of the three sort orders.
    page += "<li class=\"c r f\" data-n=\"" + N(index) + "\" data-a=\"0\" data-s=\"0\" data-b=\"0\" data-c=\"0\">"
            "<p class=\"w\"><strong>" + HtmlText(d.problem.substr(0, colon)) + "</strong>" +
            HtmlText(colon == std::string::npos ? std::string() : d.problem.substr(colon)) + "</p><ul><li>folder <bdi>" +
            HtmlName(d.name) + "</bdi></li></ul></li>\n";
  }

  // One flag for each picture. The first file in name order that decodes to it places the card;
  // later files with the same picture appear only as lines on it.
  std::vector<bool> carded(model.pictures.size(), false);
  for (std::size_t index = 0; index < model.files.size(); ++index) {
    const PageFile& f = model.files[index];
    if (!f.refusal.empty()) {
      const auto colon = f.refusal.find(": ");
      const std::string heading = f.refusal.substr(0, colon);
      const std::string words = colon == std::string::npos ? std::string() : f.refusal.substr(colon);
      openCard();
      // Ranks go on after the folders: with 2 folders, the first file has 2. An area of 0 puts
      // refused files before the pictures when sorting by size, and their bytes then order them
      // among themselves.
      page += "<li class=\"c r\" data-n=\"" + N(first + index) + "\" data-a=\"0\" data-s=\"" + N(f.bytes) +
              "\" data-b=\"" + N(static_cast<std::uint64_t>(f.bitCount)) + "\" data-c=\"" + N(f.compression) +
              "\"><p class=\"w\"><strong>" + HtmlText(heading) + "</strong>" +
              HtmlText(words) + "</p><ul>";
      AppendFileLine(&page, f);
      page += "</ul></li>\n";
      continue;
    }
    // An index outside the pictures gives no card instead of a read past the end; the range test
    // has to stay in front of the lookup in carded.
    if (f.picture >= model.pictures.size() || carded[f.picture]) continue;
    carded[f.picture] = true;
    const PagePicture& p = model.pictures[f.picture];
    const int k = EnlargedScale(p.width, p.height);
    const std::string size = N(static_cast<std::uint64_t>(p.width)) + " × " + N(static_cast<std::uint64_t>(p.height));
    std::string classes = "c";
    if (p.width > kGameEmblemSide || p.height > kGameEmblemSide) classes += " l";
    if (p.files.size() > 1) classes += " d";
    openCard();
    // Width and height are widened before the multiplication, so the area can't overflow an int.
    // Bytes, bit count and compression are those of the first file, though duplicates may be
    // stored differently.
    page += "<li class=\"" + classes + "\" data-n=\"" + N(first + index) + "\" data-a=\"" +
            N(static_cast<std::uint64_t>(p.width) * static_cast<std::uint64_t>(p.height)) + "\" data-s=\"" + N(f.bytes) +
            "\" data-b=\"" + N(static_cast<std::uint64_t>(f.bitCount)) + "\" data-c=\"" + N(f.compression) +
            "\"><div class=\"v s" + N(p.sheet) + "\" style=\"--x:" + N(static_cast<std::uint64_t>(p.x)) +
            ";--y:" + N(static_cast<std::uint64_t>(p.y)) + ";--w:" + N(static_cast<std::uint64_t>(p.width)) +
            ";--h:" + N(static_cast<std::uint64_t>(p.height)) + ";--k:" + N(static_cast<std::uint64_t>(k)) +
            "\"><span class=\"e\" role=\"img\" aria-label=\"as decoded, " + size +
            "\"></span><span class=\"z\" role=\"img\" aria-label=\"" + N(static_cast<std::uint64_t>(k)) +
            " times as large, magenta see-through\"></span></div><p>" + size;
    if (p.files.size() > 1) page += ", the same picture in " + N(p.files.size()) + " files";
    page += "</p><ul>";
    // Lists the first file as well, since the card has no other place for its name.
    for (const std::size_t member : p.files) AppendFileLine(&page, model.files[member]);
    page += "</ul></li>\n";
  }
  // The last group is still open here, whether full or not. With no cards at all, no group was
  // opened and none is closed.
  if (inGroup > 0) page += "</ul>\n";
  page += "</main>\n<script>\n";
  // Stands after the cards because the script runs as soon as it is read and looks them up at
  // once.
  page += kScript;
  page += "</script>\n</body>\n</html>\n";
  return page;
}

}  // namespace spihost
