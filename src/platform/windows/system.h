#pragma once
// The objects the process entry makes on this system.

#include "platform/windows/clock.h"           // IWYU pragma: export
#include "platform/windows/console.h"         // IWYU pragma: export
#include "platform/windows/file_system.h"     // IWYU pragma: export
#include "platform/windows/standard_error.h"  // IWYU pragma: export

namespace vok::platform {

using SystemConsole = WindowsConsole;
using SystemFileSystem = WindowsFileSystem;
using SystemClock = WindowsClock;
using SystemStandardError = WindowsStandardError;

}  // namespace vok::platform
