// Feeds arbitrary bytes to the model configuration reader of the machine-learning stand-in. Whatever
// it accepts names an engine, and a built-in configuration has a finite, increasing window and
// finite, non-negative smoothing and spacing; whatever it refuses says why.
#include <cmath>
#include <cstdint>
#include <string>

#include "host/fuzz/FuzzSupport.h"
#include "host/ml/ModelConfiguration.h"

using namespace Kalvenor;
using Fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    Fuzz::quietLog();
    if (size > ML::maxConfigurationBytes) return 0;
    std::string const text(reinterpret_cast<char const*>(data), size);
    std::string error;
    auto const configuration = ML::ModelConfiguration::parse(text, error);
    if (!configuration) {
        check(!error.empty());
        return 0;
    }
    check(!configuration->engine.empty());
    if (configuration->engine == ML::ModelConfiguration::builtinIntensity) {
        check(std::isfinite(configuration->low) && std::isfinite(configuration->high));
        check(configuration->low < configuration->high);
        check(std::isfinite(configuration->smoothing) && configuration->smoothing >= 0.0);
        check(std::isfinite(configuration->resampleTo) && configuration->resampleTo >= 0.0);
    }
    return 0;
}
