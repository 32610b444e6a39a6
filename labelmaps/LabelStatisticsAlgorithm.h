#pragma once

#include <string>
#include <vector>

#include "host/core/properties/Parameter.h"
#include "host/data/algorithm/Algorithm.h"
#include "host/imageproc/LabelStatistics.h"

namespace Kalvenor {

class SharedImageSet;

/// Per-label statistics of one intensity image under label maps ("Seg.LabelStatistics"): minimum,
/// maximum, mean, population standard deviation, area or volume and pixel count per label map and
/// label. The table is logged aligned, kept as ";"-separated CSV text for the panel and, when
/// "csvPath" is set, written to that file.
///
/// CSV text: UTF-8 lines ending in "\n"; a header of eight cells (an empty corner cell, "Label",
/// "Minimum", "Maximum", "Mean", "SD", "Area (mm²)" or "Volume (mm³)", "#Pixels") and one line per
/// label map and label, the first line's label reading "--". Names are outside text: a cell holding
/// ";", a double quote or a line break is quoted (quotes doubled), and a name starting with "=",
/// "+", "-" or "@" gets a leading apostrophe so that spreadsheets do not take it for a formula.
/// Numbers are written as formatted.
///
/// Before the pixels are summed, the sums' memory (`LabelStatistics::workingBytes` of the image's
/// largest frame) is compared with what the process can have; a run that cannot fit is refused
/// with a level-4 line saying both.
///
/// Status: 0 after a run (also when the file could not be written), 2 for label maps that do not
/// fit the image and for a run refused for want of memory, 1 when no statistics could be computed.
class LabelStatisticsAlgorithm : public Algorithm {
public:
    /// `labelMaps` may hold null entries: statistics of the whole image under label 0.
    LabelStatisticsAlgorithm(SharedImageSet const* image,
                             std::vector<SharedImageSet const*> const& labelMaps);
    ~LabelStatisticsAlgorithm() override;

    /// Exactly one non-label image of one single-channel frame and at least one label map of one
    /// unsigned 8-bit frame on the image's grid, and nothing else; the algorithm gets the list of a
    /// null entry (the whole image) followed by the label maps in data-list order.
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    /// Every non-null label map's focused frame is an unsigned 8-bit memory image on the image's grid.
    bool inputValid() const;

    /// The record of `label` in the map of list entry `index` from the last run; the default
    /// record when there is none.
    Statistics statistics(int index, int label) const;
    /// The CSV text of the last run; empty before the first.
    std::string const& csvText() const { return m_csvText; }
    /// Whether the last run was asked to write a file and could not.
    bool csvFileFailed() const { return m_csvFileFailed; }

    void compute() override;

    /// The registered parameters and "useRealWorldValues".
    void configure(Properties const* properties) override;
    /// The registered parameters and, for images with a real-world mapping, "useRealWorldValues".
    void configuration(Properties* properties) const override;

    Parameter<std::string> csvPath{"csvPath", "", this};
    Parameter<int> floatPrecision{"floatPrecision", 6, this};
    /// 0 default notation (%g), 1 fixed (%f), 2 scientific (%e); other values as 0.
    Parameter<int> floatFormatting{"floatFormatting", 0, this};
    Parameter<bool> useGpu{"useGpu", false, this};

    bool useRealWorldValues() const { return m_useRealWorldValues; }
    void setUseRealWorldValues(bool use) { m_useRealWorldValues = use; }

private:
    SharedImageSet const* m_image;
    std::vector<SharedImageSet const*> m_labelMaps;
    std::vector<LabelStatisticsMap> m_statistics;
    std::string m_csvText;
    bool m_useRealWorldValues = false;
    bool m_csvFileFailed = false;
};

namespace LabelStatisticsTable {

/// Rows of cells; every row of a valid table has as many cells as the header.
using Rows = std::vector<std::vector<std::string>>;

/// False, silently, without rows or with an empty first row; false, with an error, when rows or
/// the header differ in length from the first row.
bool isValid(Rows const& rows, std::vector<std::string> const& header);
/// The CSV text of a valid table (see `LabelStatisticsAlgorithm`); empty otherwise. Column 0 of the
/// rows holds names.
std::string csv(Rows const& rows, std::vector<std::string> const& header);
/// The cells of CSV text, line by line: quoted cells read back, the name apostrophe of column 0
/// removed from data lines, empty lines skipped.
Rows parseCsv(std::string const& text);
/// The table aligned for the log: right-aligned columns separated by " | ", a rule of dashes
/// under the header; control characters shown as "\xNN". Empty for an invalid table.
std::string ascii(Rows const& rows, std::vector<std::string> const& header);
/// Writes `text` to a ".csv" or ".txt" file in an existing folder, by way of a temporary file
/// renamed into place. Refuses symbolic links, folders, devices and other names; false on refusal
/// or failure.
bool writeFile(std::string const& path, std::string const& text);

}  // namespace LabelStatisticsTable

}  // namespace Kalvenor
