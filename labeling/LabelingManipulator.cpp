#include "labeling/LabelingManipulator.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <utility>
#include <vector>

#include "host/core/log/Log.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/image/VoxelSlice.h"
#include "host/gl/image/GlImage.h"
#include "host/gui/drawables/GlCircle.h"
#include "host/gui/input/InputEvent.h"
#include "host/gui/input/View.h"
#include "host/gui/services/QtHelpers.h"
#include "host/gui/views/GlView.h"
#include "labeling/FloodFill.h"
#include "seg/tools/ViewUtils.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "Seg.LabelingManipulator";
constexpr int kUndoKey = 90;  // Z
/// How often a finished fill looks whether the modal window that holds it back is gone, in
/// milliseconds.
constexpr int kModalPoll = 20;

std::shared_ptr<GlImage> gpuImageOf(SharedImage& frame) {
    return std::dynamic_pointer_cast<GlImage>(frame.gl());
}

/// The smallest spacing of a frame: of x and y, and of z too for volumes.
double smallestSpacing(ImageDescriptor const& d) {
    double smallest = std::min(d.spacing.x(), d.spacing.y());
    return d.dimension() == 3 ? std::min(smallest, d.spacing.z()) : smallest;
}

/// The pixel of a centred coordinate (millimetres) along an axis of `size` pixels of `spacing`, by
/// the rule the slice views draw by (a boundary goes to the upper pixel); -1 when there is none.
int nearestIndex(double centred, double spacing, int size) {
    return VoxelSlice::indexAlong(centred, spacing, size).value_or(-1);
}

}  // namespace

/// One fill: the frame and its memory copy (both held until the fill is published), the seed
/// pixel and the value written.
struct LabelingManipulator::FillRequest {
    std::shared_ptr<SharedImage> frame;
    std::shared_ptr<MemImage> memory;
    Eigen::Vector3i dims;
    Eigen::Vector3i seed;
    unsigned char value;

    void run() const {
        auto* bytes = static_cast<unsigned char*>(memory->data());
        Seg::floodFill(bytes, dims, seed, value);
    }
};

/// The fill under way (at most one), the request queued behind it, and a count of started fills
/// so that the end of a fill already published is recognised.
struct LabelingManipulator::FillState {
    std::optional<FillRequest> current;
    std::shared_future<void> running;
    std::optional<Eigen::Vector3d> queued;
    std::uint64_t generation = 0;
};

LabelingManipulator::LabelingManipulator(SharedImageSet& image, SharedImageSet& labels, GlCircle* indicator,
                                         Mode mode)
    : image(image),
      labels(labels),
      wheelHandler([](bool, int) { return GUI::EventResult(); }),
      m_indicator(indicator),
      m_mode(mode == Draw ? Draw : FloodFill),
      m_fill(std::make_shared<FillState>()) {
    painter.setCurrent(&image, &labels);
    if (SharedImage* frame = labels.get(-1)) m_undoSnapshot = frame->clone();
}

LabelingManipulator::~LabelingManipulator() {
    // A fill under way ends with its tool: it is marked changed now, so that its end cannot later
    // mark the memory copy newer than edits made after the tool is gone. A queued one is dropped.
    FillState& state = *m_fill;
    if (!state.current) return;
    state.running.wait();
    state.current->frame->setDirtyMem();
    state.current.reset();
}

void LabelingManipulator::setLabel(int value) {
    label = value;
    painter.setLabel(value);
}

GUI::EventResult LabelingManipulator::handleInputEvent(GUI::InputEvent const& event, GUI::View const& view) {
    GUI::EventResult result;
    // A hidden indicator switches the tool off without taking it out of the views.
    if (m_indicator && !m_indicator->visible()) return result;

    if (std::optional<GUI::InputEvent::KeyEvent> const key = event.asKeyEvent()) {
        if (key->kind == GUI::InputEvent::KeyPress && key->key == kUndoKey &&
            key->modifiers == GUI::InputEvent::ControlModifier) {
            undo();
            return GUI::EventResult::consumed();
        }
        return result;
    }
    std::optional<GUI::InputEvent::MouseEvent> const mouse = event.asMouseEvent();
    if (!mouse) return result;
    GlView const* glView = view.glView();
    auto worldPoint = [&]() -> std::optional<Eigen::Vector3d> {
        if (!glView) return std::nullopt;
        return Seg::worldPointAt(*glView, mouse->position);
    };

    switch (mouse->kind) {
        case GUI::InputEvent::Wheel: {
            if (std::optional<Eigen::Vector3d> const point = worldPoint()) moveIndicator(*point, glView);
            int const horizontal = int(mouse->angleDelta.x());
            bool const up = horizontal != 0 ? horizontal > 0 : int(mouse->angleDelta.y()) > 0;
            // A panel that set no handler lets the wheel pass on.
            if (wheelHandler) result.combine(wheelHandler(up, mouse->modifiers));
            return result;
        }
        case GUI::InputEvent::Release:
            if (!m_strokeActive) return result;
            m_lastPoint.reset();
            strokeEnded.emitSignal(mouse->button == GUI::InputEvent::LeftButton &&
                                           mouse->modifiers == GUI::InputEvent::NoModifier
                                       ? label
                                       : 0);
            m_strokeActive = false;
            return result;
        case GUI::InputEvent::Press:
        case GUI::InputEvent::Move:
            break;
        default:
            return result;
    }

    if (!image.get(-1)) return result;
    bool const plain = mouse->modifiers == GUI::InputEvent::NoModifier;
    bool const paint = plain && mouse->buttons == GUI::InputEvent::LeftButton;
    bool const erase = plain && mouse->buttons == GUI::InputEvent::RightButton;
    if (mouse->kind == GUI::InputEvent::Press && !m_strokeActive) {
        m_strokeActive = true;
        strokeStarted.emitSignal(paint ? label : 0);
        recordUndo();
    }
    std::optional<Eigen::Vector3d> const point = worldPoint();
    if (point) moveIndicator(*point, glView);
    if (!paint && !erase) return result;
    bool changed = false;
    if (point) {
        if (m_mode == Draw)
            changed = sceneEventDraw(*point, paint ? label : 0);
        else if (paint)
            changed = sceneEventFloodFill(*point);
    }
    if (changed) {
        labelsModified = true;
        labelsChanged.emitSignal();
    }
    return GUI::EventResult::consumed();
}

