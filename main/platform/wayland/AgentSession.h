// The program's side of the agent protocol (agents/protocol/AgentProtocol.h): the session with the
// compositor's agent on the session bus, the batched updates of what it draws, and the agent's
// reports (presses, motion, keys) handed to whoever listens. Coordinates here are the
// compositor's (origin top-left, y down); the backend's services convert.
#pragma once

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QDBusServiceWatcher;

namespace platform::wayland {

// Something that holds sprites: told to push what changed into a batch, and to push everything
// again after the agent has come back.
class SpriteSource {
public:
    virtual ~SpriteSource() = default;
    virtual void flush(std::vector<QVariantMap>& sprites, std::vector<uint>& removed) = 0;
    virtual void resend() = 0;
};

class AgentSession : public QObject {
    Q_OBJECT

public:
    struct Handlers {
        std::function<void(int button, QPointF at, bool taken)> pressed;
        std::function<void(QPointF at)> pointerMoved;
        std::function<void(uint id)> keyPressed;
        std::function<void()> released;
        // The agent left the bus (the compositor ended or unloaded it) or came back.
        std::function<void(bool present)> presence;
    };

    // Opens the session; none when no agent answers, with the reason in `why`.
    static std::unique_ptr<AgentSession> open(QString* why);
    ~AgentSession() override;

    void setHandlers(Handlers handlers) { handlers_ = std::move(handlers); }

    // Sprite ids, unique for the life of the program.
    uint newSpriteId() { return ++lastSpriteId_; }
    void addSource(SpriteSource* source);
    void removeSource(SpriteSource* source);
    // Pushes every source's changes in one message, soon (once for any number of calls).
    void scheduleFlush();
    // The same at once.
    void flush();

    void setTaking(const std::vector<QRectF>& rects);
    void setTracking(bool on);
    // PointerMoved only at rests, every 100 ms and on entering another monitor, where the agent
    // can (the KWin effect keeps to once a frame).
    void setTrackingCoarse(bool on);
    std::optional<QPointF> pointer();
    void setLens(const QVariantMap& lens);
    // True when the agent holds the key for the program, false when it refused it (another
    // program holds it), none when no agent answered.
    std::optional<bool> grabKey(uint id, const QString& sequence);
    void ungrabKey(uint id);
    bool placeWindow(QPointF topLeft);
    bool isPresent() const { return present_; }

private Q_SLOTS:
    void onPressed(uint button, double x, double y, bool taken);
    void onPointerMoved(double x, double y);
    void onKeyPressed(uint id);
    void onReleased();

private:
    AgentSession();
    bool handshake(QString* why);
    void agentGone();
    void agentBack();
    // Sends a call without waiting; a refusal is printed once per kind.
    void post(const QString& method, const QVariantList& arguments);

    Handlers handlers_;
    std::vector<SpriteSource*> sources_;
    bool flushPending_ = false;
    bool present_ = true;
    bool tracking_ = false;
    bool trackingCoarse_ = false;
    std::vector<QRectF> taking_;
    QVariantMap lens_;
    uint lastSpriteId_ = 0;
    std::unique_ptr<QDBusServiceWatcher> watcher_;
};

}  // namespace platform::wayland
