/*
 * Implements an object that answers to IUnknown alone and refuses an outer object. Its count
 * starts at 0, so a creator calls AddRef first; the Release that drops it from 1 deletes it.
 */
#include "sdk/zrNullObject.h"

namespace zrsdk {
namespace zrcom {

HRESULT CNullObjcetUnkown::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid != IID_IUnknown) return E_NOINTERFACE;
  *out = static_cast<IUnknown*>(this);
  AddRef();
  return S_OK;
}

ULONG CNullObjcetUnkown::AddRef() { return AddRefImp(); }
ULONG CNullObjcetUnkown::Release() { return ReleaseImp(); }

HRESULT CNullObjcetUnkown::InitInstance(IUnknown* /*context*/, IUnknown* outer) {
  return RefuseOuterObject(outer);
}

HRESULT CNullObjcetUnkown::SetOuterUnknown(IUnknown* outer) { return RefuseOuterObject(outer); }

}  // namespace zrcom
}  // namespace zrsdk
