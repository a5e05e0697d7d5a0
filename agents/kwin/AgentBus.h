// The agent's D-Bus object: the protocol of AgentProtocol.h on the compositor's session bus
// connection. It checks who calls and what arrives, keeps the model, and tells the compositor's
// side (the Host) what to do; it never draws. One client at a time: the connection that opened
// the session; when it leaves the bus everything it asked for is dropped at once.
#pragma once

#include <QDBusContext>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QVariantMap>
#include <functional>

#include "AgentModel.h"

namespace spotlumen::agent {

// What the compositor does for the agent.
class Host {
public:
    virtual ~Host() = default;
    // The model changed: sprites, lens or taken rectangles; repaint and take or give back clicks.
    virtual void modelChanged() = 0;
    virtual void setTracking(bool on) = 0;
    virtual QPointF pointer() const = 0;
    // A global shortcut for `sequence` ("Alt+1"); false when it cannot be had.
    virtual bool grabKey(quint32 id, const QString& sequence) = 0;
    virtual void ungrabKey(quint32 id) = 0;
    // Moves the newest window of process `pid` so that its top-left is at `to`.
    virtual bool placeWindow(qint64 pid, QPointF to) = 0;
};

class AgentBus : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.spotlumen.Agent1")

public:
    explicit AgentBus(Host& host, std::function<double()> clock, QObject* parent = nullptr);
    ~AgentBus() override;

    // Registers the object and the service name on the session bus; false when either is taken.
    bool publish();
    Model& model() { return model_; }
    bool hasOwner() const { return !owner_.isEmpty(); }

    // From the compositor, to the owner alone.
    void pressed(int button, QPointF at, bool taken);
    void pointerMoved(QPointF at);
    void keyPressed(quint32 id);
    // Esc while frozen: freeze ends here, whatever the program does.
    void releaseFreeze();

public Q_SLOTS:
    Q_SCRIPTABLE uint Open(uint version);
    Q_SCRIPTABLE void Close();
    Q_SCRIPTABLE void Update(const QList<QVariantMap>& sprites, const QList<uint>& removed);
    Q_SCRIPTABLE void SetTaking(const QList<double>& rects);
    Q_SCRIPTABLE void SetTracking(bool on);
    Q_SCRIPTABLE QList<double> Pointer();
    Q_SCRIPTABLE void SetLens(const QVariantMap& lens);
    Q_SCRIPTABLE bool GrabKey(uint id, const QString& sequence);
    Q_SCRIPTABLE void UngrabKey(uint id);
    Q_SCRIPTABLE bool PlaceWindow(double x, double y);

private:
    // True when the caller owns the session; otherwise the call is answered with an error.
    bool fromOwner();
    void refuse(const char* error, const QString& why);
    void endSession();
    void emitToOwner(const char* name, const QVariantList& arguments);

    Host& host_;
    std::function<double()> clock_;
    Model model_;
    QString owner_;  // the unique name of the session's connection
    qint64 ownerPid_ = 0;
    QDBusServiceWatcher watcher_;
    QList<quint32> keys_;
    bool tracking_ = false;
};

// A value from the bus with every nested D-Bus container turned into plain lists and maps.
QVariant plainValue(const QVariant& value);

}  // namespace spotlumen::agent
