// The capture service of a backend that has none: access is granted, but every request for
// content fails, so no stream ever starts.
#include "platform/Capture.h"
#include "platform/Platform.h"

namespace platform {
namespace {

class NoCapture : public CaptureService {
public:
    bool preflightAccess() override { return true; }
    void requestAccess() override {}
    void getShareableContent(
        bool, bool,
        std::function<void(std::optional<ShareableContent>, std::optional<std::string>)> completion) override {
        completion(std::nullopt, std::string("screen capture is not available"));
    }
    std::shared_ptr<CaptureStream> createStream(const ContentFilter&, const StreamConfiguration&) override {
        return nullptr;
    }
};

}  // namespace

CaptureService& Platform::capture() {
    static NoCapture none;
    return none;
}

}  // namespace platform
