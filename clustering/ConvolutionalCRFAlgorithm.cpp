#include "clustering/ConvolutionalCRFAlgorithm.h"

#include <omp.h>

#include <algorithm>
#include <new>
#include <stdexcept>

#include "clustering/ConvolutionalCRFDetail.h"
#include "host/core/log/Log.h"
#include "host/core/progress/Progress.h"
#include "host/core/util/MemoryBudget.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/model/Data.h"
#include "host/ml/ArgMaxOperation.h"
#include "host/ml/NormalizeNormalOperation.h"
#include "host/ml/ReferenceImageDataComponent.h"
#include "host/ml/ResampleToInputOperation.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "ConvolutionalCRFAlgorithm";

void logError(std::string const& message) {
    KALVENOR_LOG(Log::Error, kCategory, message);
}

/// A view [slices, height, width, channels] on a float frame, or an empty tensor for any other.
CRF::Tensor<4> viewOf(MemImage* frame) {
    auto* values = dynamic_cast<TypedImage<float>*>(frame);
    if (!values || !values->pointer()) return {};
    return CRF::Tensor<4>({values->slices(), values->height(), values->width(), values->channels()},
                          values->pointer());
}

/// Whether every frame of `set` is a float image of these sizes and channels.
bool framesAre(SharedImageSet const& set, Eigen::Vector3i const& size, int channels) {
    for (int i = 0; i < set.size(); ++i) {
        auto const* frame = dynamic_cast<TypedImage<float> const*>(set.mem(i));
        if (!frame || frame->dimensions() != size || frame->channels() != channels) return false;
    }
    return true;
}

/// A set made with clone option 1 from `source`, holding `source`'s frames (shared, not copied).
std::unique_ptr<SharedImageSet> sharingFrames(SharedImageSet const& source) {
    std::unique_ptr<SharedImageSet> copy = source.clone(SharedImageSet::EmptyCopy);
    std::vector<std::shared_ptr<SharedImage>> frames;
    for (int i = 0; i < source.size(); ++i) frames.push_back(source.getShared(i));
    copy->add(frames);
    return copy;
}

/// The unary frames of a label map: every voxel with label l holds `negative` in all C channels,
/// then `positive` in channel l.
bool labelUnary(SharedImageSet const& labels, ImageDescriptor const& descriptor, float negative,
                float positive, SharedImageSet& result) {
    for (int i = 0; i < labels.size(); ++i) {
        auto const* frame = dynamic_cast<TypedImage<unsigned char> const*>(labels.mem(i));
        if (!frame) return false;
        std::unique_ptr<MemImage> scores = MemImage::create(descriptor);
        CRF::Tensor<4> const view = viewOf(scores.get());
        if (view.count() == 0) return false;
        unsigned char const* label = frame->pointer();
        for (int z = 0; z < view.dim(0); ++z)
            for (int y = 0; y < view.dim(1); ++y)
                for (int x = 0; x < view.dim(2); ++x, ++label) {
                    float* row = view.row(z, y, x);
                    if (!row) return false;
                    std::fill(row, row + view.dim(3), negative);
                    row[*label] = positive;
                }
        result.add(std::shared_ptr<Image>(std::move(scores)));
    }
    return true;
}

/// The two-class unary frames of a single-channel probability s: (1 - s, s).
bool probabilityUnary(SharedImageSet const& scores, ImageDescriptor const& descriptor,
                      SharedImageSet& result) {
    for (int i = 0; i < scores.size(); ++i) {
        auto const* frame = dynamic_cast<TypedImage<float> const*>(scores.mem(i));
        if (!frame) return false;
        std::unique_ptr<MemImage> unary = MemImage::create(descriptor);
        auto* typed = dynamic_cast<TypedImage<float>*>(unary.get());
        if (!typed) return false;
        float* out = typed->pointer();
        float const* in = frame->pointer();
        for (std::uint64_t v = 0; v < frame->elementCount(); ++v) {
            out[2 * v] = 1.0f - in[v];
            out[2 * v + 1] = in[v];
        }
        result.add(std::shared_ptr<Image>(std::move(unary)));
    }
    return true;
}

/// Whether every frame of `set` has the focused frame's pixel type, sizes and channels.
bool framesAlike(SharedImageSet const& set) {
    Image const* focus = set.img(-1);
    for (int i = 0; i < set.size(); ++i) {
        Image const* frame = set.img(i);
        if (!frame || !focus || frame->pixelType() != focus->pixelType() ||
            frame->dimensions() != focus->dimensions() || frame->channels() != focus->channels())
            return false;
    }
    return true;
}

