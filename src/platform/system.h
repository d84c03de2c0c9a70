#pragma once
// The objects the process entry makes, of the system this is built for. Each system defines the
// same jobs under the same file names in its folder (posix/, windows/).

#ifdef _WIN32
#include "platform/windows/clock.h"           // IWYU pragma: export
#include "platform/windows/console.h"         // IWYU pragma: export
#include "platform/windows/file_system.h"     // IWYU pragma: export
#include "platform/windows/standard_error.h"  // IWYU pragma: export
#else
#include "platform/posix/clock.h"           // IWYU pragma: export
#include "platform/posix/console.h"         // IWYU pragma: export
#include "platform/posix/file_system.h"     // IWYU pragma: export
#include "platform/posix/standard_error.h"  // IWYU pragma: export
#endif

namespace vok::platform {

#ifdef _WIN32
using SystemConsole = WindowsConsole;
using SystemFileSystem = WindowsFileSystem;
using SystemClock = WindowsClock;
using SystemStandardError = WindowsStandardError;
#else
using SystemConsole = PosixConsole;
using SystemFileSystem = PosixFileSystem;
using SystemClock = PosixClock;
using SystemStandardError = PosixStandardError;
#endif

}  // namespace vok::platform
