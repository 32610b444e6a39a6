#include "host/ml/ModelConfiguration.h"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include <cmath>
#include <string>

namespace Kalvenor::ML {

namespace {

bool finiteNumber(YAML::Node const& node, double& value) {
    if (!node.IsScalar()) return false;
    value = node.as<double>();
    return std::isfinite(value);
}

}  // namespace

std::optional<ModelConfiguration> ModelConfiguration::parse(std::string const& text, std::string& error) {
    // Deep nesting makes the reader recurse. It counts the depth itself, exactly as the text nests
    // (brackets in quoted scalars or comments and deep indentation that opens no collection do not
    // count), and gives up with DeepRecursion 500 nodes deep: about a quarter of a megabyte of stack
    // in an unoptimised sanitizer build, where threads have 8 MB. Configurations are flat.
    try {
        YAML::Node const root = YAML::Load(text);
        if (!root.IsMap()) {
            error = "not a mapping of keys to values";
            return std::nullopt;
        }
        YAML::Node const engine = root["engine"];
        if (!engine || !engine.IsScalar() || engine.Scalar().empty()) {
            error = "no 'engine' given";
            return std::nullopt;
        }
        ModelConfiguration configuration;
        configuration.engine = engine.Scalar();
        if (configuration.engine != builtinIntensity) return configuration;

        YAML::Node const window = root["window"];
        if (!window || !window.IsSequence() || window.size() != 2 ||
            !finiteNumber(window[0], configuration.low) || !finiteNumber(window[1], configuration.high) ||
            !(configuration.low < configuration.high)) {
            error = "'window' must be two finite numbers [lo, hi] with lo < hi";
            return std::nullopt;
        }
        for (auto [key, target] : {std::pair<char const*, double*>{"smoothing", &configuration.smoothing},
                                   {"resampleTo", &configuration.resampleTo}}) {
            YAML::Node const node = root[key];
            if (!node) continue;
            if (!finiteNumber(node, *target) || *target < 0.0) {
                error = std::string("'") + key + "' must be a finite number of at least 0";
                return std::nullopt;
            }
        }
        return configuration;
    } catch (YAML::DeepRecursion const& e) {
        error = "nested too deeply (more than " + std::to_string(e.depth() - 1) + " levels)";
    } catch (YAML::Exception const& e) {
        error = std::string("not valid YAML: ") + e.what();
    } catch (std::exception const& e) {
        error = e.what();
    }
    return std::nullopt;
}

}  // namespace Kalvenor::ML