/// What a run holds beside its buffers of one value per voxel: its sets, frames, settings and texts.
constexpr std::uint64_t kRunBytes = 64 * 1024;

/// Whether the buffers that a run with `classes` classes has yet to allocate fit into what the process
/// can have; logs the refusal for the user when not. They scale with the number of classes: the unary
/// scores on the grid of the label scores `scores` (and again on the image's grid when they are
/// resampled onto it), the probabilities of every frame and the coarse buffers of the mean field,
/// then, once the mean field is gone, the label map. `classesText` says where the classes come from.
bool runFits(ConvolutionalCRFAlgorithm const& crf, SharedImageSet const& working, Image const& scores,
             int classes, std::string const& classesText) {
    Image const* focus = working.img(-1);
    std::int64_t const N = working.size();
    bool const resampled = scores.dimensions() != focus->dimensions() || scores.spacing() != focus->spacing();
    MemoryBudget::Need onScores, onImage, meanField, labelMap;
    onScores.add({N, scores.width(), scores.height(), scores.slices(), classes}, sizeof(float));
    onImage.add({N, focus->width(), focus->height(), focus->slices(), classes}, sizeof(float));
    CRF::Resampler const grid(focus->width(), focus->height(), focus->slices(), crf.downsampling.value());
    CRF::Window const window(crf.radius.value(), focus->width(), focus->height(), focus->slices());
    meanField =
        CRF::meanFieldNeed(grid, window, focus->channels(), classes, std::max(omp_get_max_threads(), 1));
    if (crf.outputMode.value() == ConvolutionalCRFAlgorithm::Labelmap)
        labelMap.add({N, focus->width(), focus->height(), focus->slices()}, 1);

    MemoryBudget::Need unary = resampled ? onImage : onScores;
    MemoryBudget::Need extraction = onScores;
    if (resampled) extraction.add(onImage);
    MemoryBudget::Need inference = unary;
    inference.add(onImage).add(meanField);  // unary scores, probabilities, mean field
    MemoryBudget::Need deciding = unary;
    deciding.add(onImage).add(labelMap);
    // And the run's own objects: the sets, frames and settings of the results, the compatibility.
    MemoryBudget::Need need(kRunBytes);
    need.add(MemoryBudget::Need::larger(extraction, MemoryBudget::Need::larger(inference, deciding)));
    return MemoryBudget::fits(need, kCategory, "The convolutional CRF",
                              "its buffers hold one value per voxel and class, and " + classesText +
                                  "; use label scores with fewer classes or a smaller image");
}

/// Gives a numeric parameter its label, its "min" and "max" and, when given, its "step".
template <typename T>
void describe(Parameter<T>& parameter, char const* label, T minimum, T maximum, char const* step = nullptr) {
    parameter.setLabel(label);
    parameter.setRange(minimum, maximum);
    if (step) parameter.setAttribute("step", step);
}

}  // namespace

ConvolutionalCRFAlgorithm::ConvolutionalCRFAlgorithm(SharedImageSet const* image,
                                                     SharedImageSet const* labelScores)
    : m_image(image), m_labelScores(labelScores) {
    describe(radius, "Window Radius", 1, 15);
    radius.setAttribute("suffix", "px");
    describe(downsampling, "Downsampling", 0, 10, "2");
    describe(adaptiveness, "Adaptiveness", 0.0f, 1.0f, "0.01");
    describe(smoothWeight, "Smoothness", 0.0f, 1.0f, "0.01");
    outputMode.setLabel("Output");
    outputMode.setAttribute("values", "Labelmap, Probability");
    outputMode.setParamType(PropertiesDetail::ParamType::Enumeration);
    showAdvancedControls.setLabel("Show Advanced Controls");
    describe(appearanceSigma, "Appearance Sigma", 0.01f, 2.0f, "0.05");
    describe(smoothnessSigma, "Smoothness Sigma", 0.1f, 5.0f, "0.05");
    describe(maxNumIter, "Max Number of Iterations", 0, 100000);
    describe(convergenceThreshold, "Convergence Threshold", 0.0f, 1.0f, "0.001");
    labelCompatibilites.setLabel("Label Compatibilities");
    negativeLabelScore.setLabel("Negative Label Score");
    negativeLabelScore.setAttribute("step", "0.1");
    positiveLabelScore.setLabel("Positive Label Score");
    positiveLabelScore.setAttribute("step", "0.1");

    m_basic = {&radius, &downsampling, &adaptiveness, &smoothWeight, &outputMode, &showAdvancedControls};
    m_advanced = {&appearanceSigma,    &smoothnessSigma, &labelCompatibilites, &negativeLabelScore,
                  &positiveLabelScore, &maxNumIter,      &convergenceThreshold};

    // Volumes get a smaller window: its cost grows with the cube of the radius.
    if (Image const* focus = image ? image->img(-1) : nullptr; focus && focus->slices() > 1)
        radius.setValue(3);
}

