#include "host/ml/MachineLearningModel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "host/core/log/Log.h"
#include "host/core/settings/Settings.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/model/DataList.h"
#include "host/imageproc/ImageProcessing.h"
#include "host/imageproc/ImageResamplingAlgorithm.h"
#include "host/ml/ModelConfiguration.h"

namespace Kalvenor::ML {

namespace {

constexpr char const* kCategory = "ML.MachineLearningModel";

/// Separable Gaussian blur of a single-channel float frame, sigma in millimetres; taps beyond the
/// border are left out and the weights of the rest renormalised, so edges keep their level.
void smooth(TypedImage<float>& image, double sigma) {
    Eigen::Vector3i const size = image.dimensions();
    std::vector<float> line;
    for (int axis = 0; axis < 3; ++axis) {
        int const n = size[axis];
        double const sigmaPixels = sigma / image.spacing()[axis];
        // Three sigmas of taps, but no more than the line holds; held there before it becomes an
        // int, since a wide sigma in pixels does not fit one.
        int const radius = int(std::min(std::ceil(3.0 * sigmaPixels), double(n - 1)));
        if (n < 2 || radius < 1) continue;
        std::vector<double> weights(std::size_t(radius) + 1);
        for (int k = 0; k <= radius; ++k)
            weights[std::size_t(k)] = std::exp(-0.5 * k * k / (sigmaPixels * sigmaPixels));
        std::size_t const stride = axis == 0   ? 1
                                   : axis == 1 ? std::size_t(size.x())
                                               : std::size_t(size.x()) * std::size_t(size.y());
        Eigen::Vector3i lines = size;
        lines[axis] = 1;
        line.resize(std::size_t(n));
        for (int c = 0; c < lines.z(); ++c)
            for (int b = 0; b < lines.y(); ++b)
                for (int a = 0; a < lines.x(); ++a) {
                    float* start =
                        image.pointer() +
                        (std::size_t(c) * std::size_t(size.y()) + std::size_t(b)) * std::size_t(size.x()) +
                        std::size_t(a);
                    for (int i = 0; i < n; ++i) line[std::size_t(i)] = start[std::size_t(i) * stride];
                    for (int i = 0; i < n; ++i) {
                        double sum = 0.0, total = 0.0;
                        for (int k = std::max(-radius, -i); k <= std::min(radius, n - 1 - i); ++k) {
                            double const w = weights[std::size_t(std::abs(k))];
                            sum += w * line[std::size_t(i + k)];
                            total += w;
                        }
                        start[std::size_t(i) * stride] = float(sum / total);
                    }
                }
    }
}

/// The configuration text of `path` (relative paths start at the model root), or an error.
bool readConfiguration(std::string const& path, std::string& resolved, std::string& text,
                       std::string& error) {
    namespace fs = std::filesystem;
    fs::path file(path);
    if (file.is_relative()) file = fs::path(modelRoot()) / file;
    resolved = file.string();
    std::error_code code;
    if (!fs::is_regular_file(file, code)) {
        error = "not an existing regular file";
        return false;
    }
    auto const size = fs::file_size(file, code);
    if (code || size > maxConfigurationBytes) {
        error = code ? "its size cannot be read" : "larger than 1 MiB";
        return false;
    }
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream content;
    content << stream.rdbuf();
    if (!stream) {
        error = "not readable";
        return false;
    }
    text = content.str();
    return true;
}

}  // namespace

std::string modelRoot() {
    if (char const* root = std::getenv("KALVENOR_MODEL_ROOT"); root && *root) return root;
    QString const setting = Settings::value("ml/modelRoot").toString();
    if (!setting.isEmpty()) return setting.toStdString();
    std::error_code error;
    auto const executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return ((error ? std::filesystem::path(".") : executable.parent_path()) / "models").string();
}

MachineLearningModel::MachineLearningModel(SharedImageSet* image) : m_image(image) {
    DataList input;
    if (image) input.add(image);
    setInput(std::move(input));
}

MachineLearningModel::~MachineLearningModel() = default;

bool MachineLearningModel::createCompatible(DataList const& data, Algorithm** algorithm) {
    std::vector<SharedImageSet*> const sets = data.getImages(0, 0);
    if (data.size() != 1 || sets.size() != 1 || sets[0]->empty()) return false;
    if (algorithm) *algorithm = new MachineLearningModel(sets[0]);
    return true;
}

void MachineLearningModel::fail(int status, std::string const& message) {
    KALVENOR_LOG(Log::Error, kCategory, message);
    setStatus(status);
}

void MachineLearningModel::compute() {
    m_output.reset();
    std::string resolved, text, error;
    if (!readConfiguration(configPath.value(), resolved, text, error))
        return fail(3, "Cannot read the model configuration file '" + resolved + "': " + error);
    std::optional<ModelConfiguration> configuration = ModelConfiguration::parse(text, error);
    if (!configuration) return fail(3, "Malformed model configuration file '" + resolved + "': " + error);
    if (configuration->engine != ModelConfiguration::builtinIntensity)
        return fail(3, "Model kind '" + configuration->engine + "' of the configuration file '" + resolved +
                           "' is not available in this build (only '" + ModelConfiguration::builtinIntensity +
                           "')");

    SharedImage* frame = m_image ? m_image->get(-1) : nullptr;
    MemImage const* input = frame ? frame->mem() : nullptr;
    if (!input || input->channels() != 1)
        return fail(2, "The model needs an image frame with one channel in memory");

    // The model runs on a frame of its own: the input's original values, on the requested grid.
    auto working = std::make_unique<SharedImageSet>(
        std::shared_ptr<Image>(ImageProcessing::createFloat(*input, ImageProcessing::OriginalValues)));
    working->setMatrix(frame->matrix());
    if (configuration->resampleTo > 0.0) {
        ImageResamplingAlgorithm resampling(working.get(), nullptr);
        resampling.createNewImage.setValue(false);
        resampling.setTargetSpacing(configuration->resampleTo);
        resampling.compute();
        if (resampling.status() != 0) return fail(1, "Resampling to the model's spacing failed");
    }
    auto* values = dynamic_cast<TypedImage<float>*>(working->mem(-1));
    if (!values) return fail(1, "Not enough memory for the model input");
    if (configuration->smoothing > 0.0) smooth(*values, configuration->smoothing);
    double const low = configuration->low, range = configuration->high - configuration->low;
    float* p = values->pointer();
    for (std::uint64_t i = 0; i < values->elementCount(); ++i) {
        double const v = (double(p[i]) - low) / range;
        p[i] = std::isnan(v) ? 0.0f : float(std::clamp(v, 0.0, 1.0));
    }
    if (configuration->resampleTo > 0.0) {
        SharedImageSet reference(m_image->getShared(-1));
        ImageResamplingAlgorithm back(working.get(), &reference);
        back.createNewImage.setValue(false);
        back.compute();
        if (back.status() != 0) return fail(1, "Resampling the prediction onto the input grid failed");
    }
    working->setName("Prediction");
    m_output = std::move(working);
    setStatus(0);
}

OwningDataList MachineLearningModel::takeOutput() {
    OwningDataList output;
    if (m_output) output.add(std::move(m_output));
    return output;
}

}  // namespace Kalvenor::ML
