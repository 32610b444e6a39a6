#include "segmentation/randomwalker/RunContourMarker.h"

#include "host/data/image/SharedImageSet.h"
#include "host/gl/context/Context.h"

namespace Kalvenor {

namespace {

/// Makes the shared OpenGL context current: a label frame whose strokes were painted on the GPU is
/// read back through it.
void makeGlCurrent() {
    if (GL::Context::hasGlobal()) GL::Context::global()->makeCurrent();
}

}  // namespace

void RunContourMarker::noteRun(SharedImageSet const& labelMap) {
    makeGlCurrent();
    if (m_drawn) {
        m_held.thin(labelMap);
        return;
    }
    m_held.record(labelMap);
    m_drawn = true;
}

bool RunContourMarker::removeFrom(SharedImageSet& labels) const {
    if (!m_drawn) return false;
    makeGlCurrent();
    return m_held.removeOthers(labels);
}

void RunContourMarker::forget() {
    m_drawn = false;
    m_held.clear();
}

}  // namespace Kalvenor
