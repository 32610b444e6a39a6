// Feeds arbitrary text to the reader of the CRF's label-compatibility setting. The matrix keeps its
// size and stays symmetric, and (for texts short enough for the standard library's recursive
// matcher) holds exactly what the regular expression "([0-9]+)\s*,\s*([0-9]+)\s*,\s*([0-9\-\.]+)"
// with std::stoi and std::stof gives.
#include <cstdint>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "clustering/ConvolutionalCRFDetail.h"
#include "host/fuzz/FuzzSupport.h"

using namespace Kalvenor;
using Fuzz::check;

namespace {

/// What the text means by the regular expression; triples that do not convert are skipped.
std::vector<float> byRegularExpression(std::string const& text, int classes) {
    std::vector<float> mu(std::size_t(classes * classes));
    for (int i = 0; i < classes; ++i)
        for (int j = 0; j < classes; ++j) mu[std::size_t(i * classes + j)] = i == j ? 0.0f : 1.0f;
    static std::regex const pattern("([0-9]+)\\s*,\\s*([0-9]+)\\s*,\\s*([0-9\\-\\.]+)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator();
         ++it) {
        int i = 0, j = 0;
        float value = 0.0f;
        try {
            i = std::stoi((*it)[1]);
            j = std::stoi((*it)[2]);
            value = std::stof((*it)[3]);
        } catch (std::exception const&) {
            continue;
        }
        if (i < 0 || i >= classes || j < 0 || j >= classes) continue;
        mu[std::size_t(i * classes + j)] = mu[std::size_t(j * classes + i)] = value;
    }
    return mu;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    Fuzz::quietLog();
    if (size < 1) return 0;
    int const classes = 1 + data[0] % 12;
    std::string const text(reinterpret_cast<char const*>(data + 1), size - 1);
    CRF::Tensor<2> const mu = CRF::parseLabelCompatibilityString(text, classes);
    check(mu.dims()[0] == classes && mu.dims()[1] == classes);
    std::vector<float> const values(mu.data(), mu.data() + mu.count());
    for (int i = 0; i < classes; ++i)
        for (int j = 0; j < classes; ++j)
            check(std::memcmp(&values[std::size_t(i * classes + j)], &values[std::size_t(j * classes + i)],
                              sizeof(float)) == 0);
    if (text.size() <= 200) {
        std::vector<float> const expected = byRegularExpression(text, classes);
        check(std::memcmp(values.data(), expected.data(), values.size() * sizeof(float)) == 0);
    }
    return 0;
}
