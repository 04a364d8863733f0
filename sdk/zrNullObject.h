// The SDK's do-nothing class: entry 0 of the module's class table.
#pragma once

#include "pal/win32.h"
#include "sdk/zrcomBase.h"

namespace zrsdk {
namespace zrcom {

// {E9678781-A3CB-46FB-9121-3ED22C24CFAD}
inline constexpr CLSID CLSID_NullObjcetUnkown = {
    0xE9678781, 0xA3CB, 0x46FB, {0x91, 0x21, 0x3E, 0xD2, 0x2C, 0x24, 0xCF, 0xAD}};

// Construction hooks shared by the null object and the factories: neither
// can be aggregated, so any outer object is refused.
inline HRESULT RefuseOuterObject(IUnknown* outer) {
  return outer != nullptr ? E_INVALIDARG : S_OK;
}

class CNullObjcetUnkown : public IUnknown, private CUnknownImp {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  virtual HRESULT STDMETHODCALLTYPE InitInstance(IUnknown* context, IUnknown* outer);
  virtual HRESULT STDMETHODCALLTYPE SetOuterUnknown(IUnknown* outer);
};

}  // namespace zrcom
}  // namespace zrsdk