ConvolutionalCRFAlgorithm::~ConvolutionalCRFAlgorithm() = default;

bool ConvolutionalCRFAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    if (data.size() != 2) return false;
    std::vector<SharedImageSet*> const sets = data.getImages(0, 0);
    if (sets.size() != 2) return false;
    if (sets[1]->modality() != Data::LABEL && sets[1]->modality() != Data::NoModality) return false;
    Image const* image = sets[0]->img(-1);
    Image const* scores = sets[1]->img(-1);
    if (!image || !scores || image->dimension() != scores->dimension()) return false;
    if (sets[0]->size() != sets[1]->size()) return false;
    if (algorithm) *algorithm = new ConvolutionalCRFAlgorithm(sets[0], sets[1]);
    return true;
}

void ConvolutionalCRFAlgorithm::setInput(SharedImageSet const* image, SharedImageSet const* labelScores) {
    m_image = image;
    m_labelScores = labelScores;
}

void ConvolutionalCRFAlgorithm::configure(Properties const* properties) {
    for (ParameterBase* parameter : m_basic) parameter->configure(properties);
    for (ParameterBase* parameter : m_advanced) parameter->configure(properties);
}

void ConvolutionalCRFAlgorithm::configuration(Properties* properties) const {
    for (ParameterBase const* parameter : m_basic) parameter->configuration(properties);
    if (showAdvancedControls.value())
        for (ParameterBase const* parameter : m_advanced) parameter->configuration(properties);
}

bool ConvolutionalCRFAlgorithm::refuse(std::string const& message) {
    logError(message);
    setStatus(2);
    return false;
}

void ConvolutionalCRFAlgorithm::compute() {
    setStatus(2);
    if (!settingsAreValid()) return;
    try {
        if (!makeWorkingImage()) return;
        std::unique_ptr<SharedImageSet> unary = extractUnary(m_labelScores);
        if (!unary) return;
        m_unary = std::move(unary);
        if (!inputsFitTogether()) return;
        if (int const status = infer(); status != 0) {
            // A cancelled run keeps the frames it finished; a refused one hands out nothing.
            if (status != 1000) m_probabilities.reset();
            setStatus(status);
            return;
        }
        for (int i = 0; i < m_probabilities->size(); ++i) m_probabilities->setMatrix(m_image->matrix(i), i);
        if (outputMode.value() == Labelmap && !makeLabelMap()) return;
        setStatus(0);
    } catch (std::bad_alloc const&) {
        m_probabilities.reset();
        refuse("Memory allocation failed");
    } catch (std::length_error const&) {  // a buffer size beyond what a container can hold
        m_probabilities.reset();
        refuse("Memory allocation failed");
    }
}

bool ConvolutionalCRFAlgorithm::settingsAreValid() {
    if (radius.value() < 1) return refuse("Radius must be >= 1, got: " + std::to_string(radius.value()));
    if (maxNumIter.value() < 0)
        return refuse("Maximum number of iterations must be >= 0, got: " +
                      std::to_string(maxNumIter.value()));
    if (!(appearanceSigma.value() > 0.0f) || !(smoothnessSigma.value() > 0.0f))
        return refuse("Sigma parameters must be > 0");
    return true;
}

bool ConvolutionalCRFAlgorithm::makeWorkingImage() {
    if (!m_image || !m_labelScores) return refuse("The algorithm needs an image and its label scores");
    if (m_image->empty()) return refuse("The image holds no frames");
    if (!framesAlike(*m_image)) return refuse("The frames of the image differ in type or size");
    // The operation reads the original values into new float frames itself; its input only needs to
    // share the image's pixels.
    std::shared_ptr<SharedImageSet> normalized =
        ML::NormalizeNormalOperation(false, 0.0f)
            .process(std::shared_ptr<SharedImageSet>(m_image->clone(SharedImageSet::WorkingCopy)));
    if (!normalized) return refuse("The image cannot be converted into normalised float values");
    m_workingImage = std::move(normalized);
    return true;
}

