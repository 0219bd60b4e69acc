// A plug-in module loaded as a viewer loads it: by path, with its six
// exports resolved by name and nothing else used.
#ifndef DADAZAVA_HOST_PLUGIN_H
#define DADAZAVA_HOST_PLUGIN_H

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugin/plugin_api.h"
#include "plugin/result_codes.h"

namespace spihost {

// The source kind of a block of memory (flags bits 0 to 2).
constexpr unsigned kMemorySource = 1;

// Raised when a module cannot be loaded or is not an import filter.
class PluginError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The two blocks of a successful GetPicture. Off Windows they are plain
// heap blocks, owned by the host, given back with free().
struct Blocks {
  struct Free {
    void operator()(void* p) const;
  };
  std::unique_ptr<void, Free> header;
  std::unique_ptr<void, Free> pixels;
};

class Plugin {
 public:
  // Loads the module and resolves its exports; throws PluginError with a
  // message for the user when the module is unusable.
  explicit Plugin(const std::string& path);
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  const std::string& path() const { return path_; }

  // GetPluginInfo(index) as a string, cut at the first zero byte or at the
  // count the module returns. The strings are read once, when loading.
  const std::string& Info(int index) const { return info_.at(static_cast<std::size_t>(index)); }
  // The file-name patterns of index 2 ("*.ebm"; several are separated by ';').
  std::vector<std::string> Patterns() const;

  // The module decodes each call on its own, so any number of threads may
  // call these at the same time.
  int IsSupported(const char* name, UINT_PTR source);
  int GetPictureInfo(const char* source, LONG_PTR lengthOrOffset, UINT flags, PictureInfo* info);
  // GetPicture from memory; on result 0 `out` owns the two blocks.
  int GetPictureFromMemory(const std::uint8_t* data, std::size_t size, Blocks* out);

 private:
  using GetPluginInfoFn = decltype(&::GetPluginInfo);
  using IsSupportedFn = decltype(&::IsSupported);
  using GetPictureInfoFn = decltype(&::GetPictureInfo);
  using GetPictureFn = decltype(&::GetPicture);
  using GetPreviewFn = decltype(&::GetPreview);
  using ConfigurationDlgFn = decltype(&::ConfigurationDlg);

  void* Resolve(const char* name);

  std::string path_;
  void* handle_ = nullptr;
  GetPluginInfoFn getPluginInfo_ = nullptr;
  IsSupportedFn isSupported_ = nullptr;
  GetPictureInfoFn getPictureInfo_ = nullptr;
  GetPictureFn getPicture_ = nullptr;
  GetPreviewFn getPreview_ = nullptr;
  ConfigurationDlgFn configurationDlg_ = nullptr;
  std::vector<std::string> info_;
};

// The module spihost loads unless --plugin names one: <its folder>/Dadazava.spi
// when that exists, else the installed module at
// <its folder>/../lib/dadazava/Dadazava.spi.
std::string DefaultPluginPath();

}  // namespace spihost

#endif
