// One Spotlumen per Wayland session: the first instance owns `name` on the session bus, and a
// later launch asks it, through Relaunched, to do what a relaunch does (open the control panel)
// instead of starting a second halo. Sync answers once the program has launched and has sent the
// agent everything it has drawn so far: clients that drive the program wait on it instead of
// guessing.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

namespace platform::wayland {

inline constexpr const char* instanceName = "org.spotlumen.Spotlumen";
inline constexpr const char* instancePath = "/org/spotlumen/Spotlumen";
inline constexpr const char* instanceInterface = "org.spotlumen.Spotlumen1";

class InstanceService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.spotlumen.Spotlumen1")

public:
    // Owns the name, or none when another instance does.
    static std::unique_ptr<InstanceService> claim(std::function<void()> relaunched, std::function<void()> sync);
    ~InstanceService() override;

public Q_SLOTS:
    Q_SCRIPTABLE void Relaunched();
    Q_SCRIPTABLE void Sync();

private:
    InstanceService(std::function<void()> relaunched, std::function<void()> sync)
        : relaunched_(std::move(relaunched)), sync_(std::move(sync)) {}
    std::function<void()> relaunched_;
    std::function<void()> sync_;
};

}  // namespace platform::wayland
