#pragma once

#include "host/data/component/DataComponent.h"

#include <string>

namespace Kalvenor {

/// Descriptive information about where an image comes from (patient, study, series, device).
/// All fields are free text except `seriesNumber`; `date` is the acquisition or creation date as
/// "YYYYMMDD".
class ImageInfoDataComponent : public DataComponent<ImageInfoDataComponent> {
public:
    std::string id() const override { return "ImageInfoDataComponent"; }

    std::string patientName;
    std::string patientId;
    std::string patientBirthDate;
    std::string patientSex;
    std::string patientPosition;
    std::string studyDescription;
    std::string seriesDescription;
    std::string studyInstanceUid;
    std::string seriesInstanceUid;
    std::string frameOfReferenceUid;
    std::string institution;
    std::string manufacturer;
    int seriesNumber = 0;
    std::string date;

    /// Copies the twelve descriptive text fields and the series number of `source` (not the date).
    void copyDescriptiveFields(ImageInfoDataComponent const& source);

    /// Every field under its member name.
    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;
};

}  // namespace Kalvenor
