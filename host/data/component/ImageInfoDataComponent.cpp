/*
 * Copies, reads and writes the image description through one table that pairs each key with a
 * pointer to its member. A text field added to that table is therefore handled by copying, reading
 * and writing alike, while one added only to the class is handled by none of them. The series
 * number and the date are treated separately in each method that needs them.
 */
#include "host/data/component/ImageInfoDataComponent.h"

#include "host/core/properties/Properties.h"

#include <array>
#include <utility>

namespace Kalvenor {

namespace {

using TextField = std::string ImageInfoDataComponent::*;

/// The descriptive text fields (all but the date) with their keys.
constexpr std::array<std::pair<char const*, TextField>, 12> kDescriptiveFields = {{
    {"patientName", &ImageInfoDataComponent::patientName},
    {"patientId", &ImageInfoDataComponent::patientId},
    {"patientBirthDate", &ImageInfoDataComponent::patientBirthDate},
    {"patientSex", &ImageInfoDataComponent::patientSex},
    {"patientPosition", &ImageInfoDataComponent::patientPosition},
    {"studyDescription", &ImageInfoDataComponent::studyDescription},
    {"seriesDescription", &ImageInfoDataComponent::seriesDescription},
    {"studyInstanceUid", &ImageInfoDataComponent::studyInstanceUid},
    {"seriesInstanceUid", &ImageInfoDataComponent::seriesInstanceUid},
    {"frameOfReferenceUid", &ImageInfoDataComponent::frameOfReferenceUid},
    {"institution", &ImageInfoDataComponent::institution},
    {"manufacturer", &ImageInfoDataComponent::manufacturer},
}};

}  // namespace

void ImageInfoDataComponent::copyDescriptiveFields(ImageInfoDataComponent const& source) {
    for (auto const& [key, field] : kDescriptiveFields) this->*field = source.*field;
    // The table holds pointers to string members, so this integer needs its own line.
    seriesNumber = source.seriesNumber;
}

void ImageInfoDataComponent::configure(Properties const* properties) {
    if (!properties) return;
    // Values are read straight into the live members; nothing is reset beforehand.
    for (auto const& [key, field] : kDescriptiveFields) properties->param(key, this->*field);
    properties->param("seriesNumber", seriesNumber);
    properties->param("date", date);
}

void ImageInfoDataComponent::configuration(Properties* properties) const {
    if (!properties) return;
    for (auto const& [key, field] : kDescriptiveFields) properties->setParam(key, this->*field);
    properties->setParam("seriesNumber", seriesNumber);
    properties->setParam("date", date);
}

}  // namespace Kalvenor
