// The plugin's entry: KWin makes the effect through this factory, and only where it composites
// with OpenGL.
#include "SpotlumenEffect.h"

namespace spotlumen::kwin {

KWIN_EFFECT_FACTORY_SUPPORTED(SpotlumenEffect, "metadata.json", return SpotlumenEffect::supported();)

}  // namespace spotlumen::kwin

#include "plugin.moc"
