// Interfaces are abstract classes without a virtual destructor, so the
// vtable holds exactly the documented operations. GCC warns about every such
// class; these bracket a block of interface declarations to quiet it there
// and nowhere else.
#pragma once

#if defined(__GNUC__)
#define PAL_INTERFACES_BEGIN \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wnon-virtual-dtor\"")
#define PAL_INTERFACES_END _Pragma("GCC diagnostic pop")
#else
#define PAL_INTERFACES_BEGIN
#define PAL_INTERFACES_END
#endif
