#include "host/ml/MachineLearningModel.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include "host/core/log/Log.h"
#include "host/core/settings/Settings.h"
#include "host/data/algorithm/AlgorithmRunRecorder.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/model/DataList.h"
#include "host/imageproc/FrameSupport.h"
#include "host/imageproc/ImageProcessing.h"
#include "host/imageproc/ImageResamplingAlgorithm.h"
#include "host/imageproc/Resampling.h"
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

/// Whether `file` (lexically normal) lies inside `root`, also after following links.
bool insideRoot(std::filesystem::path const& root, std::filesystem::path const& file) {
    namespace fs = std::filesystem;
    auto contains = [](fs::path const& base, fs::path const& path) {
        fs::path const relative = path.lexically_relative(base);
        return !relative.empty() && *relative.begin() != "..";
    };
    fs::path const normalRoot = root.lexically_normal();
    if (!contains(normalRoot, file)) return false;
    std::error_code error;
    fs::path const realRoot = fs::weakly_canonical(normalRoot, error);
    if (error) return false;
    fs::path const realFile = fs::weakly_canonical(file, error);
    return !error && contains(realRoot, realFile);
}

/// The configuration text of `path` (relative paths start at the model root), or an error with
/// the status it gives: 2 for a relative path leading out of the root, 3 otherwise.
bool readConfiguration(std::string const& path, std::string& resolved, std::string& text, std::string& error,
                       int& status) {
    namespace fs = std::filesystem;
    fs::path file(path);
    status = 3;
    if (file.is_relative() && !path.empty()) {
        fs::path const root(modelRoot());
        file = (root / file).lexically_normal();
        if (!insideRoot(root, file)) {
            resolved = path;
            error = "the path leads out of the model root '" + root.string() + "'";
            status = 2;
            return false;
        }
    }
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
    errno = 0;
    std::ifstream stream(file, std::ios::binary);
    if (!stream.is_open()) {
        // The system's reason ("Too many open files" under a low limit), which the failed open
        // leaves in errno.
        int const reason = errno;
        error = reason != 0 ? "it cannot be opened: " + std::generic_category().message(reason)
                            : "it cannot be opened";
        return false;
    }
    std::ostringstream content;
    content << stream.rdbuf();
    if (!stream) {
        error = "not readable";
        return false;
    }
    text = content.str();
    return true;
}

/// The model's working grid may hold at most this many times the voxels of the input frame: every
/// axis refined four-fold, or a thick-slice volume made isotropic at a fraction of its in-plane
/// spacing. A configuration asking for more is refused before anything is allocated.
constexpr double kMaxWorkingGrowth = 64.0;

/// Why the frame cannot be worked on at the isotropic spacing `spacing`; empty when it can.
std::string workingGridProblem(SharedImage const& frame, double spacing) {
    std::string problem;
    std::optional<ItkOperations::Grid> const grid =
        Resampling::gridWithSpacing(frame, Eigen::Vector3d::Constant(spacing), &problem);
    if (!grid) return problem;
    double const voxels = grid->size.cast<double>().prod();
    double const inputVoxels = frame.descriptor().dimensions().cast<double>().prod();
    if (voxels > kMaxWorkingGrowth * inputVoxels)
        return "the working grid would hold " + std::to_string(std::uint64_t(voxels)) +
               " voxels, more than " + std::to_string(int(kMaxWorkingGrowth)) + " times the input's " +
               std::to_string(std::uint64_t(inputVoxels));
    return {};
}

std::unique_ptr<SharedImageSet> failed(int& status, int value, std::string const& message) {
    KALVENOR_LOG(Log::Error, kCategory, message);
    status = value;
    return nullptr;
}

