// Scripted screen capture: requests answered by the test, streams that record and replay.
#include "platform/scripted/ScriptedCapture.h"

#include <stdexcept>

namespace platform::scripted {

// Stands in for screen capture: content requests are held until the test answers them, and streams
// hand on the samples the test pushes. getShareableContent stores a completion, which answer or
// answerWithError later takes out and calls. createStream keeps a reference to each stream it
// returns, so the test can find it and push through it. Starting and stopping only change a flag
// and counters, which push does not consult.
bool ScriptedStream::addStreamOutput(std::shared_ptr<StreamOutput> output, OutputType type,
                                     std::shared_ptr<SerialQueue> queue) {
    if (refuseOutputs_) return false;
    // Read before the queue is moved below; a null queue leaves the earlier label.
    if (queue) queueLabel_ = queue->label();
    outputs_.push_back({std::move(output), type, std::move(queue)});
    return true;
}

void ScriptedStream::startCapture(CaptureCompletion completion) {
    running_ = true;
    // State is updated first, so a completion that runs inside this call already sees the stream
    // running.
    ++starts_;
    if (completion) completion(std::nullopt);
}

void ScriptedStream::stopCapture(CaptureCompletion completion) {
    running_ = false;
    ++stops_;
    if (completion) completion(std::nullopt);
}

void ScriptedStream::push(const SampleBuffer& sample, OutputType type) {
    for (const Output& o : outputs_) {
        if (o.type != type) continue;
        std::shared_ptr<StreamOutput> output = o.output;
        // The task shares ownership of the output but holds the stream by plain pointer, so the
        // stream must outlive queued deliveries.
        auto deliver = [this, output, sample, type] { output->stream(*this, sample, type); };
        if (o.queue) {
            o.queue->async(deliver);
        } else {
            deliver();
        }
    }
}

void ScriptedStream::pushFrame() {
    push(SampleBuffer{true, Surface::allocate(configuration_.width, configuration_.height)});
}

void ScriptedCapture::getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                                          ContentCompletion completion) {
    // Flags stay after an answer, so their indices stop matching those of the pending requests.
    flags_.push_back({excludeDesktopWindows, onScreenWindowsOnly});
    requests_.push_back(std::move(completion));
}

std::shared_ptr<CaptureStream> ScriptedCapture::createStream(const ContentFilter& filter,
                                                             const StreamConfiguration& configuration) {
    auto stream = std::make_shared<ScriptedStream>(filter, configuration);
    streams_.push_back(stream);
    return stream;
}

void ScriptedCapture::answer(int index, std::optional<ShareableContent> content) {
    if (index < 0 || index >= int(requests_.size())) throw std::out_of_range("no such content request");
    ContentCompletion completion = std::move(requests_[index]);
    // Erased before the call, since the completion may add a request. Later ones move down: after
    // answer(1), the former index 2 is 1.
    requests_.erase(requests_.begin() + index);
    completion(content ? std::move(content) : std::optional<ShareableContent>(content_), std::nullopt);
}

void ScriptedCapture::answerWithError(int index, const std::string& error) {
    if (index < 0 || index >= int(requests_.size())) throw std::out_of_range("no such content request");
    ContentCompletion completion = std::move(requests_[index]);
    requests_.erase(requests_.begin() + index);
    completion(std::nullopt, error);
}

// Also answers requests that completions add meanwhile.
void ScriptedCapture::answerAll() {
    while (!requests_.empty()) answer(0);
}

std::vector<std::shared_ptr<ScriptedStream>> ScriptedCapture::runningStreams() const {
    std::vector<std::shared_ptr<ScriptedStream>> out;
    for (const auto& s : streams_) {
        if (s->running()) out.push_back(s);
    }
    return out;
}

}  // namespace platform::scripted
