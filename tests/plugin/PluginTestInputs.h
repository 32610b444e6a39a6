#pragma once

// Small inputs for creating the plug-in's algorithms in the factory tests.
#include <memory>

#include "host/data/image/SharedImageSet.h"
#include "host/data/model/Data.h"
#include "host/testing/ImageBuilders.h"

namespace Kalvenor::PluginTesting {

/// A 2D unsigned 8-bit label map (modality LABEL).
inline std::unique_ptr<SharedImageSet> labelMap() {
    Testing::ImageSetOptions options;
    options.pixelType = 5121;
    options.modality = Data::LABEL;
    return Testing::makeImageSet(options);
}

/// A small float CT volume.
inline std::unique_ptr<SharedImageSet> ctVolume() {
    Testing::ImageSetOptions options;
    options.dims = {6, 5, 4};
    options.modality = Data::CT;
    return Testing::makeImageSet(options);
}

}  // namespace Kalvenor::PluginTesting
