/*
 * Loads a plug-in module with dlopen and forwards the host's calls to its exports. The constructor
 * does all that can fail: it opens the module, resolves the exports, reads the info strings and
 * checks the interface kind, so a constructed Plugin is ready for use. Later calls go straight
 * through the stored function pointers, which stay valid until the destructor closes the handle.
 * DefaultPluginPath works apart from the class and only finds a path to hand to the constructor.
 */
#include "host/src/plugin.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "dadazava_config.h"

namespace spihost {

void Blocks::Free::operator()(void* p) const { std::free(p); }

namespace {

// The interface kind of an import filter, index 0 of GetPluginInfo.
constexpr const char kImportFilter[] = "00IN";
constexpr int kInfoStrings = 4;
constexpr int kInfoBuffer = 1024;

}  // namespace

Plugin::Plugin(const std::string& path) : path_(path) {
  // dlopen searches the library path for a bare name; a name of ours is a path.
  std::string open = path;
  if (open.find('/') == std::string::npos) {
    open = "./" + open;
  }
  // RTLD_NOW makes a module with unresolved symbols fail here, where the error can be reported,
  // instead of at its first call. RTLD_LOCAL keeps its symbols from serving modules loaded later.
  handle_ = dlopen(open.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    throw PluginError("cannot load the plug-in " + path + ": " + (why ? why : "unknown error"));
  }
  // The destructor does not run for an object whose constructor throws, so the handler below
  // closes the handle itself.
  try {
    getPluginInfo_ = reinterpret_cast<GetPluginInfoFn>(Resolve("GetPluginInfo"));
    isSupported_ = reinterpret_cast<IsSupportedFn>(Resolve("IsSupported"));
    getPictureInfo_ = reinterpret_cast<GetPictureInfoFn>(Resolve("GetPictureInfo"));
    getPicture_ = reinterpret_cast<GetPictureFn>(Resolve("GetPicture"));
    getPreview_ = reinterpret_cast<GetPreviewFn>(Resolve("GetPreview"));
    configurationDlg_ = reinterpret_cast<ConfigurationDlgFn>(Resolve("ConfigurationDlg"));

    for (int index = 0; index < kInfoStrings; ++index) {
      std::vector<char> buffer(kInfoBuffer, '\0');
      int count = getPluginInfo_(index, buffer.data(), kInfoBuffer);
      // The count comes from the module, so it is forced into 0 to 1024 before it sizes the
      // string: -1 gives an empty text, 5000 gives 1024 bytes.
      if (count < 0) count = 0;
      if (count > kInfoBuffer) count = kInfoBuffer;
      std::string text(buffer.data(), static_cast<std::size_t>(count));
      const auto zero = text.find('\0');
      if (zero != std::string::npos) text.resize(zero);
      info_.push_back(text);
    }
    if (info_[0] != kImportFilter) {
      throw PluginError("the plug-in " + path + " is not an import filter: it calls itself \"" +
                        info_[0] + "\" where an import filter says \"" + kImportFilter + "\"");
    }
  } catch (...) {
    dlclose(handle_);
    handle_ = nullptr;
    throw;
  }
}

Plugin::~Plugin() {
  if (handle_ != nullptr) {
    dlclose(handle_);
  }
}

void* Plugin::Resolve(const char* name) {
  dlerror();
  void* symbol = dlsym(handle_, name);
  if (symbol == nullptr) {
    throw PluginError("the plug-in " + path_ + " is not a complete import plug-in: it lacks the export " +
                      name);
  }
  return symbol;
}

// Blanks around each pattern are trimmed and blank items dropped: "*.ebm; ;*.x" gives "*.ebm" and
// "*.x".
std::vector<std::string> Plugin::Patterns() const {
  std::vector<std::string> out;
  std::stringstream list(Info(2));
  std::string item;
  while (std::getline(list, item, ';')) {
    const auto first = item.find_first_not_of(" \t");
    const auto last = item.find_last_not_of(" \t");
    if (first != std::string::npos) {
      out.push_back(item.substr(first, last - first + 1));
    }
  }
  return out;
}

int Plugin::IsSupported(const char* name, UINT_PTR source) {
  return isSupported_(name, source);
}

int Plugin::GetPictureInfo(const char* source, LONG_PTR lengthOrOffset, UINT flags, PictureInfo* info) {
  return getPictureInfo_(source, lengthOrOffset, flags, info);
}

int Plugin::GetPictureFromMemory(const std::uint8_t* data, std::size_t size, Blocks* out) {
  // An empty source still gets a valid address, though no module should read it.
  static const std::uint8_t kNothing = 0;
  if (size == 0) data = &kNothing;
  HLOCAL header = nullptr;
  HLOCAL pixels = nullptr;
  const int result = getPicture_(reinterpret_cast<LPCSTR>(data), static_cast<LONG_PTR>(size), kMemorySource,
                                 &header, &pixels, nullptr, 0);
  // `out` changes only on result 0; after any other result it still holds whatever it held before
  // the call.
  if (result == 0) {
    out->header.reset(header);
    out->pixels.reset(pixels);
  }
  return result;
}

std::string DefaultPluginPath() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return "Dadazava.spi";
  }
  // A build folder holds the two side by side; an installed spihost (bin/)
  // finds the module at its place below the same prefix (lib/dadazava/).
  const auto beside = self.parent_path() / "Dadazava.spi";
  const auto installed = (self.parent_path() / DADAZAVA_MODULE_FROM_BINDIR).lexically_normal();
  // The installed module is chosen only when none lies beside the program and the installed one
  // exists. With neither there, the path beside the program is returned, and that is the one a
  // load error will name.
  if (!std::filesystem::exists(beside, error) && std::filesystem::exists(installed, error)) {
    return installed.string();
  }
  return beside.string();
}

}  // namespace spihost
