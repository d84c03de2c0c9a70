#pragma once
// The POSIX implementation of the platform interfaces, all of it.

#include "platform/posix/clock.h"           // IWYU pragma: export
#include "platform/posix/console.h"         // IWYU pragma: export
#include "platform/posix/file_system.h"     // IWYU pragma: export
#include "platform/posix/standard_error.h"  // IWYU pragma: export
