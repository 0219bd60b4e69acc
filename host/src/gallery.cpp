// spihost gallery: every input read, opened by the core for its kind or
// its refusal, decoded through the module under the memory budget, and its
// picture packed into a sprite sheet (once for each different picture);
// then the sheets and the page are written, the page last.
#include "host/src/gallery.h"

#include <openssl/evp.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ebm/ebm.h"
#include "host/src/commands.h"
#include "host/src/html.h"
#include "host/src/inputs.h"
#include "host/src/interrupt.h"
#include "host/src/io.h"
#include "host/src/memory.h"
#include "host/src/picture.h"
#include "host/src/progress.h"
#include "host/src/results.h"
#include "host/src/sheets.h"
#include "host/src/text.h"
#include "host/src/workers.h"

namespace fs = std::filesystem;

namespace spihost {

namespace {

// Sheets of at most 2048 x 2048 pixels hold 7000 emblems of 24 x 24 each;
// a picture over 1024 pixels either way gets a sheet of its own.
constexpr int kSheetSide = 2048;
constexpr int kOwnSide = 1024;
// The input as read and the module's windows, as for a conversion.
constexpr std::uint64_t kFixedBytes = std::uint64_t{2} << 20;

// "8-bit RLE8", "16-bit bit fields, top-down", in the core's names.
std::string KindOf(const ebm::DibFields& fields) {
  const char* name = ebm::CompressionName(fields.biBitCount, fields.biCompression);
  return std::to_string(fields.biBitCount) + "-bit " +
         (name != nullptr ? std::string(name) : "compression " + std::to_string(fields.biCompression)) +
         (fields.biHeight < 0 ? ", top-down" : "");
}

// SHA-256 of a picture's size and its rows of blue, green, red (without
// padding): two files decode to the same picture exactly when these agree.
std::string PictureDigest(const PictureView& view) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  std::uint8_t size[8];
  for (int i = 0; i < 4; ++i) {
    size[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(view.width) >> (8 * i));
    size[4 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(view.height) >> (8 * i));
  }
  bool ok = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1 &&
            EVP_DigestUpdate(context.get(), size, sizeof size) == 1;
  for (int y = 0; ok && y < view.height; ++y) {
    ok = EVP_DigestUpdate(context.get(), view.Row(y), 3 * static_cast<std::size_t>(view.width)) == 1;
  }
  if (!ok || EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
    throw std::runtime_error("cannot compute a picture's SHA-256");
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string HexOf(const std::vector<std::uint8_t>& bytes, std::size_t count) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
    throw std::runtime_error("cannot compute a sheet's SHA-256");
  }
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < std::min<std::size_t>(count, length); ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// "sheet-0123456789abcdef.png" and "sheet-0123456789abcdef-clear.png".
bool IsSheetName(const std::string& name) {
  const std::string head = "sheet-";
  if (name.size() < head.size() + 16 + 4 || name.compare(0, head.size(), head) != 0) return false;
  for (std::size_t i = head.size(); i < head.size() + 16; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::isupper(static_cast<unsigned char>(name[i]))) {
      return false;
    }
  }
  const std::string tail = name.substr(head.size() + 16);
  return tail == ".png" || tail == "-clear.png";
}

// What a path names now, if anything.
struct Presence {
  bool exists = false;
  Identity identity;
  bool operator==(const Presence& o) const { return exists == o.exists && (!exists || identity == o.identity); }
};
Presence PresenceOf(const std::string& path) {
  Presence presence;
  presence.exists = IdentityOf(path, &presence.identity);
  return presence;
}

// A PNG file in memory.
std::vector<std::uint8_t> PngBytes(const PictureView& view, const Transparency& transparency) {
  PngWriter writer;
  std::vector<std::uint8_t> bytes;
  Sink sink(Sink::kInMemory, &bytes);
  if (!writer.Write(view, 1, transparency, sink) || !sink.Finish()) {
    throw std::runtime_error(std::string("deflate failed: ") + std::strerror(errno));
  }
  return bytes;
}

std::vector<std::uint8_t> CheckerPng() {
  // Light and mid grey squares, one pixel each, drawn k x k by the page.
  static const std::uint8_t kRows[2][8] = {{0xFF, 0xFF, 0xFF, 0xC8, 0xC8, 0xC8, 0, 0},
                                           {0xC8, 0xC8, 0xC8, 0xFF, 0xFF, 0xFF, 0, 0}};
  PictureView view;
  view.width = 2;
  view.height = 2;
  view.pixels = &kRows[0][0];
  view.stride = 8;
  view.bottomUp = false;
  return PngBytes(view, Transparency{});
}

// One sheet being filled: its pixels (rows of blue, green, red, top row
// first, kSheetSide pixels wide), the copies still under way into it, and
// once closed and written, its two files.
struct SheetState {
  std::unique_ptr<std::uint8_t, decltype(&std::free)> pixels{nullptr, std::free};
  int pending = 0;
  bool closed = false;
  bool taken = false;  // being written, or written
  PageSheet page;
};

class Gallery {
 public:
  Gallery(Plugin& plugin, const GalleryOptions& options, const std::vector<Input>& inputs, MemoryBudget& budget,
          Reporter& reporter, const std::string& folder, std::shared_ptr<const OutputFolder> sheetFolder,
          int sheetFd, const InputFiles& inputFiles, const std::string& folderUrl)
      : plugin_(plugin),
        options_(options),
        inputs_(inputs),
        budget_(budget),
        reporter_(reporter),
        folder_(folder),
        sheetFolder_(std::move(sheetFolder)),
        sheetFd_(sheetFd),
        inputFiles_(inputFiles),
        folderUrl_(folderUrl),
        packer_(kSheetSide, kSheetSide, kOwnSide),
        files_(inputs.size()) {}