void LabelingManipulator::moveIndicator(Eigen::Vector3d const& point, GlView const* glView) {
    if (!m_indicator) return;
    m_indicator->setCenter(point);
    if (glView) updateIndicator(*glView);
}

void LabelingManipulator::updateIndicator(GlView const& glView) {
    if (!m_indicator) return;
    if (m_mode == Draw) {
        auto const [alongX, alongY] = glView.viewState().unprojectPixelIncrementOrtho();
        m_indicator->setAxes(alongX, alongY);
        SharedImage const* frame = image.get(-1);
        double const spacing = frame ? smallestSpacing(frame->descriptor()) : 1.0;
        m_indicator->setRadius(painter.radiusPixels() * spacing);
        return;
    }
    switch (label) {
        case 0:
            m_indicator->setPointColor(Eigen::Vector3d(1, 1, 1));
            break;
        case 1:
            m_indicator->setPointColor(Eigen::Vector3d(0, 1, 0));
            break;
        case 2:
            m_indicator->setPointColor(Eigen::Vector3d(1, 0, 0));
            break;
        default:
            m_indicator->setPointColor(Eigen::Vector3d(1, 1, 0));
    }
}

bool LabelingManipulator::sceneEventDraw(Eigen::Vector3d const& point, int value) {
    Eigen::Vector3d const from = m_lastPoint.value_or(point);
    bool const painted = painter.paint(from, point, value == 0, false);
    m_lastPoint = point;
    return painted;
}

std::optional<LabelingManipulator::FillRequest> LabelingManipulator::prepareFill(
    Eigen::Vector3d const& point) {
    SharedImage* imageFrame = image.get(-1);
    std::shared_ptr<SharedImage> labelFrame = labels.getShared(-1);
    if (!imageFrame || !labelFrame) return std::nullopt;
    ImageDescriptor const& d = imageFrame->descriptor();
    Eigen::Vector3d const centred = (imageFrame->matrix() * point.homogeneous()).hnormalized();
    Eigen::Vector3i seed(nearestIndex(centred.x(), d.spacing.x(), d.width),
                         nearestIndex(centred.y(), d.spacing.y(), d.height), 0);
    if (seed.x() < 0 || seed.x() >= d.width || seed.y() < 0 || seed.y() >= d.height) return std::nullopt;
    ImageDescriptor const& l = labelFrame->descriptor();
    if (l.pixelType != UnsignedByte || l.channels != 1 || l.width != d.width || l.height != d.height ||
        l.slices != d.slices) {
        KALVENOR_LOG(Log::Warning, kCategory,
                     "The label frame does not match the image frame; nothing is filled");
        return std::nullopt;
    }
    if (l.slices > 1) {
        seed.z() = nearestIndex(centred.z(), d.spacing.z(), d.slices);
        if (seed.z() < 0 || seed.z() >= d.slices) return std::nullopt;
    }
    // The frame was painted on the GPU; the fill works on its memory copy.
    labelFrame->sync();
    std::shared_ptr<MemImage> memory = labelFrame->sharedMem();
    if (!memory) return std::nullopt;
    auto const value = (unsigned char)(label & 0xff);
    auto const* bytes = static_cast<unsigned char const*>(memory->data());
    std::size_t const seedIndex =
        (std::size_t(seed.z()) * std::size_t(l.height) + std::size_t(seed.y())) * std::size_t(l.width) +
        seed.x();
    if (bytes[seedIndex] == value) return std::nullopt;
    return FillRequest{std::move(labelFrame), std::move(memory), Eigen::Vector3i(l.width, l.height, l.slices),
                       seed, value};
}

bool LabelingManipulator::sceneEventFloodFill(Eigen::Vector3d const& point) {
    if (m_fill->current) {
        // Only the latest request waits; the ones between it and the running fill are dropped.
        m_fill->queued = point;
        return true;
    }
    if (std::optional<FillRequest> request = prepareFill(point)) startFill(std::move(*request));
    return true;
}

