// The DLL's four exports and its class factory.
#include <windows.h>
#include <unknwn.h>

#include "wic/ids.h"
#include "wic/module.h"

namespace wic {

namespace {

// Connects COM to the decoder and tracks whether the DLL may be unloaded. DllGetClassObject hands
// out the static factory, whose CreateInstance makes decoders. Factory references, server locks
// and live decoders all add to g_inUse, and DllCanUnloadNow agrees to unloading only when it is
// zero.
HINSTANCE g_module = nullptr;
volatile LONG g_inUse = 0;

// The one class factory, which lives as long as the DLL: its references
// keep the DLL loaded instead.
class ClassFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) {
      return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    ModuleAddRef();
    // A fixed value, as is the 1 from Release: the factory has no count of its own and is never
    // deleted, so neither reports zero.
    return 2;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    ModuleRelease();
    return 1;
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (out == nullptr) {
      // CreateDecoder leaves the output untouched when memory runs out, so CreateInstance clears
      // it beforehand.
      return E_POINTER;
    }
    *out = nullptr;
    if (outer != nullptr) {
      return CLASS_E_NOAGGREGATION;
    }
    return CreateDecoder(riid, out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      ModuleAddRef();
    } else {
      // Each unlock must match an earlier lock, or the shared count falls below what is really in
      // use.
      ModuleRelease();
    }
    return S_OK;
  }
};

ClassFactory g_factory;

}  // namespace

HINSTANCE ModuleHandle() { return g_module; }
void ModuleAddRef() { InterlockedIncrement(&g_inUse); }
void ModuleRelease() { InterlockedDecrement(&g_inUse); }
// Exchanging 0 for 0 changes nothing and serves as an atomic read.
bool ModuleInUse() { return InterlockedCompareExchange(&g_inUse, 0, 0) != 0; }

}  // namespace wic

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    wic::g_module = instance;
    // Nothing here acts on thread attach or detach, so those calls are turned off.
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  *out = nullptr;
  if (!IsEqualCLSID(clsid, wic::kDecoderClsid)) {
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  // QueryInterface takes the caller's reference, which keeps the DLL loaded until the factory is
  // released.
  return wic::g_factory.QueryInterface(riid, out);
}

HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return wic::ModuleInUse() ? S_FALSE : S_OK;
}

HRESULT STDAPICALLTYPE DllRegisterServer() { return wic::RegisterServer(); }

HRESULT STDAPICALLTYPE DllUnregisterServer() { return wic::UnregisterServer(); }

}  // extern "C"
