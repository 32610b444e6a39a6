/*
 * Exercises the parts of a convolutional CRF on inputs small enough to work out by hand:
 * resampling between a fine and a coarse grid, tensor storage and views, softmax, the label
 * compatibility parser, the window and kernel size, and the mean field iteration. Tensors are
 * filled by tensorOf and read back by valuesOf, so exact results compare as plain vectors. The
 * last test joins the parts: a Resampler and a Window configure a MeanField, whose kernel and
 * starting probabilities must be set before the first iteration.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "clustering/ConvolutionalCRFDetail.h"
#include "host/core/log/Log.h"

using namespace Kalvenor;
using CRF::Resampler;
using CRF::Tensor;

namespace {

/// An owning [S, H, W, C] tensor holding `values` in order.
Tensor<4> tensorOf(Tensor<4>::Dims const& dims, std::vector<float> const& values) {
    // A null data pointer makes the tensor allocate its own buffer; a real pointer would make it a
    // view of foreign memory.
    Tensor<4> tensor(dims, nullptr);
    EXPECT_EQ(tensor.count(), values.size());
    std::copy(values.begin(), values.end(), tensor.data());
    return tensor;
}

std::vector<float> valuesOf(Tensor<4> const& tensor) {
    return std::vector<float>(tensor.data(), tensor.data() + tensor.count());
}

}  // namespace

TEST(CRFResampler, CoarseSizesRoundUpWithThePaddingAtTheHighEnd) {
    // The coarse size is size / d rounded up, and the padding is what is missing to a full
    // multiple: W = 5, d = 7 gives Wc = 1 and padX = 7 - 5 = 2. In the last row the usual rounding
    // W + d - 1 would leave the int range, while the padding 2147483647 - 3 still fits.
    struct Case {
        int W, H, S, downsampling;
        int padX, padY, padZ, Wc, Hc, Sc, d;
    } const cases[] = {
        {5, 4, 1, 2, 1, 0, 0, 3, 2, 1, 2},   // W = 5, d = 2: one column of padding
        {5, 4, 1, 7, 2, 3, 0, 1, 1, 1, 7},   // a single slice stays one whatever d is
        {6, 6, 3, 2, 0, 0, 1, 3, 3, 2, 2},   // S = 3, d = 2: one slice of padding
        {6, 5, 4, 0, 0, 0, 0, 6, 5, 4, 1},   // 0 means no coarsening
        {6, 5, 4, 1, 0, 0, 0, 6, 5, 4, 1},   //
        {9, 9, 9, -3, 0, 0, 0, 9, 9, 9, 1},  //
        {3, 3, 2, 2147483647, 2147483644, 2147483644, 2147483645, 1, 1, 1, 2147483647},  // no overflow
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << "x" << c.S << " d " << c.downsampling);
        Resampler const r(c.W, c.H, c.S, c.downsampling);
        EXPECT_EQ(r.d, c.d);
        EXPECT_EQ(r.padX, c.padX);
        EXPECT_EQ(r.padY, c.padY);
        EXPECT_EQ(r.padZ, c.padZ);
        EXPECT_EQ(r.Wc, c.Wc);
        EXPECT_EQ(r.Hc, c.Hc);
        EXPECT_EQ(r.Sc, c.Sc);
    }
}

TEST(CRFResampler, DownsamplingAveragesBlocksAndRepeatsTheLastColumn) {
    // One row of five columns, one channel: coarse column 2 averages fine column 4 with itself.
    Resampler const r(5, 2, 1, 2);
    // Extents run slices, rows, columns, channels, the reverse of the W, H, S order of the
    // Resampler constructor. Both rows fall into one coarse row, so the first cell averages 0, 1,
    // 10 and 11 to 5.5.
    Tensor<4> const fine = tensorOf({1, 2, 5, 1}, {0, 1, 2, 3, 4, 10, 11, 12, 13, 14});
    Tensor<4> coarse;
    r.downsample(fine, coarse);
    ASSERT_EQ(coarse.dims(), (Tensor<4>::Dims{1, 1, 3, 1}));
    EXPECT_TRUE(coarse.ownsData());
    EXPECT_FLOAT_EQ(coarse(0, 0, 0, 0), (0 + 1 + 10 + 11) / 4.0f);
    EXPECT_FLOAT_EQ(coarse(0, 0, 1, 0), (2 + 3 + 12 + 13) / 4.0f);
    EXPECT_FLOAT_EQ(coarse(0, 0, 2, 0), (4 + 4 + 14 + 14) / 4.0f);
}

TEST(CRFResampler, VolumesAverageCubesPerChannelWithTheLastSliceRepeated) {
    // 2 x 2 x 3 voxels, two channels: channel 0 holds the slice index, channel 1 the voxel index.
    Resampler const r(2, 2, 3, 2);
    std::vector<float> values;
    for (int z = 0; z < 3; ++z)
        for (int v = 0; v < 4; ++v) values.insert(values.end(), {float(z), float(z * 4 + v)});
    Tensor<4> const fine = tensorOf({3, 2, 2, 2}, values);
    Tensor<4> coarse({7, 7, 7, 7}, nullptr);  // other extents: given a new buffer
    r.downsample(fine, coarse);
    ASSERT_EQ(coarse.dims(), (Tensor<4>::Dims{2, 1, 1, 2}));
    EXPECT_FLOAT_EQ(coarse(0, 0, 0, 0), 0.5f);
    EXPECT_FLOAT_EQ(coarse(0, 0, 0, 1), (0 + 1 + 2 + 3 + 4 + 5 + 6 + 7) / 8.0f);
    // Slice 2 has no partner and is averaged with itself, (2 + 2) / 2; padding with zeros would
    // give 1.
    EXPECT_FLOAT_EQ(coarse(1, 0, 0, 0), 2.0f) << "slice 2 counted twice";
    EXPECT_FLOAT_EQ(coarse(1, 0, 0, 1), (8 + 9 + 10 + 11) / 4.0f);
}

TEST(CRFResampler, HugeFactorsCostNoMoreThanTheImage) {
    // Every coarse cell sums d^3 terms; with the edge summed by multiplicity this stays three terms.
    Resampler const r(3, 1, 2, 1 << 30);
    Tensor<4> const fine = tensorOf({2, 1, 3, 1}, {1, 2, 3, 4, 5, 6});
    Tensor<4> coarse;
    r.downsample(fine, coarse);
    ASSERT_EQ(coarse.count(), 1u);
    EXPECT_NEAR(coarse(0, 0, 0, 0), 6.0f, 1e-4f) << "the last voxel stands for almost the whole cell";
}

TEST(CRFResampler, FactorOneCopiesBothWays) {
    Resampler const r(3, 2, 2, 1);
    std::vector<float> values(12);
    // These values are distinct and exact in float, so the exact comparison notices a reordering
    // as well as a rounding.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = float(i * i) - 7.5f;
    Tensor<4> const fine = tensorOf({2, 2, 3, 1}, values);
    Tensor<4> coarse;
    r.downsample(fine, coarse);
    EXPECT_EQ(valuesOf(coarse), values);
    Tensor<4> back({2, 2, 3, 1}, nullptr);
    r.upsample(coarse, back);
    EXPECT_EQ(valuesOf(back), values);
}

TEST(CRFResampler, UpsamplingInterpolatesBetweenCoarseCentres) {
    // The coarse row (0, 4) with d = 2 becomes 0, 1, 3, 4.
    Resampler const r(4, 1, 1, 2);
    // Fine voxel x lies at (x + 0.5) / 2 - 0.5 in coarse units: x = 1 gives 0.25 and so the value
    // 1, x = 2 gives 0.75 and so 3. Voxels 0 and 3 fall outside the coarse centres and take the
    // nearest coarse value.
    Tensor<4> const coarse = tensorOf({1, 1, 2, 1}, {0, 4});
    Tensor<4> fine({1, 1, 4, 1}, nullptr);
    r.upsample(coarse, fine);
    EXPECT_EQ(valuesOf(fine), (std::vector<float>{0, 1, 3, 4}));
}

TEST(CRFResampler, UpsamplingIsTrilinearInVolumesAndHoldsTheEdges) {
    // 2 x 1 x 2 coarse cells (z, y, x) with two channels, onto 4 x 2 x 4 fine voxels.
    Resampler const r(4, 2, 4, 2);
    ASSERT_EQ(r.Sc, 2);
    ASSERT_EQ(r.Hc, 1);
    // Channel 0 equals 4 x + 8 z on the coarse grid, so voxel z = 1, x = 2 expects 4 * 0.75 + 8 *
    // 0.25 = 5. Channel 1 is constant and stays 1 only if the weights sum to 1.
    Tensor<4> const coarse = tensorOf({2, 1, 2, 2}, {0, 1, 4, 1, 8, 1, 12, 1});
    Tensor<4> fine({4, 2, 4, 2}, nullptr);
    r.upsample(coarse, fine);
    // Along x and z the weights are 0, 1/4, 3/4, 1 (first and last held); along y a single cell.
    float const w[4] = {0.0f, 0.25f, 0.75f, 1.0f};
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) {
                EXPECT_FLOAT_EQ(fine(z, y, x, 0), 4 * w[x] + 8 * w[z]) << z << y << x;
                EXPECT_FLOAT_EQ(fine(z, y, x, 1), 1.0f);
            }
}

TEST(CRFTensor, SlicesOfAViewShareTheImageMemory) {
    std::vector<float> frame(2 * 3 * 4 * 2, 0.0f);
    Tensor<4> const view({2, 3, 4, 2}, frame.data());
    EXPECT_FALSE(view.ownsData());
    // Fixing the leading index leaves a view of one rank less on the same memory. The element
    // written below is number 47, the last of the 48 floats. The const covers the view and not its
    // elements, so the write compiles.
    Tensor<3> const slice = view.slice(1);
    Tensor<2> const row = slice.slice(2);
    ASSERT_EQ(row.dims(), (Tensor<2>::Dims{4, 2}));
    row(3, 1) = 5.0f;
    EXPECT_EQ(frame[((1 * 3 + 2) * 4 + 3) * 2 + 1], 5.0f);
    EXPECT_EQ(view(1, 2, 3, 1), 5.0f);
}

TEST(CRFTensor, OffsetsAre64Bit) {
    // Only the address arithmetic is tried: 3 x 2^30 elements on no memory of its own.
    float sentinel = 0.0f;
    // Only one float stands behind this view, so its elements may have their addresses taken but
    // not be read. Slice 2 starts at 2^31, the first offset that a 32-bit int cannot hold.
    Tensor<4> const view({3, 1024, 1024, 1024}, &sentinel);
    EXPECT_EQ(view.count(), 3ull << 30);
    EXPECT_EQ(&view(2, 1023, 1023, 1023) - &sentinel, std::ptrdiff_t((3ll << 30) - 1));
    EXPECT_EQ(view.slice(2).data() - &sentinel, std::ptrdiff_t(2ll << 30));
}

TEST(CRFTensor, AllocationThatCannotBeHadFailsCleanly) {
    Tensor<6> tensor;
    // The product of the extents is near 2^126, so a count wrapped to 64 bits must not pass for a
    // real size. allocate reports the failure by its result and leaves the tensor empty; the
    // constructor throws.
    EXPECT_FALSE(tensor.allocate({2147483647, 2147483647, 2147483647, 2147483647, 2, 2}));
    EXPECT_EQ(tensor.count(), 0u);
    EXPECT_EQ(tensor.data(), nullptr);
    EXPECT_THROW((Tensor<3>({2147483647, 2147483647, 64}, nullptr)), std::bad_alloc);
}

TEST(CRFTensor, CheckedRowAccessReportsEachIndexOutsideItsExtent) {
    std::vector<float> frame(2 * 3 * 4 * 5);
    Tensor<4> const view({2, 3, 4, 5}, frame.data());
    Log::ScopedCapture capture;
    EXPECT_EQ(view.row(1, 2, 3), frame.data() + ((1 * 3 + 2) * 4 + 3) * 5);
    EXPECT_TRUE(capture.entries().empty());
    // One call reports both bad indices. Index 3 of dimension 2 is within its extent 4, hence no
    // third message.
    EXPECT_EQ(view.row(2, -1, 3), nullptr);
    EXPECT_EQ(capture.count("Trying to access dimension 0 of size 2 at position 2", Log::Error), 1);
    EXPECT_EQ(capture.count("Trying to access dimension 1 of size 3 at position -1", Log::Error), 1);
    EXPECT_EQ(capture.count("Trying to access dimension 2"), 0);
}

TEST(CRFSoftmax, NormalisesExponentialsAndKeepsLargeInputsFinite) {
    float out[3];
    float const in[3] = {1.0f, -1.0f, 1.0f};
    CRF::softmax(out, in, 3);
    float const e = std::exp(1.0f), sum = 2 * e + 1 / e;
    EXPECT_FLOAT_EQ(out[0], e / sum);
    EXPECT_FLOAT_EQ(out[1], 1 / e / sum);
    // exp(1000) overflows float, and a plain quotient would be infinity over infinity. The result
    // depends only on the difference between the inputs: 1 / (1 + e^-1), about 0.731.
    float large[2] = {1000.0f, 999.0f};
    CRF::softmax(large, large, 2);  // in place
    EXPECT_FLOAT_EQ(large[0], 1 / (1 + std::exp(-1.0f)));
    EXPECT_FLOAT_EQ(large[0] + large[1], 1.0f);
    float untouched = 7.0f;
    CRF::softmax(&untouched, &untouched, 0);
    EXPECT_EQ(untouched, 7.0f);
}

TEST(CRFLabelCompatibility, StartsFromPottsAndSetsBothEntriesOfEachPair) {
    // A triple i, j, value overwrites entries (i, j) and (j, i). One whose indices or number
    // cannot be used leaves the matrix alone and costs one warning, while stray text around
    // triples is skipped silently. In the 1e5 row the stored 1 equals the initial entry, so only
    // the absent warning tells it from a refusal.
    struct Case {
        char const* text;
        int classes;
        std::vector<float> expected;  // row-major C x C
        int warnings;
    } const cases[] = {
        {"", 3, {0, 1, 1, 1, 0, 1, 1, 1, 0}, 0},
        {"0, 1, 0.2", 3, {0, 0.2f, 1, 0.2f, 0, 1, 1, 1, 0}, 0},
        {"0,1,0.2;1,2,0.7", 3, {0, 0.2f, 1, 0.2f, 0, 0.7f, 1, 0.7f, 0}, 0},
        {"0,1,0.2 1 ,\n2 , 0.7", 3, {0, 0.2f, 1, 0.2f, 0, 0.7f, 1, 0.7f, 0}, 0},
        {"0,1,0.2 0,1,0.9", 2, {0, 0.9f, 0.9f, 0}, 0},  // a later triple wins
        {"1,1,-2", 2, {0, 1, 1, -2}, 0},                // the diagonal too
        {"0,1,0.5-1", 2, {0, 0.5f, 0.5f, 0}, 0},        // the longest numeric prefix
        {"0,1,.5", 2, {0, 0.5f, 0.5f, 0}, 0},
        {"0,3,0.5", 3, {0, 1, 1, 1, 0, 1, 1, 1, 0}, 1},  // pair outside the classes
        {"0,1,-", 2, {0, 1, 1, 0}, 1},                   // no number at all
        {"0,1,.", 2, {0, 1, 1, 0}, 1},
        {"99999999999,1,0.5", 2, {0, 1, 1, 0}, 1},                                // index beyond int
        {"0,1,0.00000000000000000000000000000000000000001", 2, {0, 1, 1, 0}, 1},  // below normal floats
        {"0,1,9999999999999999999999999999999999999999", 2, {0, 1, 1, 0}, 1},     // beyond floats
        {"0,1,1e5", 2, {0, 1, 1, 0}, 0},  // "1" then "e5" ends the triple
        {"x0,1,0.3y", 2, {0, 0.3f, 0.3f, 0}, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        Log::ScopedCapture capture;
        Tensor<2> const mu = CRF::parseLabelCompatibilityString(c.text, c.classes);
        ASSERT_EQ(mu.dims(), (Tensor<2>::Dims{c.classes, c.classes}));
        std::vector<float> const values(mu.data(), mu.data() + mu.count());
        EXPECT_EQ(values, c.expected);
        EXPECT_EQ(capture.count("", Log::Warning), c.warnings);
    }
}

TEST(CRFLabelCompatibility, WarnsWithThePairAndTheClassCount) {
    Log::ScopedCapture capture;
    CRF::parseLabelCompatibilityString("0,3,0.5", 3);
    EXPECT_EQ(capture.count("Invalid label pair (0, 3) for input with 3 classes", Log::Warning), 1);
    auto const entries = capture.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].category, "ConvolutionalCRFAlgorithm");
}

// Matches are found from left to right without overlap: in the text with 4.5.6 the first match
// takes that whole run as its value, std::stof reads 4.5 from it, and the scan resumes at 7.
TEST(CRFLabelCompatibility, FindsTheSameTriplesAsTheRegularExpression) {
    std::regex const pattern("([0-9]+)\\s*,\\s*([0-9]+)\\s*,\\s*([0-9\\-\\.]+)");
    char const* const texts[] = {
        "0,1,2",
        "1,,2,3,4",
        "1,2,x 3,4,5",
        "12 ,3, 4.5.6 7,8,9",
        "0,1,0.52,3,0.1",
        ",,1,2,3,,",
        "1 , 2 , - 3,4,5",
        "0\t,\t1\t,\t-1",
        "a1b2c3,4,5,6,7",
        "1,2,3,4,5,6,7,8,9,10,11",
        "9,9\n,9.-.9",
        " 00,01,-0 ",
        "1,2",
        "1,2,",
        "5,5,5 5,5,5 5,5,5",
    };
    for (char const* text : texts) {
        SCOPED_TRACE(text);
        std::string const s(text);
        // Every index below 16 is valid: the values must land where the expression's triples say.
        Tensor<2> const mu = CRF::parseLabelCompatibilityString(s, 16);
        std::vector<float> expected(256);
        for (int i = 0; i < 16; ++i)
            for (int j = 0; j < 16; ++j) expected[std::size_t(i * 16 + j)] = i == j ? 0.0f : 1.0f;
        for (auto it = std::sregex_iterator(s.begin(), s.end(), pattern); it != std::sregex_iterator();
             ++it) {
            int const i = std::stoi((*it)[1]), j = std::stoi((*it)[2]);
            float value = 0.0f;
            try {
                // std::stof reads the longest numeric prefix and throws where there is none, as
                // for a lone minus sign. The entry then keeps its value, as it does in the parser.
                value = std::stof((*it)[3]);
            } catch (std::exception const&) {
                continue;
            }
            if (i < 16 && j < 16)
                expected[std::size_t(i * 16 + j)] = expected[std::size_t(j * 16 + i)] = value;
        }
        EXPECT_EQ(std::vector<float>(mu.data(), mu.data() + mu.count()), expected);
    }
}

TEST(CRFWindow, IsLimitedByTheImageAndCentredWithIntegerHalfWidths) {
    // The width is the smaller of 2 r + 1 and the extent, and the half width is (k - 1) / 2 in
    // integers: 7 gives 3, the even width 4 gives 1, and a single slice gives 0.
    CRF::Window const volume(3, 64, 64, 32);
    EXPECT_EQ(volume.kz, 7);
    EXPECT_EQ(volume.hz, 3);
    CRF::Window const narrow(5, 4, 20, 1);  // narrower than the window in x
    EXPECT_EQ(narrow.kx, 4);
    EXPECT_EQ(narrow.hx, 1);
    EXPECT_EQ(narrow.ky, 11);
    EXPECT_EQ(narrow.hy, 5);
    EXPECT_EQ(narrow.kz, 1);
    EXPECT_EQ(narrow.hz, 0);
    CRF::Window const huge(2147483647, 10, 10, 10);  // 2 r + 1 does not overflow
    EXPECT_EQ(huge.kx, 10);
}

TEST(CRFKernelLimit, CountsTheKernelWithoutOverflow) {
    // The count is coarse voxels times window voxels. 39304 * 29791 lies just above 2^30 =
    // 1073741824, and the second case exceeds 32 bits, so the product needs 64.
    struct Case {
        int size, downsampling, radius;
        std::uint64_t elements;
    } const cases[] = {
        {34, 1, 15, 1170905464ull},              // 34^3 31^3, beyond 2^30
        {256, 1, 5, 256ull * 256 * 256 * 1331},  // beyond 2^30
        {128, 2, 3, 64ull * 64 * 16 * 343},      // (with 32 slices below) fits
    };
    for (Case const& c : cases) {
        // The 128 row alone is not a cube: its 32 slices become 16 with d = 2.
        int const slices = c.size == 128 ? 32 : c.size;
        CRF::Resampler const grid(c.size, c.size, slices, c.downsampling);
        CRF::Window const window(c.radius, c.size, c.size, slices);
        EXPECT_EQ(CRF::kernelElementCount(grid, window), c.elements);
    }
    // The limit is only bracketed here, between 22478848 and 1170905464.
    EXPECT_GT(1170905464ull, CRF::kMaxKernelElements);
    EXPECT_LT(64ull * 64 * 16 * 343, CRF::kMaxKernelElements);
}

TEST(CRFMeanField, AStepThatMovesNoBitIsAFixedPoint) {
    // Two classes on a plane and on a volume; each step reports whether it changed any bit of the
    // probabilities, and once one did not, the next ones do not either.
    struct Case {
        int W, H, S;
    } const cases[] = {{11, 9, 1}, {9, 8, 6}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.S);
        Resampler const grid(c.W, c.H, c.S, 2);
        CRF::Window const window(2, c.W, c.H, c.S);
        Tensor<4> image({c.S, c.H, c.W, 1}, nullptr), unary({c.S, c.H, c.W, 2}, nullptr);
        Tensor<4> probabilities({c.S, c.H, c.W, 2}, nullptr);
        for (int z = 0; z < c.S; ++z)
            for (int y = 0; y < c.H; ++y)
                for (int x = 0; x < c.W; ++x) {
                    // The label follows the intensity edge between x = 4 and x = 5 except at
                    // scattered voxels such as (0, 0, 0), where the sum is a multiple of 13. There
                    // the unary term and the image disagree.
                    bool const label = (x > 4) != ((x * 5 + y * 3 + z) % 13 == 0);
                    image(z, y, x, 0) = (x > 4 ? 1.0f : -1.0f) + 0.1f * float((x + 2 * y + z) % 3);
                    unary(z, y, x, 0) = label ? -1.0f : 1.0f;
                    unary(z, y, x, 1) = label ? 1.0f : -1.0f;
                }
        CRF::Settings settings;
        settings.radius = 2;
        CRF::MeanField field(grid, window, 1, 2, settings, CRF::parseLabelCompatibilityString("", 2));
        field.computeKernel(image);
        field.initialise(unary, probabilities);
        int steps = 0;
        bool moved = true;
        while (moved && steps < 100) {
            std::vector<float> const before = valuesOf(probabilities);
            moved = field.iterate(unary, probabilities).moved;
            ++steps;
            // iterate works in place, hence the copy taken before it. memcmp compares bits,
            // whereas == would treat 0 and -0 as equal and a NaN as different from itself.
            EXPECT_EQ(moved,
                      std::memcmp(before.data(), probabilities.data(), before.size() * sizeof(float)) != 0)
                << steps;
        }
        // Two or more steps mean that the first one moved something; fewer than 100 mean that the
        // loop ended at a fixed point and not at its cap.
        EXPECT_GE(steps, 2);
        EXPECT_LT(steps, 100);
        std::vector<float> const fixed = valuesOf(probabilities);
        for (int more = 0; more < 3; ++more) {
            CRF::MeanField::Step const step = field.iterate(unary, probabilities);
            EXPECT_FALSE(step.moved);
            EXPECT_EQ(step.changed, 0);
            EXPECT_EQ(std::memcmp(fixed.data(), probabilities.data(), fixed.size() * sizeof(float)), 0);
        }
    }
}