  void Run() {
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      for (;;) {
        if (Interrupted() || Failed()) return;
        const std::size_t index = next.fetch_add(1);
        if (index >= inputs_.size()) return;
        try {
          Do(index);
        } catch (const std::exception& e) {
          Refuse(index, {"cannot show the picture", e.what()});
        }
      }
    };
    const unsigned threads =
        static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(options_.jobs, inputs_.size())));
    RunOnThreads(threads, work);
    if (Interrupted() || Failed()) return;
    std::vector<std::size_t> closed;
    {
      std::lock_guard<std::mutex> hold(lock_);
      packer_.Finish(&closed);
      for (const std::size_t s : closed) sheets_[s].closed = true;
    }
    WriteClosed(closed);
  }

  bool Failed() {
    std::lock_guard<std::mutex> hold(lock_);
    return writeProblem_.Failed();
  }
  Problem WriteProblem() {
    std::lock_guard<std::mutex> hold(lock_);
    return writeProblem_;
  }

  // The sheets this run made that were not there before it, by name in
  // the sheet folder.
  std::vector<std::string> Created() {
    std::lock_guard<std::mutex> hold(createdLock_);
    return created_;
  }
  // Takes them back.
  void RemoveCreated() {
    for (const auto& name : Created()) ::unlinkat(sheetFd_, name.c_str(), 0);
  }

  PageModel Model() {
    PageModel model;
    model.files = files_;
    model.pictures = pictures_;
    for (std::size_t i = 0; i < model.files.size(); ++i) {
      if (model.files[i].refusal.empty()) model.pictures[model.files[i].picture].files.push_back(i);
    }
    for (auto& s : sheets_) model.sheets.push_back(s.page);
    model.checkerPng = CheckerPng();
    return model;
  }

  std::set<std::string> SheetNames() {
    std::set<std::string> names;
    for (auto& s : sheets_) {
      names.insert(fs::path(s.page.exactUrl).filename().string());
      names.insert(fs::path(s.page.clearUrl).filename().string());
    }
    return names;
  }

 private:
  void Refuse(std::size_t index, const Problem& problem) {
    files_[index].refusal = problem.Text();
    reporter_.Failed(inputs_[index].display, problem);
  }

  void Do(std::size_t index) {
    const Input& input = inputs_[index];
    PageFile& file = files_[index];
    file.name = input.display;
    InputData data;
    if (Problem problem = ReadInput(input, &data); problem.Failed()) {
      Refuse(index, problem);
      return;
    }
    file.bytes = data.size;
    // The header as the file declares it, from a partial inflate: the kind
    // of every file whose header can be read, refused or not, and the size
    // to reserve. The module stays the authority on the picture, and the
    // core's words say why it refuses one.
    ebm::DibFields fields{};
    std::uint64_t needed = kFixedBytes;
    if (ebm::PeekDibFields(data.bytes.data(), data.bytes.size(), &fields)) {
      file.kind = KindOf(fields);
      file.bitCount = fields.biBitCount;
      file.compression = fields.biCompression;
      const EmblemSize size = SizeOf(fields);
      if (size.known) {
        needed += ebm::kInfoHeaderSize + ebm::PictureBytes(ebm::PixelFormat::kBgr24, size.width, size.rows);
        if (size.width > kOwnSide || size.rows > kOwnSide) {
          // Its own sheet is encoded straight from the module's block.
          needed += EncodedPngBound(static_cast<std::uint64_t>(size.width), static_cast<std::uint64_t>(size.rows), true);
        }
      }
    }
    if (!budget_.Acquire(needed)) {
      Refuse(index, {"too large for the memory budget",
                     "it needs about " + SizeText(needed) + " to decode (" + std::to_string(fields.biWidth) + " x " +
                         std::to_string(std::abs(static_cast<std::int64_t>(fields.biHeight))) +
                         "), more than the whole budget of " + SizeText(budget_.limit()) + " (see --memory)"});
      return;
    }
    const Reservation reserved(&budget_, needed);
    Blocks blocks;
    const int result = plugin_.GetPictureFromMemory(data.bytes.data(), data.bytes.size(), &blocks);
    if (result != 0) {
      // The words spihost info gives for the same bytes: the core's.
      Refuse(index, FromResult(result, data.bytes));
      return;
    }
    PictureView view;
    if (const std::string unusable = ViewBlocks(blocks, &view); !unusable.empty()) {
      Refuse(index, {"unusable picture", unusable});
      return;
    }
    const std::string digest = PictureDigest(view);
    Placement at;
    std::vector<std::size_t> closed;
    bool fresh = false;
    std::uint8_t* origin = nullptr;  // the sheet's pixels, fixed once allocated
    {
      std::lock_guard<std::mutex> hold(lock_);
      const auto [found, added] = byDigest_.emplace(digest, pictures_.size());
      file.picture = found->second;
      if (added) {
        fresh = true;
        at = packer_.Place(view.width, view.height, &closed);
        pictures_.push_back({at.sheet, at.x, at.y, view.width, view.height, {}});
        sheets_.resize(packer_.SheetCount());
        for (const std::size_t s : closed) sheets_[s].closed = true;
        if (!at.own) {
          SheetState& sheet = sheets_[at.sheet];
          if (!sheet.pixels) {
            // Pages that no picture reaches are never touched.
            sheet.pixels.reset(static_cast<std::uint8_t*>(
                std::calloc(static_cast<std::size_t>(kSheetSide) * kSheetSide * 3, 1)));
          }
          if (!sheet.pixels) {
            if (!writeProblem_.Failed()) writeProblem_ = {"out of memory", "no memory for a sprite sheet"};
            return;
          }
          origin = sheet.pixels.get();
          ++sheet.pending;
        } else {
          sheets_[at.sheet].taken = true;
        }
      }
    }
    reporter_.Converted();
    if (!fresh) return;
    if (at.own) {
      WriteSheet(at.sheet, view);
    } else {
      const std::size_t stride = static_cast<std::size_t>(kSheetSide) * 3;
      for (int y = 0; y < view.height; ++y) {
        std::memcpy(origin + static_cast<std::size_t>(at.y + y) * stride + 3 * static_cast<std::size_t>(at.x),
                    view.Row(y), 3 * static_cast<std::size_t>(view.width));
      }
      std::lock_guard<std::mutex> hold(lock_);
      --sheets_[at.sheet].pending;
    }
    blocks = Blocks{};
    WriteClosed(closed);
    WriteClosed({at.sheet});
  }

  // Writes those of `candidates` that are closed and complete, once each.
  void WriteClosed(const std::vector<std::size_t>& candidates) {
    for (const std::size_t index : candidates) {
      PictureView view;
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (index >= sheets_.size()) continue;
        SheetState& sheet = sheets_[index];
        if (!sheet.closed || sheet.taken || sheet.pending > 0 || !sheet.pixels) continue;
        sheet.taken = true;
        const SheetExtent& extent = packer_.Extent(index);
        view.width = extent.width;
        view.height = extent.height;
        view.pixels = sheet.pixels.get();
        view.stride = static_cast<std::size_t>(kSheetSide) * 3;
        view.bottomUp = false;
      }
      WriteSheet(index, view);
      std::lock_guard<std::mutex> hold(lock_);
      sheets_[index].pixels.reset();
    }
  }

  // The sheet as decoded and with the game's magenta see-through, each
  // named after the first's contents, so that an unchanged sheet keeps its
  // name from one run to the next.
  void WriteSheet(std::size_t index, const PictureView& view) {
    Problem problem;
    PageSheet page;
    page.width = view.width;
    page.height = view.height;
    try {
      std::vector<std::uint8_t> exact = PngBytes(view, Transparency{});
      const std::string stem = "sheet-" + HexOf(exact, 8);
      problem = WriteNew(stem + ".png", exact);
      if (!problem.Failed()) {
        exact = {};
        Transparency game;
        game.kind = Transparency::Kind::kGameRule;
        problem = WriteNew(stem + "-clear.png", PngBytes(view, game));
      }
      page.exactUrl = folderUrl_ + stem + ".png";
      page.clearUrl = folderUrl_ + stem + "-clear.png";
    } catch (const std::exception& e) {
      problem = {"cannot encode a sheet", e.what()};
    }
    std::lock_guard<std::mutex> hold(lock_);
    sheets_[index].page = page;
    if (problem.Failed() && !writeProblem_.Failed()) writeProblem_ = problem;
  }

  Problem WriteNew(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = (fs::path(folder_) / name).string();
    struct stat st {};
    if (::fstatat(sheetFd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      std::lock_guard<std::mutex> hold(createdLock_);
      created_.push_back(name);  // before it has its name: an interrupt may come at any point
    }
    OutputTarget target;
    if (Problem refused = CheckOutput(sheetFolder_, name, path, &target); refused.Failed()) return refused;
    return WriteWholeOutput(target, bytes.data(), bytes.size(), &inputFiles_);
  }

  Plugin& plugin_;
  const GalleryOptions& options_;
  const std::vector<Input>& inputs_;
  MemoryBudget& budget_;
  Reporter& reporter_;
  const std::string folder_;
  const std::shared_ptr<const OutputFolder> sheetFolder_;  // every sheet is made through it
  const int sheetFd_;  // the same, held open by the caller for the whole run
  const InputFiles& inputFiles_;
  const std::string folderUrl_;

  std::mutex lock_;  // the packer, the pictures, the sheets
  ShelfPacker packer_;
  std::vector<PageFile> files_;  // each written by the one worker of its input
  std::unordered_map<std::string, std::size_t> byDigest_;
  std::vector<PagePicture> pictures_;
  std::vector<SheetState> sheets_;
  Problem writeProblem_;

  std::mutex createdLock_;
  std::vector<std::string> created_;
};

}  // namespace