std::unique_ptr<SharedImageSet> ConvolutionalCRFAlgorithm::extractUnary(SharedImageSet const* labelScores) {
    Image const* reference = m_workingImage ? m_workingImage->img(-1) : nullptr;
    if (!labelScores || !reference) {
        logError("The unary scores need the label scores and the working image");
        return nullptr;
    }
    auto result = std::make_unique<SharedImageSet>();
    if (labelScores->empty()) return result;  // refused by the frame count check of the run
    Image const* focus = labelScores->img(-1);
    if (!framesAlike(*labelScores)) {
        logError("The frames of labelScores differ in type or size");
        return nullptr;
    }
    ImageDescriptor descriptor = reference->descriptor();
    descriptor.spacing = focus->spacing();

    bool const labelPath = labelScores->modality() == Data::LABEL || focus->pixelType() == UnsignedByte;
    if (labelPath) {
        if (focus->channels() > 1) {
            logError("labelScores appears to be a labelmap but has more than one channel");
            return nullptr;
        }
        if (focus->pixelType() != UnsignedByte) {
            logError("labelScores is a label map of pixel type " + std::to_string(focus->pixelType()) +
                     "; label maps must be unsigned 8-bit (" + std::to_string(UnsignedByte) + ")");
            return nullptr;
        }
        int largest = 0;
        for (int i = 0; i < labelScores->size(); ++i) {
            auto const* frame = dynamic_cast<TypedImage<unsigned char> const*>(labelScores->mem(i));
            if (!frame) {
                logError("The label map cannot be read");
                return nullptr;
            }
            unsigned char const* values = frame->pointer();
            for (std::uint64_t v = 0; v < frame->elementCount(); ++v)
                largest = std::max<int>(largest, values[v]);
        }
        descriptor.setDimensions(focus->dimensions(), largest + 1);
        if (!runFits(*this, *m_workingImage, *focus, largest + 1,
                     "the label map's largest value, " + std::to_string(largest) + ", makes " +
                         std::to_string(largest + 1) + " classes"))
            return nullptr;
        if (!labelUnary(*labelScores, descriptor, negativeLabelScore.value(), positiveLabelScore.value(),
                        *result)) {
            logError("The label map cannot be read");
            return nullptr;
        }
    } else {
        if (focus->pixelType() != Float) {
            logError("labelScores of pixel type " + std::to_string(focus->pixelType()) +
                     " are not supported; scores must be 32-bit float (" + std::to_string(Float) + ")");
            return nullptr;
        }
        int const classes = focus->channels() > 1 ? focus->channels() : 2;
        if (!runFits(*this, *m_workingImage, *focus, classes,
                     "the label scores make " + std::to_string(classes) + " classes"))
            return nullptr;
        if (focus->channels() > 1) {
            result = labelScores->clone();
        } else {
            descriptor.setDimensions(focus->dimensions(), 2);
            if (!probabilityUnary(*labelScores, descriptor, *result)) {
                logError("The probabilities cannot be read");
                return nullptr;
            }
        }
    }

    for (int i = 0; i < result->size(); ++i) result->setMatrix(m_workingImage->matrix(i), i);

    // Scores on the image's grid are used as they are; others are resampled onto it. The channel
    // counts differ by nature (classes against image channels), so only the grid is compared.
    Image const* unaryFocus = result->img(-1);
    bool const sameGrid = unaryFocus->compatible(*reference, true, false, true) &&
                          unaryFocus->spacing() == reference->spacing();
    if (!sameGrid) {
        result->components().add(std::make_unique<ML::ReferenceImageDataComponent>(m_workingImage.get()));
        std::shared_ptr<SharedImageSet> resampled =
            ML::ResampleToInputOperation().process(std::shared_ptr<SharedImageSet>(std::move(result)));
        if (!resampled) {
            logError("The label scores cannot be resampled onto the image");
            return nullptr;
        }
        return sharingFrames(*resampled);
    }
    return sharingFrames(*result);
}

bool ConvolutionalCRFAlgorithm::inputsFitTogether() {
    Image const* focus = m_workingImage->img(-1);
    Image const* unaryFocus = m_unary->img(-1);
    if (m_unary->size() != m_workingImage->size())
        return refuse("The label scores hold " + std::to_string(m_unary->size()) + " frames for " +
                      std::to_string(m_workingImage->size()) + " image frames");
    if (!framesAre(*m_workingImage, focus->dimensions(), focus->channels()) ||
        !framesAre(*m_unary, focus->dimensions(), unaryFocus->channels()))
        return refuse("The unary scores do not lie on the image's grid");
    return true;
}