void LabelingManipulator::startFill(FillRequest request) {
    FillState& state = *m_fill;
    state.current = request;
    std::uint64_t const generation = ++state.generation;
    std::weak_ptr<FillState> const alive = m_fill;
    state.running = QtHelpers::runInBackground(
        [request] { request.run(); },
        QCoreApplication::translate("LabelingManipulator", "Computing Flood Fill..."),
        QCoreApplication::translate("LabelingManipulator", "Labeling"), nullptr,
        [this, alive, generation] {
            // A tool that is gone published its fill when it went.
            if (alive.lock()) onFillFinished(generation);
        });
}

void LabelingManipulator::onFillFinished(std::uint64_t generation) {
    FillState& state = *m_fill;
    if (state.generation != generation || !state.current) return;  // published by finishFloodFills
    // A modal window is up: a panel's run on this thread lets the events through its progress
    // dialog, and may read or write the label map meanwhile; or a question waits for its answer.
    // The fill is published, and the one queued behind it started, once the user is back in the
    // window.
    if (QApplication::activeModalWidget()) {
        std::weak_ptr<FillState> const alive = m_fill;
        QTimer::singleShot(kModalPoll, [this, alive, generation] {
            if (alive.lock()) onFillFinished(generation);
        });
        return;
    }
    FillRequest const finished = std::move(*state.current);
    state.current.reset();
    state.running = {};
    publishFill(finished);
    if (std::optional<Eigen::Vector3d> const queued = std::exchange(state.queued, std::nullopt))
        if (std::optional<FillRequest> request = prepareFill(*queued)) startFill(std::move(*request));
}

void LabelingManipulator::publishFill(FillRequest const& request) {
    request.frame->setDirtyMem();
    labelsChanged.emitSignal();
}

void LabelingManipulator::finishFloodFills() {
    FillState& state = *m_fill;
    if (state.current) {
        state.running.wait();
        FillRequest const finished = std::move(*state.current);
        state.current.reset();
        state.running = {};
        publishFill(finished);
    }
    if (std::optional<Eigen::Vector3d> const queued = std::exchange(state.queued, std::nullopt))
        performFloodFill(*queued);
}

void LabelingManipulator::performFloodFill(Eigen::Vector3d const& point) {
    finishFloodFills();
    if (std::optional<FillRequest> const request = prepareFill(point)) {
        request->run();
        publishFill(*request);
    }
}

void LabelingManipulator::recordUndo() {
    finishFloodFills();
    SharedImage* frame = labels.get(-1);
    if (!frame) return;
    ImageDescriptor const& d = frame->descriptor();
    if (!m_undoSnapshot || m_undoSnapshot->descriptor().dimensions() != d.dimensions() ||
        m_undoSnapshot->descriptor().pixelType != d.pixelType ||
        m_undoSnapshot->descriptor().channels != d.channels)
        m_undoSnapshot = frame->clone();
    std::shared_ptr<GlImage> const source = gpuImageOf(*frame);
    std::shared_ptr<GlImage> const snapshot = m_undoSnapshot ? gpuImageOf(*m_undoSnapshot) : nullptr;
    if (!source || !snapshot || !snapshot->update(*source)) {
        KALVENOR_LOG(Log::Warning, kCategory, "Cannot take the undo snapshot of the label frame");
        return;
    }
    m_undoSnapshot->setDirtyGl();
    m_undoFrame = labels.focusedIndex();
    if (!m_undoAvailable) {
        m_undoAvailable = true;
        undoAvailableChanged.emitSignal(true);
    }
}

bool LabelingManipulator::undo() {
    if (!m_undoAvailable) return false;
    finishFloodFills();
    SharedImage* frame = labels.get(m_undoFrame);
    std::shared_ptr<GlImage> const target = frame ? gpuImageOf(*frame) : nullptr;
    std::shared_ptr<GlImage> const snapshot = m_undoSnapshot ? gpuImageOf(*m_undoSnapshot) : nullptr;
    if (target && snapshot && target->update(*snapshot))
        frame->setDirtyGl();
    else
        KALVENOR_LOG(Log::Warning, kCategory, "Cannot restore the label frame from the undo snapshot");
    image.setFocus(m_undoFrame);
    return clearUndo();
}

bool LabelingManipulator::clearUndo() {
    bool const was = m_undoAvailable;
    if (m_undoAvailable) {
        m_undoAvailable = false;
        undoAvailableChanged.emitSignal(false);
    }
    return was;
}

void LabelingManipulator::clear() {
    recordUndo();
    SharedImage* frame = labels.get(-1);
    std::shared_ptr<GlImage> const target = frame ? gpuImageOf(*frame) : nullptr;
    if (!target) return;
    ImageDescriptor const& d = frame->descriptor();
    Eigen::Vector3d const spacing = d.spacing;
    std::vector<unsigned char> const zeros(std::size_t(d.elementCount()), 0);
    target->update(zeros.data());
    target->setSpacing(spacing);
    frame->setDirtyGl();
    labelsChanged.emitSignal();
}

}  // namespace Kalvenor
