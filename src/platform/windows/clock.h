#pragma once
// The wall clock.

#include "platform/platform.h"

namespace vok::platform {

class WindowsClock final : public Clock {
public:
    double now_seconds() override;
};

}  // namespace vok::platform
