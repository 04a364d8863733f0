#include "pal/posix/base/base.h"

// _wfsopen: _wfopen with a share flag. Windows refuses an open that
// conflicts with another handle's share mode; POSIX never does, and what is
// left is the plain open.
extern "C++" FILE* _wfsopen(const WCHAR* path, const WCHAR* mode, int /*shflag*/) {
  return _wfopen(path, mode);
}
