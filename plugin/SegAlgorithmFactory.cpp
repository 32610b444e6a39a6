/*
 * Fills the host's factories with the plug-in's algorithms and data components from two constant
 * tables. The constructor passes both tables to registerTables, which calls the function pointer
 * stored in each algorithm row and then hands each component creator to the host's data-component
 * factory. The function pointers are instances of the header's templates, so a table entry ties
 * its texts to a concrete class at compile time, and that class's header must be included here.
 * Registration is complete when the constructor returns, and no later call is needed.
 */
#include "plugin/SegAlgorithmFactory.h"

#include "clustering/ConvolutionalCRFAlgorithm.h"
#include "clustering/HistogramIntensityClusteringAlgorithm.h"
#include "clustering/IntensityClusteringAlgorithm.h"
#include "contours/ContoursStorageComponent.h"
#include "contours/LabelMapToContoursAlgorithm.h"
#include "contours/LabelToFrameBasedPointCloudAlgorithm.h"
#include "contours/LabelToMeshAlgorithm.h"
#include "contours/SplineLabelPainterAlgorithm.h"
#include "detection/CenterlineExtractionAlgorithm.h"
#include "detection/SkinSegmentationAlgorithm.h"
#include "fiducials/DoseComputationAlgorithm.h"
#include "fiducials/FiducialExtractionAlgorithm.h"
#include "fiducials/MaskFluoroImageAlgorithm.h"
#include "host/data/component/DataComponentBase.h"
#include "host/data/factory/DataComponentFactory.h"
#include "host/imageproc/ImageMattingAlgorithm.h"
#include "host/imageproc/Measuring.h"
#include "labeling/InteractiveSegmentationAlgorithm.h"
#include "labeling/InteractiveSegmentationWatershedAlgorithm.h"
#include "labeling/LabelingAlgorithm.h"
#include "labelmaps/LabelMapInterpolationAlgorithm.h"
#include "labelmaps/LabelStatisticsAlgorithm.h"
#include "labelmaps/LabelsToNarrowBandAlgorithm.h"
#include "labelmaps/MakeCompatibleLabelMapAlgorithm.h"
#include "labelmaps/MarkAsLabelMapAlgorithm.h"
#include "seg/structures/StructuresViewAlgorithm.h"
#include "seg/tools/LabelMapIsolineRenderer.h"
#include "seg/tools/WatershedSegmentationAlgorithm.h"
#include "segmentation/randomwalker/GraphBasedSegmentation.h"
#include "shapes/FitShapeAlgorithm.h"
#include "shapes/LineToIsosurfaceIntersectionAlgorithm.h"

