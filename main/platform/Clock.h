// The media clock that layer animations read: seconds on a monotonic scale. The backend installs
// its clock once at start; the scripted backend installs a virtual one that tests advance by hand.
#pragma once

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() const = 0;  // seconds
};

// The clock in force (a monotonic real clock until a backend installs another one).
double mediaTime();
void setMediaClock(const Clock* clock);  // nullptr restores the real clock

}  // namespace platform
