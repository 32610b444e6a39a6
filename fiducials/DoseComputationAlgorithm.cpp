#include "fiducials/DoseComputationAlgorithm.h"

#include <QDir>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "fiducials/AlgorithmUtils.h"
#include "host/core/log/Log.h"
#include "host/core/threading/ParallelTeam.h"
#include "host/core/util/WorkBound.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/gl/context/Context.h"
#include "host/gl/filter/GlConvolutionFilter.h"
#include "host/gl/image/GlImage.h"
#include "host/imageproc/ApplyMaskAlgorithm.h"
#include "host/imageproc/BasicImageProcessing.h"
#include "host/imageproc/ImageResamplingAlgorithm.h"
#include "host/io/MetaImage.h"

namespace Kalvenor {

namespace {

constexpr int kVolume = 2;
constexpr int kCT = 2;
constexpr int kDoseModality = 6;
constexpr char kKernelsKey[] = "kernelsDirectory";
constexpr int kNearest = 9728;
constexpr int kClampToBorder = 33069;

void logError(std::string const& text) {
    KALVENOR_LOG(Log::Error, "", text);
}

/// The source volume of a list, when there is exactly one and it holds unsigned 16-bit values.
SharedImageSet* sourceVolume(DataList const& data) {
    std::vector<SharedImageSet*> const sources = data.getImages(kVolume, kDoseModality);
    if (sources.size() != 1 || sources[0]->empty() || sources[0]->img(-1)->pixelType() != UnsignedShort)
        return nullptr;
    return sources[0];
}

/// Convolves `input` into `output` with the kernel file at `path`, reading the input as zero beyond
/// its border; false after logging why not.
bool convolveWithKernel(std::string const& path, GlImage const& input, GlImage& output) {
    GlConvolutionFilter filter(nullptr);
    bool read = false;
    std::shared_ptr<SharedImage> const kernel =
        MetaImage::loadSharedImage(path, nullptr, false, false, false, &read);
    MemImage const* weights = kernel && read ? kernel->mem() : nullptr;
    if (!weights) {
        logError("Could not read kernel file " + path);
        return false;
    }
    filter.setKernel(*weights);
    filter.sampler().setFiltering(kNearest, kNearest);
    filter.sampler().setWrap(kClampToBorder);
    filter.sampler().setBorderColor(Eigen::Vector4f::Zero());
    if (!filter.good()) {
        logError("Invalid filter " + path + "; make sure it's a one-channel image with odd dimensions");
        return false;
    }
    if (!filter.compute(input, output)) {
        logError("Error during convolution with kernel " + path);
        return false;
    }
    return true;
}

/// accumulator += dose scale x the unsigned 16-bit values of `masked`, element by element.
bool accumulate(MemImage const* masked, double doseScale, TypedImage<float>& accumulator) {
    auto const* values = dynamic_cast<TypedImage<unsigned short> const*>(masked);
    if (!values || values->elementCount() != accumulator.elementCount()) {
        logError("The masked convolution result cannot be read");
        return false;
    }
    unsigned short const* in = values->pointer();
    float* sum = accumulator.pointer();
    auto const count = std::int64_t(accumulator.elementCount());
#pragma omp parallel for schedule(static) num_threads(Threading::ParallelTeam::size(count))
    for (std::int64_t k = 0; k < count; ++k) sum[k] = float(double(in[k]) * doseScale + double(sum[k]));
    return true;
}

/// Whether the run's convolutions of a source of `source` values, all kernels together, stay within
/// the bound, read from the kernels' headers; refuses the run, naming every kernel and its size, when
/// not. A header that cannot be read is left to the convolution, which says so.
bool workFits(std::vector<std::string> const& kernels, ImageDescriptor const& source) {
    std::uint64_t const values = source.elementCount();
    std::uint64_t work = 0;
    std::string sizes;
    for (std::string const& path : kernels) {
        MetaImageHeader header;
        bool read = false;
        MetaImage::loadSharedImage(path, &header, false, false, true, &read);
        if (!read) continue;
        std::uint64_t weights = 1;
        for (int axis = 0; axis < std::min(header.nDims, 3); ++axis)
            weights *= std::uint64_t(header.dimSize[std::size_t(axis)]);
        std::uint64_t kernelWork = 0;
        if (__builtin_mul_overflow(values, weights, &kernelWork) ||
            __builtin_add_overflow(work, kernelWork, &work))
            work = std::numeric_limits<std::uint64_t>::max();
        sizes += (sizes.empty() ? "" : ", ") + path + " " + std::to_string(header.dimSize[0]) + " x " +
                 std::to_string(header.dimSize[1]) + " x " +
                 std::to_string(header.nDims >= 3 ? header.dimSize[2] : 1);
    }
    return WorkBound::fits(work, DoseComputationAlgorithm::kMaxConvolutionWork, "",
                           "The kernels would take " + std::to_string(work) +
                               " multiplications in all over the source's " + std::to_string(values) +
                               " values, one per value and kernel weight (" + sizes + " weights); at most " +
                               std::to_string(DoseComputationAlgorithm::kMaxConvolutionWork) +
                               " are accepted: use smaller kernels or a smaller source");
}

DataList inputList(SharedImageSet* ct, SharedImageSet* source) {
    DataList inputs;
    for (SharedImageSet* set : {ct, source})
        if (set) inputs.add(set);
    return inputs;
}

}  // namespace

DoseComputationAlgorithm::DoseComputationAlgorithm(SharedImageSet* ct, SharedImageSet* source)
    : Algorithm(inputList(ct, source)),
      m_ct(ct),
      m_source(source),
      m_convolutions{{"air", -1000, -800},
                     {"lung", -800, -300},
                     {"fat", -300, 0},
                     {"tissue", 0, 100},
                     {"bone", 100, 6000}} {
    configureDefaults();
}

DoseComputationAlgorithm::~DoseComputationAlgorithm() = default;

bool DoseComputationAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    std::vector<SharedImageSet*> const cts = data.getImages(kVolume, kCT);
    SharedImageSet* source = sourceVolume(data);
    if (cts.size() != 1 || !source) return false;
    if (algorithm) *algorithm = new DoseComputationAlgorithm(cts[0], source);
    return true;
}

