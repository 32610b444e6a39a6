#pragma once

#include "host/data/image/TypedImage.h"
#include "segmentation/randomwalker/GraphLaplacian.h"

namespace Kalvenor {

/// The pixel graph: node i is pixel (voxel) i in storage order (x fastest, then y, then z); grid
/// neighbours (4 in a slice, 6 in a volume) are joined by edges weighed by their intensity
/// difference summed over the channels:
/// w = exp(-beta · (d - dmin)) + 1e-5 with beta = "Adaptiveness" / (dmax - dmin) over the image's own
/// differences (at least 1e-5 apart), so that weights run from 1 + 1e-5 for the most similar
/// neighbours down to about 1e-5 across the strongest edges. A difference that is not a number (a
/// NaN pixel) gets the weakest weight, 1e-5.
///
/// Seeds: an element whose label is L is an inside seed, L + 1 an outside seed; with "Image Edges as
/// Background" every other element on the image's outer faces is an outside seed too.
///
/// A build is refused (error log, no graph) for a seed image that is not unsigned 8-bit with one
/// channel and the image's pixel count, for an image of a pixel type without a memory type, and for
/// more than 2^31 - 1 nodes ("Maximum matrix size exceeded").
class GraphLaplacianImage : public GraphLaplacian {
public:
    GraphLaplacianImage();
    ~GraphLaplacianImage() override;

    void generateGraph(SharedImage& image, SharedImage& labels) override;
    void generateImageFromVector(Eigen::VectorXf const& values, SharedImage& out) const override;
    Eigen::VectorXf generateVectorFromImage(SharedImage const& image) const override;

    /// The edges of the first slice of `image` (4-neighbourhood) or of all its slices
    /// (6-neighbourhood), by its pixel type.
    virtual void generateGraph2D(SharedImage* image);
    virtual void generateGraph3D(SharedImage* image);

    template <typename T>
    void generateGraph2D(TypedImage<T>* image);
    template <typename T>
    void generateGraph3D(TypedImage<T>* image);

    /// Sorts the nodes into seeded and unknown ones (see the class comment).
    void generateSeeds(TypedImage<unsigned char>* labels);

    Parameter<bool> imageEdgesAsBackground{"Image Edges as Background", false, this};

protected:
    /// Whether a graph of `nodes` nodes fits the matrix's 32-bit indices; logs the warning otherwise.
    static bool fitsMatrix(std::uint64_t nodes);
};

/// The pixel graph with row attenuation, for images of one slice (volumes get the plain pixel
/// graph): values are normalised to [0, 1] over the whole image (every channel), each row y is
/// scaled by a(y) = 1 - exp(-"Vertical penalty" · (H - 1 - y) / H), which falls to 0 on the last
/// row, and every horizontal edge's difference grows by "Horizontal penalty", so that the walk
/// prefers to move along columns. Weights w = exp(-beta · (d - dmin)) + 1e-5 with beta as for the
/// pixel graph. Channels are normalised and attenuated one by one and their differences summed.
class GraphLaplacianImageAttenuation : public GraphLaplacianImage {
public:
    GraphLaplacianImageAttenuation();
    ~GraphLaplacianImageAttenuation() override;

    using GraphLaplacianImage::generateGraph2D;
    void generateGraph2D(SharedImage* image) override;
    template <typename T>
    void generateGraph2D(TypedImage<T>* image);

    Parameter<double> horizontalPenalty{"Horizontal penalty", 0.04, this};
    Parameter<double> verticalPenalty{"Vertical penalty", 2.0, this};
};

}  // namespace Kalvenor
