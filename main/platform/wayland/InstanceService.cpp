// The single-instance name on the session bus.
#include "platform/wayland/InstanceService.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

namespace platform::wayland {

// Takes a fixed name on the session bus and holds it while the returned object lives; null stands
// both for no bus and for a name that could not be had. Calls on the exported object run the two
// stored functions.
std::unique_ptr<InstanceService> InstanceService::claim(std::function<void()> relaunched, std::function<void()> sync) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusConnectionInterface* names = bus.interface();
    if (!names) return nullptr;
    const auto reply = names->registerService(QLatin1String(instanceName), QDBusConnectionInterface::DontQueueService,
                                              QDBusConnectionInterface::DontAllowReplacement);
    // With DontQueueService a held name is refused at once instead of waited for.
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) return nullptr;
    std::unique_ptr<InstanceService> service(new InstanceService(std::move(relaunched), std::move(sync)));
    // The path is exported only once the name is owned, and only with the Q_SCRIPTABLE slots.
    bus.registerObject(QLatin1String(instancePath), service.get(), QDBusConnection::ExportScriptableSlots);
    return service;
}

InstanceService::~InstanceService() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(QLatin1String(instancePath));
    bus.unregisterService(QLatin1String(instanceName));
}

void InstanceService::Relaunched() {
    if (relaunched_) relaunched_();
}

void InstanceService::Sync() {
    if (sync_) sync_();
}

}  // namespace platform::wayland
