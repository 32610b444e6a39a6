#pragma once

#include "segmentation/randomwalker/GraphLaplacianSuperpixels.h"

namespace Kalvenor {

/// The superpixel graph with row attenuation: the superpixels' mean values are normalised to
/// [0, 1] over all superpixels and channels and scaled by a = 1 - exp(-"Vertical penalty" ·
/// (H - 1 - row) / H) of the row of each superpixel's centre (0 on the last row); an edge's
/// difference is the sum over the channels of the scaled differences plus "Horizontal penalty"
/// times the horizontal share |dx| / (|dx| + |dy|) of the step between the two centres (0 when the
/// centres share column and row). Weights w = exp(-beta · (d - dmin)) + 1e-5 with beta =
/// "Adaptiveness" / (largest d); all 1 + 1e-5 when the largest d is 0.
///
/// The build rewrites the graph's own copies of the records: their values become the scaled ones
/// and their centres pixel positions (column, row, slice).
class GraphLaplacianSuperpixelsAttenuation : public GraphLaplacianSuperpixels {
public:
    GraphLaplacianSuperpixelsAttenuation();
    ~GraphLaplacianSuperpixelsAttenuation() override;

    void generateGraph(SharedImage& image, SharedImage& labels) override;

    Parameter<double> verticalPenalty{"Vertical penalty", 2.0, this};
    Parameter<double> horizontalPenalty{"Horizontal penalty", 0.04, this};
};

}  // namespace Kalvenor
