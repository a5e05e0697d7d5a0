// The main-thread check: every event, timer and layer change of the program runs on the thread
// that made the platform.
#pragma once

namespace platform {

// Aborts with a message unless called on the main thread (the thread that made the platform).
void assertMainThread();
void markMainThread();  // called once by the backend at start

}  // namespace platform
