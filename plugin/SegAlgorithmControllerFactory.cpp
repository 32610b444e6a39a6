/*
 * Maps an algorithm object to the panel that edits it, by walking a fixed table whose rows each
 * carry a function that tests the object's type and creates the panel. `create()` hands the table
 * to `createFromTable()`, which calls the row functions in order until one returns a panel. Rows
 * with a dedicated controller construct that class on the cast object, while the others go through
 * `createDefault()` with the row's two flags. The factory keeps no state of its own, so a lookup
 * depends only on the table and the object.
 */
#include "plugin/SegAlgorithmControllerFactory.h"

#include "clustering/ConvolutionalCRFAlgorithm.h"
#include "clustering/HistogramIntensityClusteringAlgorithm.h"
#include "clustering/IntensityClusteringAlgorithm.h"
#include "contours/LabelMapToContoursAlgorithm.h"
#include "contours/LabelToFrameBasedPointCloudAlgorithm.h"
#include "contours/LabelToMeshAlgorithm.h"
#include "contours/SplineLabelPainterAlgorithm.h"
#include "contours/SplineLabelPainterAlgorithmController.h"
#include "detection/CenterlineExtractionAlgorithm.h"
#include "detection/CenterlineExtractionController.h"
#include "detection/HessianAnalysisAlgorithm.h"
#include "detection/SkinSegmentationAlgorithm.h"
#include "fiducials/DoseComputationAlgorithm.h"
#include "fiducials/FiducialExtractionAlgorithm.h"
#include "fiducials/FiducialExtractionController.h"
#include "fiducials/MaskFluoroImageAlgorithm.h"
#include "host/gui/controllers/DefaultAlgorithmController.h"
#include "host/imageproc/ImageMattingAlgorithm.h"
#include "host/imageproc/Measuring.h"
#include "labeling/InteractiveSegmentationAlgorithm.h"
#include "labeling/InteractiveSegmentationController.h"
#include "labeling/LabelingAlgorithm.h"
#include "labeling/LabelingController.h"
#include "labelmaps/LabelMapInterpolationAlgorithm.h"
#include "labelmaps/LabelMapPropagationAlgorithm.h"
#include "labelmaps/LabelStatisticsAlgorithm.h"
#include "labelmaps/LabelStatisticsController.h"
#include "labelmaps/LabelsToNarrowBandAlgorithm.h"
#include "labelmaps/MarkAsLabelMapAlgorithm.h"
#include "labelmaps/MorphologicalInterpolationAlgorithm.h"
#include "labelmaps/SegmentationReductionsAlgorithm.h"
#include "seg/structures/StructuresViewAlgorithm.h"
#include "seg/structures/StructuresViewAlgorithmController.h"
#include "seg/tools/LabelMapIsolineRenderer.h"
#include "seg/tools/LabelMapIsolineRendererController.h"
#include "seg/tools/WatershedSegmentationAlgorithm.h"
#include "segmentation/randomwalker/GraphBasedSegmentation.h"
#include "segmentation/randomwalker/GraphBasedSegmentationController.h"
#include "shapes/FitShapeAlgorithm.h"
#include "shapes/FitShapeController.h"
#include "shapes/LineToIsosurfaceIntersectionAlgorithm.h"
#include "shapes/LineToIsosurfaceIntersectionController.h"
#include "shapes/MeasuringController.h"

