// UTF-16 text as Windows hands it out.
#pragma once

#include <string>

#include "pal/win32.h"

using WString = std::basic_string<WCHAR>;