std::string SheetFolderOf(const std::string& page) { return page + ".files"; }

namespace {

// The list, in the sheet folder, of the sheets that the page's last run
// wrote: the only files there that a later run of the page may remove.
constexpr const char kSheetList[] = "sheets.list";
constexpr std::size_t kSheetListMost = std::size_t{1} << 20;

std::set<std::string> ReadSheetList(int folder) {
  std::set<std::string> names;
  const int fd = ::openat(folder, kSheetList, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return names;
  struct stat st {};
  std::string text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buffer[4096];
    ssize_t n;
    while (text.size() < kSheetListMost && (n = ::read(fd, buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string name = text.substr(at, end - at);
    if (IsSheetName(name)) names.insert(name);
    at = end + 1;
  }
  return names;
}

Problem WriteSheetList(const std::shared_ptr<const OutputFolder>& folder, const std::string& folderPath,
                       const std::set<std::string>& names, const InputFiles& inputs) {
  std::string text;
  for (const auto& name : names) text += name + "\n";
  OutputTarget target;
  const std::string path = folderPath + "/" + kSheetList;
  if (Problem refused = CheckOutput(folder, kSheetList, path, &target); refused.Failed()) return refused;
  return WriteWholeOutput(target, text.data(), text.size(), &inputs);
}

// Waits for any other run that writes the same page: the sheet folder is
// the page's alone, and each run holds it locked from its first sheet to
// the removal of the sheets its page no longer uses.
void LockSheetFolder(int fd, const std::string& page, bool quiet) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) return;
  if (!quiet) {
    std::fprintf(stderr, "spihost: another run is writing %s; waiting for it to end\n", Shown(page).c_str());
  }
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

}  // namespace

int RunGallery(Plugin& plugin, const GalleryOptions& options) {
  if (std::count(options.inputs.begin(), options.inputs.end(), "-") > 1) {
    throw UsageError("standard input (-) can be given only once");
  }
  if (options.output.empty() || options.output == "-" || options.output.back() == '/' ||
      IsDirectory(options.output)) {
    throw UsageError("-o names the page to write, such as gallery.html; its sheets go into a folder beside it "
                     "(gallery.html.files/)");
  }
  const std::string page = options.output;
  const std::string folder = SheetFolderOf(page);

  // A signal while a large folder is still being listed gets its summary too.
  std::atomic<std::size_t> found{0};
  OnInterrupt([&found, quiet = options.quiet](int exitCode) {
    Reporter::SummaryWhileListing(exitCode, quiet, found.load(), "decoded");
  });
  std::vector<FolderProblem> folderProblems;
  const std::vector<std::string> patterns = plugin.Patterns();
  const std::vector<Input> inputs =
      ExpandInputs(ClassifyArguments(options.inputs), options.recursive, patterns, &folderProblems, &found);
  PrintFolderProblems(folderProblems);
  if (inputs.empty()) {
    std::fprintf(stderr, "spihost: no emblems to show; no page written\n");
    return kExitFailed;
  }
  // Nothing is written when the page could not be: it never replaces an
  // input, nor an emblem or any other zlib stream, whatever its level, nor
  // takes an emblem's name (as "spihost gallery *" would, with a file
  // named "-o" among the emblems).
  const Presence pageBefore = PresenceOf(page);
  const InputFiles inputFiles = FilesOf(inputs);
  OutputFolders folders;
  OutputTarget target;
  if (const Problem refused = CheckOutput(folders.Look(FolderOf(page), true), NameOf(page), page, &target);
      refused.Failed()) {
    std::fprintf(stderr, "spihost: %s\n", refused.Text().c_str());
    return kExitFailed;
  }
  target.anyZlib = true;
  if (const std::string* input = target.exists ? inputFiles.Find(target.file) : nullptr) {
    std::fprintf(stderr, "spihost: clashing output names: the page %s would replace the input %s\n",
                 Shown(page).c_str(), Shown(*input).c_str());
    return kExitFailed;
  }
  if (MatchesPatterns(NameOf(page), patterns)) {
    std::fprintf(stderr, "spihost: %s has an emblem's name; no page is written under it\n", Shown(page).c_str());
    return kExitFailed;
  }
  if (const std::string emblem = EmblemInTheWay(target); !emblem.empty()) {
    std::fprintf(stderr, "spihost: %s %s; no page written\n", Shown(page).c_str(), emblem.c_str());
    return kExitFailed;
  }
  // The sheet folder is made or opened in the page's folder, through its
  // descriptor, never through a link, and used only when it is the
  // user's own: another user who made it could swap or remove the page's
  // pictures, or have a file of theirs taken for a sheet.
  bool made = false;
  FolderFailure failure;
  Folder sheetRef;
  if (const Folder pageFolder = target.folder->Open(&failure)) {
    sheetRef = OpenSubfolder(pageFolder, NameOf(folder), true, &made, &failure);
  }
  if (!sheetRef) {
    std::fprintf(stderr, "spihost: cannot create the folder %s: %s; no page written\n", Shown(folder).c_str(),
                 failure.Text().c_str());
    return kExitFailed;
  }
  struct stat sheetStat {};
  if (::fstat(sheetRef->fd, &sheetStat) != 0 || sheetStat.st_uid != ::geteuid()) {
    std::fprintf(stderr,
                 "spihost: cannot use the folder %s: it belongs to another user (uid %u), who could change the page's "
                 "pictures; no page written\n",
                 Shown(folder).c_str(), static_cast<unsigned>(sheetStat.st_uid));
    return kExitFailed;
  }
  LockSheetFolder(sheetRef->fd, page, options.quiet);
  const std::shared_ptr<const OutputFolder> sheetFolder = folders.Adopt(sheetRef->node, made);
  // The sheets that the page's last run wrote, the only ones ever removed.
  const std::set<std::string> listedBefore = ReadSheetList(sheetRef->fd);

  MemoryBudget budget(options.memoryBudget != 0 ? options.memoryBudget : DefaultMemoryBudget());
  Reporter reporter(inputs.size(), options.quiet, folderProblems, "decoded");
  const std::string folderUrl = PercentBytes(fs::path(folder).filename().string()) + "/";
  Gallery gallery(plugin, options, inputs, budget, reporter, folder, sheetFolder, sheetRef->fd, inputFiles, folderUrl);
  // An interrupt before the page has its name takes back the sheets this
  // run added; the page before it, if any, keeps the sheets it names.
  OnInterrupt([&](int exitCode) {
    reporter.Summary(exitCode);
    if (PresenceOf(page) == pageBefore) gallery.RemoveCreated();
  });
  gallery.Run();
  Problem problem = gallery.WriteProblem();
  const std::set<std::string> used = gallery.SheetNames();
  if (!problem.Failed()) {
    // Listed before the page names them, so that a run that stops anywhere
    // leaves no sheet of its own unlisted.
    std::set<std::string> both = listedBefore;
    both.insert(used.begin(), used.end());
    problem = WriteSheetList(sheetFolder, folder, both, inputFiles);
  }
  if (!problem.Failed()) {
    PageModel model = gallery.Model();
    std::string title;
    for (const auto& arg : options.inputs) title += (title.empty() ? "" : ", ") + HtmlName(arg == "-" ? "standard input" : arg);
    model.title = title;
    for (const auto& f : folderProblems) model.folders.push_back({f.display, f.problem.Text()});
    const std::string text = GalleryPage(model);
    problem = WriteWholeOutput(target, text.data(), text.size(), &inputFiles);
  }
  ClearOnInterrupt();  // after an interrupt, this waits for the end
  reporter.Stop();
  if (problem.Failed()) {
    gallery.RemoveCreated();
    std::fprintf(stderr, "spihost: %s; no page written\n", problem.Text().c_str());
    reporter.Summary();
    return kExitFailed;
  }
  // The sheets of the page's last run that the new page does not use.
  const Problem listed = WriteSheetList(sheetFolder, folder, used, inputFiles);
  if (!listed.Failed()) {
    for (const auto& name : listedBefore) {
      struct stat st {};
      if (used.count(name) == 0 && ::fstatat(sheetRef->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(st.st_mode)) {
        ::unlinkat(sheetRef->fd, name.c_str(), 0);
      }
    }
  }
  if (!options.quiet) {
    std::fprintf(stderr, "spihost: wrote %s, its sheets in %s/\n", Shown(page).c_str(), Shown(folder).c_str());
  }
  reporter.Summary();
  return reporter.failed() > 0 ? kExitFailed : kExitOk;
}

}  // namespace spihost
