// The time of day from the system clock, local time (faketime drives it in
// the end-to-end tests).
#pragma once

#include "host/host.h"

namespace tarnix {

class SystemClock final : public Clock {
public:
    TimeOfDay Now() override;
};

}  // namespace tarnix