void DoseComputationAlgorithm::configure(Properties const* properties) {
    if (properties) properties->param(kKernelsKey, m_kernelsDirectory);
}

void DoseComputationAlgorithm::configuration(Properties* properties) const {
    if (properties) properties->setParam(kKernelsKey, m_kernelsDirectory);
}

std::vector<std::string> DoseComputationAlgorithm::kernelPaths() const {
    // An empty setting names no directory (QDir would list the working directory).
    QStringList const entries = m_kernelsDirectory.empty()
                                    ? QStringList()
                                    : QDir(QString::fromStdString(m_kernelsDirectory)).entryList();
    std::vector<std::string> paths;
    for (Convolution const& tissue : m_convolutions) {
        QString const prefix = QString::fromStdString(tissue.name);
        auto const found = std::find_if(entries.begin(), entries.end(), [&](QString const& entry) {
            return entry.startsWith(prefix, Qt::CaseInsensitive) && entry.endsWith(".mhd", Qt::CaseSensitive);
        });
        if (found == entries.end()) {
            logError("Could not find kernel file for " + tissue.name);
            return {};
        }
        paths.push_back(m_kernelsDirectory + "/" + found->toStdString());
    }
    return paths;
}

void DoseComputationAlgorithm::compute() {
    setStatus(1);
    if (!m_ct || !m_source || m_ct->empty() || m_source->empty() ||
        m_source->img(-1)->pixelType() != UnsignedShort) {
        logError("The dose computation needs a CT volume and a source volume of unsigned 16-bit values");
        return;
    }
    std::vector<std::string> const kernels = kernelPaths();
    if (kernels.empty()) return;
    if (!workFits(kernels, m_source->get(-1)->descriptor())) {
        setStatus(2);
        return;
    }
    // Everything a run creates is its own and released on the way out, also when a host call
    // throws (memory running out): the exception passes to the caller with the status still 1.
    if (accumulateDose(kernels)) setStatus(0);
}

