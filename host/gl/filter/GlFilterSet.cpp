/*
 * Smooths the frames of an image set in place on the GPU according to a mode and a few parameters.
 * A run first checks the set and the settings, then makes the OpenGL context current, and only
 * then works frame by frame, stopping at the first failure. For each frame the value range is
 * measured on the processor copy and turned into the diffusion contrast, while the filtering
 * itself happens on the GPU copy. The diffusion filter is either one lent by the caller or one
 * made on demand and kept.
 */
#include "host/gl/filter/GlFilterSet.h"

#include <algorithm>
#include <string>

#include "host/core/log/Log.h"
#include "host/data/algorithm/AlgorithmRunRecorder.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/gl/context/Context.h"
#include "host/gl/filter/GlAnisotropicDiffusionFilter.h"
#include "host/gl/image/GlImage.h"
#include "host/gl/image/GlUtils.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "GL";
/// The unsharp mask after the diffusion uses a 3-texel Gaussian.
constexpr int kSharpenKernelSize = 3;

}  // namespace

GlFilterSet::GlFilterSet(SharedImageSet* images, int mode, GlAnisotropicDiffusionFilter* filter)
    : m_images(images) {
    // A null set adds no input; `compute` then ends with status 3.
    DataList input;
    if (images) input.add(images);
    setInput(std::move(input));
    setMode(mode, filter, false, false);
}

GlFilterSet::~GlFilterSet() = default;

void GlFilterSet::setMode(int mode, GlAnisotropicDiffusionFilter* filter, bool keepFilterSettings,
                          bool announce) {
    this->mode.setValue(mode);
    m_outsideFilter = filter;
    m_keepFilterSettings = keepFilterSettings;
    if (announce) parametersChanged.emitSignal();
}

GlAnisotropicDiffusionFilter* GlFilterSet::anisotropicDiffusionFilter() {
    if (mode.value() != AnisotropicDiffusion) return nullptr;
    // An outside filter wins even if an own filter was made before; the own one is kept and used
    // again once `setMode` passes null.
    if (m_outsideFilter) return m_outsideFilter;
    // Made here, without GL calls (its programs compile at their first use), so that callers can
    // tune it before `compute`.
    if (!m_ownFilter) m_ownFilter = std::make_unique<GlAnisotropicDiffusionFilter>();
    return m_ownFilter.get();
}

long long GlFilterSet::largestIterations(int longestSide) {
    // The side is at least 1, so the bound is never 0, and the product is formed in `long long`:
    // 512 gives 262144, while 50000 gives 2500000000, too much for a 32-bit int.
    long long const side = std::max(longestSide, 1);
    return side * side;
}

bool GlFilterSet::checkSettings(int longestSide) {
    auto refuse = [this](std::string const& message) {
        KALVENOR_LOG(Log::Error, kCategory, message);
        setStatus(2);
        return false;
    };
    if (mode.value() != None && mode.value() != AnisotropicDiffusion)
        return refuse("Unknown filter mode " + std::to_string(mode.value()) + " (setting 'mode': 0 or 3)");
    // Nothing further is checked when the parameters go unused: in mode 0, or when an outside
    // filter keeps its own settings. Keeping settings without an outside filter does not skip the
    // checks.
    if (mode.value() == None || (m_outsideFilter && m_keepFilterSettings)) return true;
    long long const bound = largestIterations(longestSide);
    if (iterations.value() < 0 || iterations.value() > bound)
        return refuse("The setting 'iterations' must lie between 0 and " + std::to_string(bound) + ", got " +
                      std::to_string(iterations.value()));
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused too.
    if (!(strength.value() > 0.0))
        return refuse("The setting 'strength' must be above 0, got " + std::to_string(strength.value()));
    return true;
}

void GlFilterSet::compute() {
    AlgorithmRunRecorder::report("GlFilterSet", *this);
    if (!m_images || m_images->empty()) {
        KALVENOR_LOG(Log::Error, kCategory, "No image set to filter");
        setStatus(3);
        return;
    }
    // The longest side is taken over the whole set, even when only the focused frame is filtered,
    // so one bound on "iterations" serves all frames.
    int longestSide = 1;
    for (int i = 0; i < m_images->size(); ++i)
        longestSide = std::max(longestSide, m_images->get(i)->descriptor().dimensions().maxCoeff());
    // `checkSettings` has already logged the reason and set status 2.
    if (!checkSettings(longestSide)) return;
    // Mode 0 succeeds before the context is asked for, so it works without OpenGL.
    if (mode.value() == None) {
        setStatus(0);
        return;
    }
    GL::Context* context = GL::Context::global();
    if (!context || !context->makeCurrent()) {
        KALVENOR_LOG(Log::Error, kCategory, "The filter set needs the OpenGL context");
        setStatus(1);
        return;
    }
    for (int i = 0; i < m_images->size(); ++i) {
        // The index -1 stands for the focused frame, which is recognised by comparing pointers.
        if (!filterAllFrames.value() && m_images->get(i) != m_images->get(-1)) continue;
        if (!filterFrame(i)) {
            setStatus(1);
            return;
        }
    }
    setStatus(0);
}

bool GlFilterSet::filterFrame(int index) {
    SharedImage* frame = m_images->get(index);
    MemImage const* values = frame->mem();
    if (!values) {
        KALVENOR_LOG(Log::Error, kCategory, "Frame " + std::to_string(index) + " has no image to filter");
        return false;
    }
    ImageDescriptor const descriptor = values->descriptor();
    // The range is taken on the normalised scale because the filter sees texture values. For
    // unsigned 8-bit values from 51 to 204 it is 0.8 - 0.2 = 0.6, and a strength of 0.1 then gives
    // a contrast of 0.06.
    auto const [low, high] = values->valueRange();
    double const range =
        GlUtils::storageToNormalized(descriptor, high) - GlUtils::storageToNormalized(descriptor, low);
    if (!(range > 0.0)) return true;  // one value everywhere: nothing to smooth

    GlAnisotropicDiffusionFilter* filter = anisotropicDiffusionFilter();
    // Set anew for each frame, since the contrast depends on that frame's range. This also
    // overwrites the settings of an outside filter unless it was told to keep them.
    if (!m_outsideFilter || !m_keepFilterSettings) {
        filter->setIterations(iterations.value());
        filter->setContrast(strength.value() * range);
        filter->setSharpenKernelSize(kSharpenKernelSize, sharpenStrength.value());
    }
    std::shared_ptr<GlImage> texture = std::dynamic_pointer_cast<GlImage>(frame->gl());
    if (!texture) {
        KALVENOR_LOG(Log::Error, kCategory, "Frame " + std::to_string(index) + " has no GPU copy");
        return false;
    }
    if (!filter->apply(*texture, *texture)) return false;
    // Marks the GPU copy as the newer one; without this the processor copy would go on showing the
    // unfiltered values.
    frame->setDirtyGl();
    return true;
}

}  // namespace Kalvenor
