#include "host/ml/ModelConfiguration.h"

#include <yaml-cpp/yaml.h>

#include <cmath>

namespace Kalvenor::ML {

namespace {

/// Deeply nested flow collections or indentation make the YAML reader recurse; configurations
/// are flat, so anything nested deeper than this is refused before parsing.
constexpr int maxNesting = 64;
constexpr std::size_t maxIndentation = 256;

bool nestingWithinLimits(std::string const& text) {
    int depth = 0;
    std::size_t indentation = 0;
    bool lineStart = true;
    for (char c : text) {
        if (c == '\n') {
            lineStart = true;
            indentation = 0;
            continue;
        }
        if (lineStart && (c == ' ' || c == '\t' || c == '-')) {
            if (++indentation > maxIndentation) return false;
            continue;
        }
        lineStart = false;
        if (c == '[' || c == '{') {
            if (++depth > maxNesting) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

bool finiteNumber(YAML::Node const& node, double& value) {
    if (!node.IsScalar()) return false;
    value = node.as<double>();
    return std::isfinite(value);
}

}  // namespace

std::optional<ModelConfiguration> ModelConfiguration::parse(std::string const& text, std::string& error) {
    if (!nestingWithinLimits(text)) {
        error = "nested too deeply";
        return std::nullopt;
    }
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
    } catch (YAML::Exception const& e) {
        error = std::string("not valid YAML: ") + e.what();
    } catch (std::exception const& e) {
        error = e.what();
    }
    return std::nullopt;
}

}  // namespace Kalvenor::ML