/// The status of a run that a resampling it ran did not finish: refused (2) when the resampling
/// refused (its settings, or too little memory for its grid), failed (1) otherwise.
int statusAfter(ImageResamplingAlgorithm const& resampling) {
    return resampling.status() == 2 ? 2 : 1;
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

MachineLearningModel::MachineLearningModel(SharedImageSet* image)
    : Algorithm(FrameSupport::listOf({image})), m_image(image) {}

MachineLearningModel::~MachineLearningModel() = default;

bool MachineLearningModel::createCompatible(DataList const& data, Algorithm** algorithm) {
    return FrameSupport::createOnSingleSet<MachineLearningModel>(data, algorithm);
}

void MachineLearningModel::compute() {
    AlgorithmRunRecorder::report("MachineLearningModel", *this);
    m_output.reset();
    std::shared_ptr<SharedImage> const frame = m_image ? m_image->getShared(-1) : nullptr;
    int status = 2;
    m_output = frame ? predict("configPath", configPath.value(), frame, status)
                     : failed(status, 2, "The model needs an image frame with one channel in memory");
    setStatus(m_output ? 0 : status);
}

std::unique_ptr<SharedImageSet> MachineLearningModel::predict(std::string const& key, std::string const& path,
                                                              std::shared_ptr<SharedImage> const& frame,
                                                              int& status) {
    std::string resolved, text, error;
    int readStatus = 3;
    if (!readConfiguration(path, resolved, text, error, readStatus)) {
        if (readStatus == 2)
            return failed(status, 2, "The setting '" + key + "' ('" + resolved + "') is refused: " + error);
        return failed(status, 3, "Cannot read the model configuration file '" + resolved + "': " + error);
    }
    std::optional<ModelConfiguration> configuration = ModelConfiguration::parse(text, error);
    if (!configuration)
        return failed(status, 3, "Malformed model configuration file '" + resolved + "': " + error);
    if (configuration->engine != ModelConfiguration::builtinIntensity)
        return failed(status, 3,
                      "Model kind '" + configuration->engine + "' of the configuration file '" + resolved +
                          "' is not available in this build (only '" + ModelConfiguration::builtinIntensity +
                          "')");

    MemImage const* input = frame->mem();
    if (!input || input->channels() != 1)
        return failed(status, 2, "The model needs an image frame with one channel in memory");
    if (configuration->resampleTo > 0.0)
        if (std::string problem = workingGridProblem(*frame, configuration->resampleTo); !problem.empty())
            return failed(status, 3,
                          "The model configuration file '" + resolved + "' asks for 'resampleTo' " +
                              std::to_string(configuration->resampleTo) +
                              ", which this image cannot take: " + problem);

    // The model runs on a frame of its own: the input's original values, on the requested grid.
    auto working = std::make_unique<SharedImageSet>(
        std::shared_ptr<Image>(ImageProcessing::createFloat(*input, ImageProcessing::OriginalValues)));
    working->setMatrix(frame->matrix());
    if (configuration->resampleTo > 0.0) {
        ImageResamplingAlgorithm resampling(working.get(), nullptr);
        resampling.createNewImage.setValue(false);
        if (!resampling.setTargetSpacing(configuration->resampleTo))
            return failed(status, 3, "Resampling to the model's spacing was refused");
        resampling.compute();
        if (resampling.status() != 0)
            return failed(status, statusAfter(resampling), "Resampling to the model's spacing failed");
    }
    auto* values = dynamic_cast<TypedImage<float>*>(working->mem(-1));
    if (!values) return failed(status, 1, "Not enough memory for the model input");
    if (configuration->smoothing > 0.0) smooth(*values, configuration->smoothing);
    double const low = configuration->low, range = configuration->high - configuration->low;
    float* p = values->pointer();
    for (std::uint64_t i = 0; i < values->elementCount(); ++i) {
        double const v = (double(p[i]) - low) / range;
        p[i] = std::isnan(v) ? 0.0f : float(std::clamp(v, 0.0, 1.0));
    }
    if (configuration->resampleTo > 0.0) {
        SharedImageSet const reference(frame);
        ImageResamplingAlgorithm back(working.get(), &reference);
        back.createNewImage.setValue(false);
        back.compute();
        if (back.status() != 0)
            return failed(status, statusAfter(back), "Resampling the prediction onto the input grid failed");
    }
    working->setName("Prediction");
    return working;
}

OwningDataList MachineLearningModel::takeOutput() {
    OwningDataList output;
    if (m_output) output.add(std::move(m_output));
    return output;
}

}  // namespace Kalvenor::ML
