/*
 * Produces a liver label map by delegating to a model algorithm obtained from the factory and
 * thresholding the probability map it returns. The constructor picks configuration paths by
 * modality, and compute() reads them at each run, so they can be changed in between. Whether the
 * high-resolution path is empty decides which model runs and which settings it gets. The result
 * waits in m_output until takeOutput() moves it out.
 */
#include "detection/LiverDetectionAlgorithm.h"

#include <optional>
#include <utility>

#include "host/core/properties/Properties.h"
#include "host/data/algorithm/AlgorithmUtils.h"
#include "host/data/component/LabelDataComponent.h"
#include "host/data/factory/FactoryRegistry.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/model/DataList.h"
#include "host/imageproc/BasicImageProcessing.h"

namespace Kalvenor {

namespace {

struct Preset {
    int modality;
    char const* low;
    char const* high;
};

/// Model configurations per modality, relative to the model root.
constexpr Preset kPresets[] = {
    {Data::CT, "Legacy/CT-Liver/torch/liver-coarse.yaml", "Legacy/CT-Liver/torch/liver.yaml"},
    {Data::MR, "Legacy/MR-Liver/2020-03-09-segmentation_liver_coarse_mr/liver-coarse.yaml",
     "Legacy/MR-Liver/wholeliver_fine_segmentation_model_2mm/model.yaml"},
};

}  // namespace

// A null input is accepted here and leaves the input list and both paths empty.
LiverDetectionAlgorithm::LiverDetectionAlgorithm(SharedImageSet* input) : m_input(input) {
    for (Parameter<std::string>* path : {&lowModelConfigFile, &highModelConfigFile})
        path->setParamType(PropertiesDetail::ParamType::Path);
    lowModelConfigFile.setAttribute("label", "LowRes Model Config File");
    highModelConfigFile.setAttribute("label", "HighRes Model Config File");
    DataList data;
    if (input) data.add(input);
    setInput(std::move(data));
    if (!input) return;
    // A modality without a preset leaves both paths empty, and compute() then ends with status 3
    // unless a low-resolution path is set.
    for (Preset const& preset : kPresets)
        if (input->modality() == preset.modality) {
            lowModelConfigFile.setValue(preset.low);
            highModelConfigFile.setValue(preset.high);
        }
}

LiverDetectionAlgorithm::~LiverDetectionAlgorithm() = default;

bool LiverDetectionAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    if (data.size() != 1) return false;
    SharedImageSet* volume = data.getImage(Data::Volume, Data::CT);
    // The list holds one item, so MR is tried only when that item is not a CT volume.
    if (!volume) volume = data.getImage(Data::Volume, Data::MR);
    if (!volume) return false;
    if (algorithm) *algorithm = new LiverDetectionAlgorithm(volume);
    return true;
}

void LiverDetectionAlgorithm::compute() {
    if (lowModelConfigFile.value().empty()) {
        setStatus(3);
        return;
    }
    // Set up front so that each early return below reports failure; only the last line turns it
    // into 0.
    setStatus(1);
    // Both presets fill the high-resolution path, so a CT volume with untouched settings takes the
    // two-model branch; clearing that path selects the single model.
    bool const singleModel = highModelConfigFile.value().empty();
    DataList data;
    data.add(m_input);
    std::unique_ptr<Algorithm> model = FactoryRegistry::get().instantiateAlgorithm(
        singleModel ? "ML.MachineLearningModel" : "ML.LocalizeSegment", data);
    if (!model) return;
    Properties settings;
    if (singleModel) {
        settings.setParam("configPath", lowModelConfigFile.value());
    } else {
        settings.setParam("lowResNetPath", lowModelConfigFile.value());
        settings.setParam("highResNetPath", highModelConfigFile.value());
        settings.setParam("percentile", 0.05);
    }
    model->configure(&settings);
    std::optional<OwningDataList> result = AlgorithmUtils::execute(*model, progress());
    model.reset();
    if (!result) return;

    // This replaces the previous output even when no image comes back, whereas the returns above
    // leave it in place.
    m_output = result->extractFirstImage(0, 0);
    if (!m_output) return;
    // The probability becomes the label in place: 1 inside the closed interval [0.5, 1].
    BasicImageProcessing threshold(m_output.get());
    threshold.setMode(BasicImageProcessing::RangeThreshold);
    // Thresholding must write into m_output itself, because no separate result is fetched from
    // `threshold` afterwards.
    threshold.setCreateNew(false);
    threshold.setRangeThresholdParams(true, 0.5, 1.0);
    threshold.compute();
    if (threshold.status() != 0) {
        // Dropped so that takeOutput() cannot hand out a map that was not turned into labels.
        m_output.reset();
        return;
    }
    // Done only after thresholding succeeded, since until then the values are probabilities rather
    // than labels.
    m_output->setModality(Data::LABEL);
    m_output->components().getOrCreate<LabelDataComponent>().setLabelName(1, "Liver");
    setStatus(0);
}

OwningDataList LiverDetectionAlgorithm::takeOutput() {
    OwningDataList output;
    if (m_output) output.add(std::move(m_output));
    return output;
}

}  // namespace Kalvenor
