#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/data/algorithm/Algorithm.h"

namespace Kalvenor {

class SharedImageSet;

/// Turns a source volume (modality 6, unsigned 16-bit) into a dose volume by tissue-dependent
/// convolution: a CT volume is split into five tissue classes by Hounsfield-unit intervals; for each
/// class the source is convolved on the GPU with the class's kernel, the result counts only inside
/// the class region (brought onto the source's grid), and the five masked results, each scaled by
/// the dose scale (1.0), are summed into a float volume on the source's grid (its sizes, channels,
/// spacing and pose), of modality 6.
///
/// Kernels are MetaImage files ".mhd" in the directory "kernelsDirectory", one per class, found by
/// file name: the first entry, in name order ignoring case, that begins with the class name (any
/// case) and ends with ".mhd" (this case). They are read through the host's safe reader. An empty
/// setting is a directory without kernels.
///
/// A convolution costs one multiplication per source value and kernel weight. Before any work the
/// kernels' headers are read, and a run whose convolutions would take more than
/// `kMaxConvolutionWork` multiplications in all is refused (status 2, a level-4 line naming the
/// kernels, their sizes, the work and the bound, counted as a `WorkBound` refusal).
///
/// `compute` runs on the thread that owns the OpenGL context. Status: 1 at entry and on every
/// failure, each logged at level 4 with the empty category (a refusal for memory of a host
/// algorithm it runs, or of the OpenGL context, included); 2 for a run refused for its work; 0 on
/// success. An exception of a host call (memory running out) passes to the caller with the status
/// still 1, after everything the run made is released. A failed run keeps a previous output and
/// changes no input.
class DoseComputationAlgorithm : public Algorithm {
public:
    /// One tissue class: a CT interval (Hounsfield units, as the thresholding includes its bounds) and
    /// the name its kernel file begins with.
    struct Convolution {
        std::string name;
        double lowerBound;
        double upperBound;
    };

    /// The most multiplications the convolutions of a run may take together, over all five kernels:
    /// 2^36 (6.9 · 10^10), about six minutes of a software renderer on three processors at the
    /// 2 · 10^8 multiplications a second measured there. A source of 256 x 256 x 200 values with
    /// kernels of 9 x 9 x 9 weights stays within it (4.8 · 10^10 in all); with kernels of
    /// 15 x 15 x 15 weights (2.2 · 10^11, about 18 minutes) it is refused.
    static constexpr std::uint64_t kMaxConvolutionWork = std::uint64_t(1) << 36;

    /// The CT volume and the source volume; neither is owned.
    DoseComputationAlgorithm(SharedImageSet* ct, SharedImageSet* source);
    ~DoseComputationAlgorithm() override;

    /// True when the list holds exactly one CT volume (kind 2, modality 2) and exactly one volume of
    /// modality 6 whose focused frame holds unsigned 16-bit values; other items are not looked at.
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    /// Reads "kernelsDirectory" (an absent key leaves it).
    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

    /// One kernel file path per tissue class, in class order; empty (logged) when a class has none.
    std::vector<std::string> kernelPaths() const;

    std::vector<Convolution> const& convolutions() const { return m_convolutions; }
    std::string const& kernelsDirectory() const { return m_kernelsDirectory; }
    double doseScale() const { return m_doseScale; }

    void compute() override;
    /// The last dose volume; nothing held afterwards.
    OwningDataList takeOutput() override;

private:
    /// The whole run after the kernel search; false after logging why it stopped.
    bool accumulateDose(std::vector<std::string> const& kernels);

    SharedImageSet* m_ct = nullptr;
    SharedImageSet* m_source = nullptr;
    std::vector<Convolution> m_convolutions;
    std::string m_kernelsDirectory;
    double m_doseScale = 1.0;
    std::unique_ptr<SharedImageSet> m_output;
};

}  // namespace Kalvenor
