#pragma once

#include "host/data/image/ImageDescriptor.h"

namespace Kalvenor {

/// Base of every image representation (processor memory, GPU texture): holds the descriptor.
class Image {
public:
    explicit Image(ImageDescriptor const& descriptor) : m_descriptor(descriptor) {}
    Image(Image const&) = default;
    Image& operator=(Image const&) = default;
    virtual ~Image();

    ImageDescriptor const& descriptor() const { return m_descriptor; }

    int pixelType() const { return m_descriptor.pixelType; }
    int width() const { return m_descriptor.width; }
    int height() const { return m_descriptor.height; }
    int slices() const { return m_descriptor.slices; }
    int channels() const { return m_descriptor.channels; }
    Eigen::Vector3i dimensions() const { return m_descriptor.dimensions(); }
    int dimension() const { return m_descriptor.dimension(); }

    Eigen::Vector3d const& spacing() const { return m_descriptor.spacing; }
    bool isMetric() const { return m_descriptor.isMetric; }
    void setSpacing(Eigen::Vector3d const& spacing, bool isMetric) { m_descriptor.setSpacing(spacing, isMetric); }

    /// Geometry test between two frames. Width, height and slices are always compared; the pixel type
    /// unless `ignorePixelType`; the channel count only when `compareChannels`; the spacing (relative
    /// tolerance 1e-9) unless `ignoreSpacing`.
    bool compatible(Image const& other, bool ignorePixelType = false, bool compareChannels = true,
                    bool ignoreSpacing = false) const;

protected:
    ImageDescriptor m_descriptor;
};

}  // namespace Kalvenor