int ConvolutionalCRFAlgorithm::infer() {
    Image const* focus = m_workingImage->img(-1);
    int const W = focus->width(), H = focus->height(), S = focus->slices();
    int const N = m_workingImage->size();
    int const C = m_unary->img(-1)->channels();
    CRF::Resampler const grid(W, H, S, downsampling.value());
    CRF::Window const window(radius.value(), W, H, S);
    m_probabilities = std::make_unique<SharedImageSet>();
    if (CRF::kernelElementCount(grid, window) > CRF::kMaxKernelElements) {
        logError(
            "Configuration would create a kernel of size greater than 4Gb. Please increase downsampling or "
            "reduce "
            "radius.");
        return 2;
    }

    CRF::Settings settings;
    settings.radius = radius.value();
    settings.downsampling = downsampling.value();
    settings.adaptiveness = adaptiveness.value();
    settings.smoothWeight = smoothWeight.value();
    settings.appearanceSigma = appearanceSigma.value();
    settings.smoothnessSigma = smoothnessSigma.value();
    settings.maxNumIter = maxNumIter.value();
    settings.convergenceThreshold = convergenceThreshold.value();
    CRF::MeanField field(grid, window, focus->channels(), C, settings,
                         CRF::parseLabelCompatibilityString(labelCompatibilites.value(), C));
    ImageDescriptor descriptor = focus->descriptor();
    descriptor.setDimensions({W, H, S}, C);
    float const voxels = float(std::uint64_t(W) * std::uint64_t(H) * std::uint64_t(S));

    Progress::Task frames(progress(), N, "Frame processing");
    for (int f = 0; f < N; ++f) {
        frames.setCurrentStep(f);
        CRF::Tensor<4> const image = viewOf(m_workingImage->mem(f));
        CRF::Tensor<4> const unary = viewOf(m_unary->mem(f));
        std::unique_ptr<MemImage> probabilityFrame = MemImage::create(descriptor);
        CRF::Tensor<4> probabilities = viewOf(probabilityFrame.get());
        if (probabilities.count() == 0) throw std::bad_alloc();
        // The kernel and each iteration's messages may take seconds on a large volume: they report
        // their phase's step again as they go, so that a run on the window's thread lets the events
        // through meanwhile and a Cancel clicked there shows at once. A cancellation is acted on at
        // the start of an iteration only.
        field.computeKernel(image, [&frames, f] { frames.setCurrentStep(f); });
        field.initialise(unary, probabilities);
        Progress::Task iterations(progress(), settings.maxNumIter, "Inner Iteration");
        for (int it = 0; it < settings.maxNumIter; ++it) {
            iterations.setCurrentStep(it);
            if (iterations.wasCanceled()) return 1000;
            CRF::MeanField::Step const step =
                field.iterate(unary, probabilities, [&iterations, it] { iterations.setCurrentStep(it); });
            float const change = float(step.changed) * 100.0f / voxels;
            // A step that left every probability as it was, bit for bit, would be repeated
            // unchanged by every later one: the frame is done, whatever the threshold.
            if (settings.convergenceThreshold > change || !step.moved) {
                if (N == 1)
                    KALVENOR_LOG(Log::Debug, kCategory,
                                 "Converged in " + std::to_string(it + 1) + " iterations");
                break;
            }
        }
        iterations.end();
        m_probabilities->add(std::shared_ptr<Image>(std::move(probabilityFrame)));
        field.releaseKernel();
    }
    return 0;
}

bool ConvolutionalCRFAlgorithm::makeLabelMap() {
    std::unique_ptr<SharedImageSet> decided =
        ML::ArgMaxOperation({}, std::nullopt).process(std::move(m_probabilities));
    if (!decided) return refuse("The label map cannot be made from the probabilities");
    std::unique_ptr<SharedImageSet> labelMap = sharingFrames(*decided);
    // Every frame keeps the pose of its image frame (a sequence may move from frame to frame).
    for (int i = 0; i < labelMap->size(); ++i) labelMap->setMatrix(m_image->matrix(i), i);
    m_labelMap = std::move(labelMap);
    return true;
}

OwningDataList ConvolutionalCRFAlgorithm::takeOutput() {
    OwningDataList output;
    output.add(outputMode.value() != Labelmap ? std::move(m_probabilities) : std::move(m_labelMap));
    return output;
}

}  // namespace Kalvenor
