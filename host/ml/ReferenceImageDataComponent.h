#pragma once

#include <string>

#include "host/data/component/DataComponent.h"

namespace Kalvenor {

class SharedImageSet;

namespace ML {

/// Names the image set onto whose grid the set holding this component is to be resampled
/// (`ResampleToInputOperation`). The reference is not owned; whoever adds the component keeps the
/// reference alive while the component is in use. Not saved: its configuration is empty, and two
/// such components are never equal.
class ReferenceImageDataComponent : public DataComponent<ReferenceImageDataComponent> {
public:
    explicit ReferenceImageDataComponent(SharedImageSet const* reference = nullptr);
    ~ReferenceImageDataComponent() override;

    std::string id() const override { return "ReferenceImageDataComponent"; }
    void configure(Properties const*) override {}
    void configuration(Properties*) const override {}
    bool equals(DataComponentBase const&) const override { return false; }

    SharedImageSet const* reference() const { return m_reference; }
    void setReference(SharedImageSet const* reference) { m_reference = reference; }

private:
    SharedImageSet const* m_reference;
};

}  // namespace ML
}  // namespace Kalvenor
