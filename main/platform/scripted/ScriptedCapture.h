// Screen capture on the scripted desktop: content requests wait until the test answers them (late,
// out of order, or with an error), streams record their filter, configuration and outputs, and
// the test pushes frames and other samples through them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Capture.h"

namespace platform::scripted {

class ScriptedStream : public platform::CaptureStream {
public:
    ScriptedStream(ContentFilter filter, StreamConfiguration configuration)
        : filter_(std::move(filter)), configuration_(std::move(configuration)) {}

    bool addStreamOutput(std::shared_ptr<StreamOutput> output, OutputType type,
                         std::shared_ptr<SerialQueue> queue) override;
    void startCapture(CaptureCompletion completion) override;
    void stopCapture(CaptureCompletion completion) override;

    // ---- Scripting ----
    // While refused, addStreamOutput fails.
    void setRefuseOutputs(bool refuse) { refuseOutputs_ = refuse; }
    // Delivers a sample to every output of that type, on its queue (run when the test drains it).
    void push(const SampleBuffer& sample, OutputType type = OutputType::screen);
    // A frame of the configured size.
    void pushFrame();

    // ---- Inspection ----
    const ContentFilter& filter() const { return filter_; }
    const StreamConfiguration& configuration() const { return configuration_; }
    bool running() const { return running_; }
    int starts() const { return starts_; }
    int stops() const { return stops_; }
    std::size_t outputCount() const { return outputs_.size(); }
    const std::string& queueLabel() const { return queueLabel_; }

private:
    struct Output {
        std::shared_ptr<StreamOutput> output;
        OutputType type;
        std::shared_ptr<SerialQueue> queue;
    };
    ContentFilter filter_;
    StreamConfiguration configuration_;
    std::vector<Output> outputs_;
    std::string queueLabel_;
    bool refuseOutputs_ = false;
    bool running_ = false;
    int starts_ = 0, stops_ = 0;
};

class ScriptedCapture : public platform::CaptureService {
public:
    using ContentCompletion = std::function<void(std::optional<ShareableContent>, std::optional<std::string>)>;

    bool preflightAccess() override { return granted_; }
    void requestAccess() override { ++accessRequests_; }
    void getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                             ContentCompletion completion) override;
    std::shared_ptr<CaptureStream> createStream(const ContentFilter& filter,
                                                const StreamConfiguration& configuration) override;

    // ---- Scripting ----
    void setAccessGranted(bool granted) { granted_ = granted; }
    // What a request is answered with by answerNext/answer(i) when no content is given.
    void setContent(ShareableContent content) { content_ = std::move(content); }
    const ShareableContent& content() const { return content_; }
    int pendingRequests() const { return int(requests_.size()); }
    // Answers the request at `index` (0: the oldest) with the set content, or with `content`.
    void answer(int index, std::optional<ShareableContent> content = std::nullopt);
    void answerWithError(int index, const std::string& error = "refused");
    void answerAll();

    // ---- Inspection ----
    int accessRequests() const { return accessRequests_; }
    // Every stream made, oldest first.
    const std::vector<std::shared_ptr<ScriptedStream>>& streams() const { return streams_; }
    std::vector<std::shared_ptr<ScriptedStream>> runningStreams() const;
    struct RequestFlags {
        bool excludeDesktopWindows, onScreenWindowsOnly;
    };
    const std::vector<RequestFlags>& requestFlags() const { return flags_; }

private:
    bool granted_ = true;
    int accessRequests_ = 0;
    ShareableContent content_;
    std::vector<ContentCompletion> requests_;
    std::vector<RequestFlags> flags_;
    std::vector<std::shared_ptr<ScriptedStream>> streams_;
};

}  // namespace platform::scripted
