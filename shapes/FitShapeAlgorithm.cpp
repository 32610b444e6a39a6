/*
 * Turns the chosen label, shape and margin into a freshly built segmented structure on each
 * compute(), and reports through the status whether it is usable. The structure stays owned here,
 * and callers only get a const pointer, which is valid until a later run replaces it.
 */
#include "shapes/FitShapeAlgorithm.h"

#include "host/data/image/SharedImageSet.h"

namespace Kalvenor {

FitShapeAlgorithm::FitShapeAlgorithm(SharedImageSet* input) : Algorithm(DataList({input})), m_input(input) {
    label.setLabel("Label");
    label.setAttribute("min", "0");
    label.setAttribute("max", "255");
    shapeType.setLabel("Shape");
    shapeType.setAttribute("values", "Blob, Line 2D, Ellipse Section");
    shapeType.setParamType(PropertiesDetail::ParamType::Enumeration);
    margin.setLabel("Margin");
    margin.setAttribute("suffix", "mm");
    margin.setAttribute("step", "0.25");
}

FitShapeAlgorithm::~FitShapeAlgorithm() = default;

// With a null `algorithm` this only tests the data; otherwise it also creates the instance.
bool FitShapeAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    if (data.size() != 1) return false;
    SharedImageSet* labels = data.getImage(Data::Image2D, Data::LABEL);
    if (!labels) return false;
    if (algorithm) *algorithm = new FitShapeAlgorithm(labels);
    return true;
}

void FitShapeAlgorithm::compute() {
    // A missing or empty input is passed on as a null image, and a structure is still built from
    // it.
    SharedImage const* image = m_input && !m_input->empty() ? m_input->get(-1) : nullptr;
    unsigned char const labelValue = label.value();
    double const marginValue = margin.value();
    std::unique_ptr<Seg::SegmentedStructure> built;
    switch (shapeType.value()) {
        case Blob:
            built = std::make_unique<Seg::SegmentedBlob>(image, labelValue);
            break;
        case Line2D:
            built = std::make_unique<Seg::SegmentedLine2DStructure>(image, labelValue, marginValue);
            break;
        case EllipseSection:
            built = std::make_unique<Seg::SegmentedEllipseStructure>(image, labelValue, marginValue);
            break;
    }
    // The previous structure goes only once the new one is complete.
    if (built) m_structure = std::move(built);
    // The status describes the structure now held. If the shape value matched no case, that is the
    // one from an earlier run, so the status can still be 0.
    if (!m_structure)
        setStatus(2);
    else
        setStatus(m_structure->isOk() ? 0 : 1);
}

}  // namespace Kalvenor
