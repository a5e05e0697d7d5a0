// Starting the program when the user logs in: one switch per user, kept where the desktop reads
// it.
#pragma once

namespace platform {

class LoginItem {
public:
    virtual ~LoginItem() = default;
    // Whether the desktop starts the program at the user's next login.
    virtual bool enabled() const = 0;
    // Switches it on or off for this user; false when the desktop's settings could not be
    // written, and then nothing changed.
    virtual bool setEnabled(bool on) = 0;
};

}  // namespace platform