namespace Kalvenor {

SegAlgorithmControllerFactory::SegAlgorithmControllerFactory() : AlgorithmControllerFactory("Seg", false) {}

SegAlgorithmControllerFactory::~SegAlgorithmControllerFactory() = default;

// A row whose classes join the plug-in gets `&dedicated<Algorithm, Controller>` or
// `&defaultPanel<Algorithm>` in its last column.
std::vector<SegAlgorithmControllerFactory::Row> const& SegAlgorithmControllerFactory::controllerTable() {
    // Built on the first call and shared afterwards, so the returned reference stays valid until
    // the program ends. Order matters: the type test also accepts derived classes, so a row for a
    // derived class has to stand before the row of its base, or the base's panel wins. The row
    // functions use `dynamic_cast` and `new` on the named classes, which needs their full
    // definitions, so a new row also needs its headers included above. The class names in the
    // first two columns are plain text that the lookup does not read; only the last column decides
    // a match.
    static std::vector<Row> const table = {
        {"CenterlineExtractionAlgorithm", "CenterlineExtractionController", false, false,
         &dedicated<CenterlineExtractionAlgorithm, CenterlineExtractionController>},
        {"DoseComputationAlgorithm", nullptr, false, false, &defaultPanel<DoseComputationAlgorithm>},
        {"FiducialExtractionAlgorithm", "FiducialExtractionController", false, false,
         &dedicated<FiducialExtractionAlgorithm, FiducialExtractionController>},
        {"HessianAnalysisAlgorithm", nullptr, false, false, &defaultPanel<HessianAnalysisAlgorithm>},
        {"ImageMattingAlgorithm", nullptr, false, false, &defaultPanel<ImageMattingAlgorithm>},
        {"HistogramIntensityClusteringAlgorithm", nullptr, false, false,
         &defaultPanel<HistogramIntensityClusteringAlgorithm>},
        {"IntensityClusteringAlgorithm", nullptr, false, false, &defaultPanel<IntensityClusteringAlgorithm>},
        {"InteractiveSegmentationAlgorithm", "InteractiveSegmentationController", false, false,
         &dedicated<InteractiveSegmentationAlgorithm, InteractiveSegmentationController>},
        {"LabelingAlgorithm", "LabelingController", false, false,
         &dedicated<LabelingAlgorithm, LabelingController>},
        {"LabelToMeshAlgorithm", nullptr, true, false, &defaultPanel<LabelToMeshAlgorithm>},
        {"LabelsToNarrowBandAlgorithm", nullptr, false, false, &defaultPanel<LabelsToNarrowBandAlgorithm>},
        {"Measuring", "MeasuringController", false, false, &dedicated<Measuring, MeasuringController>},
        {"SegmentationReductionsAlgorithm", nullptr, false, false,
         &defaultPanel<SegmentationReductionsAlgorithm>},
        {"MaskFluoroImageAlgorithm", nullptr, false, false, &defaultPanel<MaskFluoroImageAlgorithm>},
        {"LabelStatisticsAlgorithm", "LabelStatisticsController", false, false,
         &dedicated<LabelStatisticsAlgorithm, LabelStatisticsController>},
        {"MarkAsLabelMapAlgorithm", nullptr, true, true, &defaultPanel<MarkAsLabelMapAlgorithm>},
        {"LabelMapPropagationAlgorithm", nullptr, true, false, &defaultPanel<LabelMapPropagationAlgorithm>},
        {"WatershedSegmentationAlgorithm", nullptr, false, true,
         &defaultPanel<WatershedSegmentationAlgorithm>},
        {"SkinSegmentationAlgorithm", nullptr, false, false, &defaultPanel<SkinSegmentationAlgorithm>},
        {"SplineLabelPainterAlgorithm", "SplineLabelPainterAlgorithmController", false, false,
         &dedicated<SplineLabelPainterAlgorithm, SplineLabelPainterAlgorithmController>},
        {"LabelMapIsolineRenderer", "LabelMapIsolineRendererController", false, false,
         &dedicated<LabelMapIsolineRenderer, LabelMapIsolineRendererController>},
        {"LineToIsosurfaceIntersectionAlgorithm", "LineToIsosurfaceIntersectionController", false, false,
         &dedicated<LineToIsosurfaceIntersectionAlgorithm, LineToIsosurfaceIntersectionController>},
        {"MorphologicalInterpolationAlgorithm", nullptr, false, false,
         &defaultPanel<MorphologicalInterpolationAlgorithm>},
        {"LabelMapInterpolationAlgorithm", nullptr, false, false,
         &defaultPanel<LabelMapInterpolationAlgorithm>},
        {"FitShapeAlgorithm", "FitShapeController", false, false,
         &dedicated<FitShapeAlgorithm, FitShapeController>},
        {"Seg::StructuresViewAlgorithm", "Seg::StructuresViewAlgorithmController", false, false,
         &dedicated<Seg::StructuresViewAlgorithm, Seg::StructuresViewAlgorithmController>},
        {"GraphBasedSegmentation", "GraphBasedSegmentationController", false, false,
         &dedicated<GraphBasedSegmentation, GraphBasedSegmentationController>},
        {"LabelToFrameBasedPointCloudAlgorithm", nullptr, false, false,
         &defaultPanel<LabelToFrameBasedPointCloudAlgorithm>},
        {"LabelMapToContoursAlgorithm", nullptr, false, false, &defaultPanel<LabelMapToContoursAlgorithm>},
        {"ConvolutionalCRFAlgorithm", nullptr, true, false, &defaultPanel<ConvolutionalCRFAlgorithm>},
    };
    return table;
}

// The new panel goes to the caller as a raw pointer, and null means that no row matched.
AlgorithmController* SegAlgorithmControllerFactory::create(Algorithm* algorithm) const {
    return createFromTable(controllerTable(), algorithm);
}

// Works on whatever table it is given and touches no member state, so the lookup can run on a
// table other than the built-in one. The type test is done by the row function itself: a failed
// cast yields null, which here means "try the next row" and is no error. Once a row returns a
// panel, later rows are not called, so at most one panel is created per lookup.
AlgorithmController* SegAlgorithmControllerFactory::createFromTable(std::vector<Row> const& table,
                                                                    Algorithm* algorithm) {
    // Returns early because a `dynamic_cast` of a null pointer gives null, so no row of the
    // built-in table could match anyway.
    if (!algorithm) return nullptr;
    // Rows with a null function are skipped, since calling through that pointer would be undefined
    // behaviour. For a `LabelToMeshAlgorithm` that no earlier row accepts, the calls before its
    // row return null, then `defaultPanel` succeeds and passes on that row's flags, true and
    // false.
    for (auto const& row : table)
        if (row.create)
            if (auto* controller = row.create(algorithm, row)) return controller;
    return nullptr;
}

// Reached through `defaultPanel` once the cast has succeeded, so `algorithm` is not null here.
// Only this path reads the row's flags; `dedicated` ignores its row argument, so changing the
// flags of a row with its own controller has no effect on the panel. The algorithm is passed on as
// the base type, unlike a dedicated controller, which gets the cast pointer.
AlgorithmController* SegAlgorithmControllerFactory::createDefault(Algorithm* algorithm, Row const& row) {
    return new DefaultAlgorithmController(algorithm, QString(), row.firstFlag, row.secondFlag);
}

}  // namespace Kalvenor
