// An IStream over bytes in memory that misbehaves on request, as a
// hostile or broken source would: short reads, reads and seeks that fail,
// a stream that never ends, counts larger than asked.
#ifndef DADAZAVA_WIC_TESTS_TEST_STREAM_H
#define DADAZAVA_WIC_TESTS_TEST_STREAM_H

#include <windows.h>
#include <objidl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace wictest {

// Plays a byte vector back through IStream, with the faults of StreamFaults bent into Read and
// Seek. Read first caps the count, then tests the failure offset, then copies from the shared
// position, so a refused read leaves the position and the byte tally as they were. Seek moves that
// same position, while Stat reports the length of the vector whatever the faults. The default
// values give a well-behaved stream, and several faults can be set together.
struct StreamFaults {
  ULONG mostPerRead = 0;        // 0: as many as asked
  bool shortReadsSayFalse = false;  // a read of fewer than asked returns S_FALSE
  std::int64_t failReadAt = -1;     // a read that would reach past this offset fails
  bool failSeek = false;
  bool endless = false;         // past the bytes, 0xEE for ever
  bool overstate = false;       // every read claims one byte more than asked
};

// Made with new and given up with Release: the private destructor rules out a stack object or an
// outside delete.
class TestStream final : public IStream {
 public:
  TestStream(std::vector<std::uint8_t> bytes, StreamFaults faults)
      : bytes_(std::move(bytes)), faults_(faults) {}

  // Bytes handed out by all reads together.
  std::uint64_t bytesRead() const { return read_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) {
      return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IStream) ||
        IsEqualIID(riid, IID_ISequentialStream)) {
      *out = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the object may be gone by the time it is returned.
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) {
      delete this;
    }
    return static_cast<ULONG>(left);
  }

  HRESULT STDMETHODCALLTYPE Read(void* into, ULONG asked, ULONG* got) override {
    ULONG count = asked;
    if (faults_.mostPerRead != 0) {
      count = std::min(count, faults_.mostPerRead);
    }
    // The test uses the capped count. With failReadAt 100 and reads of 16, the reads from 0 to 96
    // succeed and the one that would reach 112 fails. With 0, the first read of even one byte
    // fails.
    if (faults_.failReadAt >= 0 && position_ + count > static_cast<std::uint64_t>(faults_.failReadAt)) {
      if (got != nullptr) {
        *got = 0;
      }
      return STG_E_READFAULT;
    }
    auto* out = static_cast<std::uint8_t*>(into);
    ULONG done = 0;
    for (; done < count; ++done, ++position_) {
      if (position_ < bytes_.size()) {
        out[done] = bytes_[static_cast<std::size_t>(position_)];
      } else if (faults_.endless) {
        out[done] = 0xEE;
      } else {
        break;
      }
    }
    read_ += done;
    // Only the reported count lies: the buffer, the position and the tally follow the bytes really
    // copied.
    if (got != nullptr) {
      *got = faults_.overstate ? asked + 1 : done;
    }
    return done < asked && faults_.shortReadsSayFalse ? S_FALSE : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* now) override {
    if (faults_.failSeek) {
      return STG_E_INVALIDFUNCTION;
    }
    std::int64_t base = 0;
    if (origin == STREAM_SEEK_CUR) {
      base = static_cast<std::int64_t>(position_);
    } else if (origin == STREAM_SEEK_END) {
      base = static_cast<std::int64_t>(bytes_.size());
    } else if (origin != STREAM_SEEK_SET) {
      return STG_E_INVALIDFUNCTION;
    }
    const std::int64_t to = base + move.QuadPart;
    if (to < 0) {
      return STG_E_INVALIDFUNCTION;
    }
    // A position past the end is accepted, as IStream allows. The next read then gets nothing, or
    // 0xEE from an endless stream.
    position_ = static_cast<std::uint64_t>(to);
    if (now != nullptr) {
      now->QuadPart = position_;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    if (stat == nullptr) {
      return STG_E_INVALIDPOINTER;
    }
    // Clearing the whole structure also leaves pwcsName null, so a caller has no name to free.
    std::memset(stat, 0, sizeof *stat);
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = bytes_.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

 private:
  ~TestStream() = default;

  // Starts at one, the reference that belongs to whoever called new.
  volatile LONG refs_ = 1;
  std::vector<std::uint8_t> bytes_;
  StreamFaults faults_;
  std::uint64_t position_ = 0;
  std::uint64_t read_ = 0;
};

}  // namespace wictest

#endif
