#pragma once

#include <optional>
#include <string>

namespace Kalvenor::ML {

/// A model configuration file as the stand-in reads it (YAML):
///
///     engine: builtin-intensity   # the only kind this build computes itself
///     window: [lo, hi]            # intensities (original units) mapped linearly onto 0..1
///     smoothing: 1.5              # optional: Gaussian sigma in millimetres applied first
///     resampleTo: 2.0             # optional: compute on this isotropic spacing (millimetres)
///
/// Unknown keys are ignored, so that configurations of other engines read the same way.
struct ModelConfiguration {
    std::string engine;
    double low = 0.0;
    double high = 1.0;
    double smoothing = 0.0;   ///< 0: none
    double resampleTo = 0.0;  ///< 0: the input grid

    /// The kind computed by this build.
    static constexpr char const* builtinIntensity = "builtin-intensity";

    /// Reads a configuration text. Without result, `error` says what is wrong: not YAML, not a
    /// mapping, no text `engine`, or (for the built-in kind) a missing or reversed window, a
    /// negative or non-finite smoothing or spacing. Other engines are read without further checks.
    static std::optional<ModelConfiguration> parse(std::string const& text, std::string& error);
};

/// The largest configuration file read (1 MiB); larger files are refused unread.
constexpr std::size_t maxConfigurationBytes = 1u << 20;

/// Where relative configuration paths start: `KALVENOR_MODEL_ROOT` when set, else the setting
/// "ml/modelRoot", else the folder `models` beside the executable.
std::string modelRoot();

}  // namespace Kalvenor::ML
