// Reads arbitrary bytes as the saved data components of a three-frame label map holding contours.
// Whatever the text holds, reading must not crash nor make more slots than the label map has frames,
// and what was read must survive being written and read again unchanged.
#include <cstdint>
#include <string>

#include "contours/ContoursStorageComponent.h"
#include "host/core/properties/PropertiesIO.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/fuzz/FuzzSupport.h"

using namespace Kalvenor;
using Fuzz::check;
using Seg::ContoursStorageComponent;

namespace {

std::unique_ptr<DataComponentBase> create(std::string const& id) {
    if (id == "ContoursStorageComponent") return std::make_unique<ContoursStorageComponent>();
    return nullptr;
}

std::unique_ptr<SharedImageSet> labelMap() {
    auto set = std::make_unique<SharedImageSet>();
    for (int f = 0; f < 3; ++f)
        set->add(std::shared_ptr<Image>(TypedImage<unsigned char>::zeros(Eigen::Vector3i(2, 2, 1))));
    set->setModality(Data::LABEL);
    return set;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    Fuzz::quietLog();
    std::unique_ptr<Properties> properties =
        PropertiesIO::loadFromString(std::string(reinterpret_cast<char const*>(data), size));
    if (!properties) return 0;

    std::unique_ptr<SharedImageSet> set = labelMap();
    set->components().configure(properties.get(), create);
    auto const* read = set->components().get<ContoursStorageComponent>();
    if (!read) return 0;
    check(read->frameCount() <= set->size());

    // Compared as text: a NaN coordinate never compares equal, not even to itself.
    auto text = [](SharedImageSet const& labels) {
        Properties saved("components");
        labels.components().configuration(&saved);
        return PropertiesIO::saveToString(saved);
    };
    std::string const first = text(*set);
    std::unique_ptr<Properties> reloaded = PropertiesIO::loadFromString(first);
    check(reloaded != nullptr);
    std::unique_ptr<SharedImageSet> again = labelMap();
    again->components().configure(reloaded.get(), create);
    check(again->components().get<ContoursStorageComponent>() != nullptr && text(*again) == first);
    return 0;
}
