#pragma once
// The objects the process entry makes on this system.

#include "platform/posix/posix.h"  // IWYU pragma: export

namespace vok::platform {

using SystemConsole = PosixConsole;
using SystemFileSystem = PosixFileSystem;
using SystemClock = PosixClock;
using SystemStandardError = PosixStandardError;

}  // namespace vok::platform
