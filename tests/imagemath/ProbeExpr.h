#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imagemath/ImageMath.h"

namespace Kalvenor::ImageMath::testing {

/// A leaf for tests of nodes that address their operand: its processor value is a chosen value
/// per channel, and it records the index and position at which it was last read. Its descriptor,
/// image count, strategy and GLSL text are chosen by the test; copies share the record.
class ProbeExpr : public ExprBaseTpl<ProbeExpr>, public ExprInterface, public internal::GlExprInterface {
public:
    struct Record {
        std::vector<std::int64_t> indices;
        std::vector<Eigen::Vector4i> positions;
        int descriptorReads = 0;
    };

    explicit ProbeExpr(ImageDescriptor const& descriptor, std::vector<double> channelValues = {},
                       DeviceStrategy strategy = DeviceStrategyGpuWhenResident, int images = 1)
        : descriptor(descriptor),
          channelValues(std::move(channelValues)),
          strategy(strategy),
          images(images),
          record(std::make_shared<Record>()) {}
    ProbeExpr(ProbeExpr const&) = default;
    ProbeExpr& operator=(ProbeExpr const&) = delete;

    ImageDescriptor imgDesc() const override {
        ++record->descriptorReads;
        return descriptor;
    }
    int numImgs() const override { return images; }
    DeviceStrategy deviceStrategy() const override { return strategy; }

    std::string evalString(bool) const override { return "probe"; }
    void tagAndAssignNames(internal::TagMap&, internal::TagCounters&, std::string const&) const override {}
    void getUniformDefinitionList(std::string&, std::vector<int> const&, std::string const&) const override {}
    void getVariableDefinitionList(std::string&, std::vector<int> const&, std::string const&) const override {
    }
    bool setArguments(GL::Program&, std::vector<int> const&, std::string const&) const override {
        return false;
    }
    std::vector<internal::GlExprInterface*> children() override { return {}; }
    std::vector<internal::GlExprInterface const*> children() const override { return {}; }

    ImageDescriptor descriptor;
    std::vector<double> channelValues;
    DeviceStrategy strategy;
    int images;
    std::shared_ptr<Record> record;
};

}  // namespace Kalvenor::ImageMath::testing

namespace Kalvenor::ImageMath::internal {

template <>
struct ElementType<testing::ProbeExpr> {
    using type = double;
};

/// The value of the channel asked for (0 beyond the chosen values); the read is recorded.
template <bool MapsValues>
struct Evaluator<testing::ProbeExpr, MapsValues> {
    static constexpr bool readsPosition = true;
    using Value = double;

    explicit Evaluator(testing::ProbeExpr const& probe) : probe(probe) {}

    [[gnu::always_inline]] double value(std::int64_t i, Eigen::Vector4i const& p) const {
        probe.record->indices.push_back(i);
        probe.record->positions.push_back(p);
        auto const c = static_cast<std::size_t>(p[3]);
        return c < probe.channelValues.size() ? probe.channelValues[c] : 0.0;
    }

    testing::ProbeExpr const& probe;
};

}  // namespace Kalvenor::ImageMath::internal
