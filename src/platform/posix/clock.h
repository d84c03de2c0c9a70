#pragma once
// The wall clock.

#include "platform/platform.h"

namespace vok::platform {

class PosixClock final : public Clock {
public:
    double now_seconds() override;
};

}  // namespace vok::platform