bool DoseComputationAlgorithm::accumulateDose(std::vector<std::string> const& kernels) {
    GL::Context* context = GL::Context::global();
    if (!context || !context->makeCurrent()) {
        logError("The dose computation needs the OpenGL context");
        return false;
    }
    SharedImage* source = m_source->get(-1);
    ImageDescriptor const sourceDescriptor = source->descriptor();
    std::shared_ptr<GlImage> const sourceTexture = std::dynamic_pointer_cast<GlImage>(source->gl());
    if (!sourceTexture) {
        logError("The source volume has no GPU copy");
        return false;
    }
    auto accumulator = TypedImage<float>::zeros(sourceDescriptor.dimensions(), sourceDescriptor.channels);
    accumulator->setSpacing(sourceDescriptor.spacing, sourceDescriptor.isMetric);

    for (std::size_t k = 0; k < m_convolutions.size(); ++k) {
        Convolution const& tissue = m_convolutions[k];
        // Neighbouring classes share a bound and the range threshold holds both of its ends: each
        // class but the last stops just below its upper bound, so that a voxel on a shared bound
        // (water at 0 HU) gets the dose of the class above it only, never of both.
        bool const last = k + 1 == m_convolutions.size();
        double const upper =
            last ? tissue.upperBound
                 : std::nextafter(tissue.upperBound, -std::numeric_limits<double>::infinity());
        // The class region on the CT's grid, then on the source's grid.
        std::optional<OwningDataList> thresholded = AlgorithmUtils::execute<BasicImageProcessing>(
            DataList({m_ct}), Properties{{"createNew", true},
                                         {"mode", int(BasicImageProcessing::RangeThreshold)},
                                         {"insideInterval", true},
                                         {"lowerThreshold", tissue.lowerBound},
                                         {"upperThreshold", upper}});
        std::unique_ptr<SharedImageSet> const region =
            thresholded && thresholded->size() == 1 ? thresholded->extractFirstImage(0, 0) : nullptr;
        if (!region) {
            logError("Error during execution of thresholding algorithm");
            return false;
        }
        if (!AlgorithmUtils::execute<ImageResamplingAlgorithm>(
                DataList({region.get(), m_source}),
                Properties{{"Create New Image", false}, {"Interpolation Mode", 1}, {"Reduction Mode", 1}})) {
            logError("Error during execution of resampling algorithm");
            return false;
        }

        // The class's convolution of the whole source, kept inside the class region only.
        auto targetTexture = std::make_shared<GlImage>(sourceDescriptor, 0, nullptr);
        SharedImageSet target{std::shared_ptr<Image>(targetTexture)};
        target.setMatrix(m_source->matrix());
        target.setModality(kDoseModality);
        if (!convolveWithKernel(kernels[k], *sourceTexture, *targetTexture)) return false;
        target.get(-1)->setDirtyGl();
        if (!AlgorithmUtils::execute<ApplyMaskAlgorithm>(
                DataList({&target, region.get()}),
                Properties{{"Crop automatically", false}, {"Create new image", false}})) {
            logError("Error during execution of mask algorithm");
            return false;
        }
        if (!accumulate(target.mem(-1), m_doseScale, *accumulator)) return false;
    }

    auto output = std::make_unique<SharedImageSet>(std::shared_ptr<Image>(std::move(accumulator)));
    output->setModality(kDoseModality);
    output->setMatrix(m_source->matrix());
    m_output = std::move(output);
    return true;
}

OwningDataList DoseComputationAlgorithm::takeOutput() {
    OwningDataList list;
    list.add(std::move(m_output));
    return list;
}

}  // namespace Kalvenor