namespace Kalvenor {

// A row whose class joins the plug-in gets `&registerClass<ClassName>` in its last column.
std::vector<SegAlgorithmFactory::Row> const& SegAlgorithmFactory::registrationTable() {
    // The table is built on the first call and lives until the program ends; C++ makes that
    // initialization thread-safe. A row's class is chosen by the template argument in its last
    // column. The second column is text that registerClass does not read, so a renamed class needs
    // both changed. For example, the Measuring row calls registerAlgorithm<Measuring> with the id
    // "Measuring", the path "Segmentation;Measuring" and attributes built from 2. The rows are
    // registered in the order written here.
    static std::vector<Row> const table = {
        {"DoseComputation", "DoseComputationAlgorithm", "Segmentation;DoseComputation Algorithm", 2,
         &registerClass<DoseComputationAlgorithm>},
        {"Measuring", "Measuring", "Segmentation;Measuring", 2, &registerClass<Measuring>},
        {"MaskFluoroImage", "MaskFluoroImageAlgorithm", "Segmentation;Mask Fluoro Image", 0,
         &registerClass<MaskFluoroImageAlgorithm>},
        {"GraphBasedSegmentation", "GraphBasedSegmentation", "Segmentation;Graph-based Segmentation", 0,
         &registerClass<GraphBasedSegmentation>},
        {"LabelsToNarrowBand", "LabelsToNarrowBandAlgorithm", "Segmentation;Mask around Narrow Band", 0,
         &registerClass<LabelsToNarrowBandAlgorithm>},
        {"CenterlineExtraction", "CenterlineExtractionAlgorithm", "Segmentation;Centerline Extraction", 0,
         &registerClass<CenterlineExtractionAlgorithm>},
        {"FiducialExtraction", "FiducialExtractionAlgorithm", "Segmentation;Fiducial Extraction", 0,
         &registerClass<FiducialExtractionAlgorithm>},
        {"HistogramIntensityClustering", "HistogramIntensityClusteringAlgorithm",
         "Segmentation;Intensity Clustering (Histogram)", 0,
         &registerClass<HistogramIntensityClusteringAlgorithm>},
        {"IntensityClustering", "IntensityClusteringAlgorithm", "Segmentation;Intensity Clustering", 0,
         &registerClass<IntensityClusteringAlgorithm>},
        {"ImageMatting", "ImageMattingAlgorithm", "Segmentation;Image Matting", 0,
         &registerClass<ImageMattingAlgorithm>},
        {"SplineLabelPainter", "SplineLabelPainterAlgorithm", "Segmentation;Spline-based Label Painter", 0,
         &registerClass<SplineLabelPainterAlgorithm>},
        {"LabelToFrameBasedPointCloud", "LabelToFrameBasedPointCloudAlgorithm",
         "Segmentation;Extract Frame Based Point Cloud", 0,
         &registerClass<LabelToFrameBasedPointCloudAlgorithm>},
        {"LabelToMesh", "LabelToMeshAlgorithm", "Segmentation;Extract Mesh", 0,
         &registerClass<LabelToMeshAlgorithm>},
        {"InteractiveSegmentation", "InteractiveSegmentationAlgorithm",
         "Segmentation;Interactive Segmentation", 0, &registerClass<InteractiveSegmentationAlgorithm>},
        {"InteractiveSegmentationWatershed", "InteractiveSegmentationWatershedAlgorithm",
         "Segmentation;Interactive Watershed Segmentation", 0,
         &registerClass<InteractiveSegmentationWatershedAlgorithm>},
        {"Labeling", "LabelingAlgorithm", "Segmentation;Labeling", 0, &registerClass<LabelingAlgorithm>},
        {"LabelStatistics", "LabelStatisticsAlgorithm", "Segmentation;Statistics", 0,
         &registerClass<LabelStatisticsAlgorithm>},
        {"MakeCompatibleLabelMap", "MakeCompatibleLabelMapAlgorithm",
         "Segmentation;Make Compatible Label Map", 0, &registerClass<MakeCompatibleLabelMapAlgorithm>},
        {"MarkAsLabelMap", "MarkAsLabelMapAlgorithm", "Segmentation;Mark as Label Map", 0,
         &registerClass<MarkAsLabelMapAlgorithm>},
        {"WatershedSegmentation", "WatershedSegmentationAlgorithm", "Segmentation;Watershed Segmentation", 0,
         &registerClass<WatershedSegmentationAlgorithm>},
        {"LabelMapIsolineRenderer", "LabelMapIsolineRenderer", "Visualization;Show Label Map as Isolines", 0,
         &registerClass<LabelMapIsolineRenderer>},
        {"LineToIsosurfaceIntersection", "LineToIsosurfaceIntersectionAlgorithm",
         "Segmentation;Line To Isosurface Intersection", 0,
         &registerClass<LineToIsosurfaceIntersectionAlgorithm>},
        {"LabelMapToContours", "LabelMapToContoursAlgorithm", "Segmentation;Label Map To Contours", 0,
         &registerClass<LabelMapToContoursAlgorithm>},
        {"LabelMapInterpolation", "LabelMapInterpolationAlgorithm", "Segmentation;Segmentation Interpolation",
         0, &registerClass<LabelMapInterpolationAlgorithm>},
        {"SkinSegmentation", "SkinSegmentationAlgorithm", "Segmentation;Extract Skin Surface", 0,
         &registerClass<SkinSegmentationAlgorithm>},
        {"StructuresView", "Seg::StructuresViewAlgorithm", "Segmentation;Structures View", 0,
         &registerClass<Seg::StructuresViewAlgorithm>},
        {"ConvolutionalCRF", "ConvolutionalCRFAlgorithm", "Segmentation;Convolutional CRF", 0,
         &registerClass<ConvolutionalCRFAlgorithm>},
        {"FitShape", "FitShapeAlgorithm", "Segmentation;Fit Shape", 0, &registerClass<FitShapeAlgorithm>},
    };
    // Callers get a reference to the one shared table, so they may keep it, or pointers to its
    // rows, without copying. The rows hold bare pointers to string literals, which also last for
    // the whole program.
    return table;
}

// A component whose class joins the plug-in gets `&createComponent<ClassName>`.
std::vector<SegAlgorithmFactory::ComponentRow> const& SegAlgorithmFactory::componentTable() {
    // The name is the key under which the host's factory receives the creator, and it carries no
    // namespace although the class is Seg::ContoursStorageComponent. The creator returns a
    // base-class pointer, so the template only compiles for classes that convert to
    // DataComponentBase.
    static std::vector<ComponentRow> const table = {
        {"ContoursStorageComponent", &createComponent<Seg::ContoursStorageComponent>},
    };
    // This is the same kind of shared static table as the one above, so the reference stays valid
    // after the call.
    return table;
}

// The base class is constructed first with the prefix "Seg", so by the time the body runs, the
// object can already accept registrations. That is why the body may pass *this as the factory to
// fill.
SegAlgorithmFactory::SegAlgorithmFactory() : AlgorithmFactory("Seg", true) {
    registerTables(*this, registrationTable(), componentTable());
}

// The tables come in as parameters, so a caller can register other rows with another factory. Only
// the algorithms go to the factory argument. The components go to the shared DataComponentFactory
// whatever factory is passed, so each call, and thus each SegAlgorithmFactory built, hands them
// over again.
void SegAlgorithmFactory::registerTables(AlgorithmFactory& factory, std::vector<Row> const& rows,
                                         std::vector<ComponentRow> const& components) {
    // A null pointer skips its row and the loop goes on, so an empty last column has no effect on
    // the rows after it. The row passes itself to its function because one template instance knows
    // only the class, not the id, path or attributes.
    for (auto const& row : rows)
        if (row.registerRow) row.registerRow(factory, row);
    // The creator is stored, not called: no component object is made during registration.
    for (auto const& component : components)
        if (component.create) DataComponentFactory::get().registerComponent(component.name, component.create);
}

// The class adds no data members, so it has nothing of its own to release. Nothing here withdraws
// the components handed over during construction.
SegAlgorithmFactory::~SegAlgorithmFactory() = default;

}  // namespace Kalvenor
