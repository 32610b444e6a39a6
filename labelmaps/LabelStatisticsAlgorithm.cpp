/*
 * Computes per-label statistics of an image under one or more label maps and turns them into a
 * table: aligned text for the log and semicolon-separated text that is kept and, if a path is set,
 * written to disk. The table helpers stand apart from the algorithm and work on rows of strings;
 * parseCsv undoes the quoting and guarding that csv applies, so the two must change together. In
 * the algorithm, createCompatible decides whether the data fits and compute checks its input and
 * the memory need, runs the CPU or GPU computation, stores the result for later lookup and builds
 * both texts.
 */
#include "labelmaps/LabelStatisticsAlgorithm.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <system_error>

#include "host/core/log/Log.h"
#include "host/core/progress/Progress.h"
#include "host/core/util/MemoryBudget.h"
#include "host/data/component/RealWorldMappingDataComponent.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/imageproc/LabelStatistics.h"
#include "host/io/AtomicFileWriter.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "";
/// Switches the terminal to the log's table colour before the table.
constexpr char const* kTablePrefix = "\x1b[0;11m";
/// What a label's record and row take: the record in the map, eight cells and the row's text in the
/// aligned table and in the CSV text.
constexpr std::uint64_t kTableBytesPerLabel = 768;

// Treats a component with an empty mapping list like none at all, so a non-null result guarantees
// that getMappings().front() may be read, as compute and configuration do.
RealWorldMappingDataComponent const* mappingsOf(SharedImageSet const* image) {
    auto const* component = image ? image->components().get<RealWorldMappingDataComponent>() : nullptr;
    return component && !component->getMappings().empty() ? component : nullptr;
}

/// One real value with the chosen precision and notation, as printf writes it.
std::string formatReal(double value, int precision, int formatting) {
    // The numbers follow the order of the "Default, Fixed, Scientific" list set in the
    // constructor, counted from 0; other values fall back to the default. With precision 2, 1234.5
    // gives "1.2e+03" by default, "1234.50" fixed and "1.23e+03" scientific.
    char const* format = formatting == 1 ? "%.*f" : formatting == 2 ? "%.*e" : "%.*g";
    // The first call only measures the text, because fixed notation of a large value can need
    // hundreds of characters. The buffer gets one more for the terminator, which the final resize
    // drops again.
    int const length = std::snprintf(nullptr, 0, format, precision, value);
    if (length <= 0) return {};
    std::string text(std::size_t(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, precision, value);
    text.resize(std::size_t(length));
    return text;
}

// A cell needs quotes when it holds the separator, a quote or a line break, since parseCsv would
// otherwise end the cell or the line there.
bool needsQuotes(std::string const& cell) {
    return cell.find_first_of(";\"\n\r") != std::string::npos;
}

/// A name cell that a spreadsheet would read as a formula gets a leading apostrophe; so does a name
/// that would look like such a guarded one, so that readers can take exactly one apostrophe off.
bool needsGuard(std::string const& cell) {
    std::size_t const first = cell.find_first_not_of('\'');
    // An empty name, or one made of apostrophes alone, has no formula character to hide and stays
    // as it is.
    if (first == std::string::npos) return false;
    char const c = cell[first];
    return c == '=' || c == '+' || c == '-' || c == '@';
}

// The guard goes on before the quoting, so the apostrophe ends up inside the quotes: the name =a;b
// becomes "'=a;b". Reading runs in the opposite order, quotes first and then the apostrophe. A
// quote inside a quoted cell is doubled, so a"b becomes "a""b".
std::string csvCell(std::string const& cell, bool isName) {
    std::string text = isName && needsGuard(cell) ? "'" + cell : cell;
    if (!needsQuotes(text)) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

/// Control characters as "\xNN", so that names cannot move the cursor or forge log lines.
std::string printable(std::string const& cell) {
    std::string text;
    for (char c : cell) {
        auto const byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass unchanged, which keeps UTF-8 names readable. A line feed becomes
        // the four characters \x0A, and the buffer of five leaves room for the terminator.
        if (byte < 0x20 || byte == 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", unsigned(byte));
            text += escaped;
        } else {
            text += c;
        }
    }
    return text;
}

// Only the first cell of a data row is a name and may be guarded. Numeric cells must stay out of
// this, or a negative minimum such as -5 would gain an apostrophe.
void writeLine(std::string& out, std::vector<std::string> const& cells, bool namesInFirstCell) {
    for (std::size_t k = 0; k < cells.size(); ++k) {
        if (k > 0) out += ';';
        out += csvCell(cells[k], namesInFirstCell && k == 0);
    }
    out += '\n';
}

}  // namespace

namespace LabelStatisticsTable {

// Checks that the table is rectangular and matches its header, which lets csv and ascii index
// columns without further tests. An empty table is refused without a log line, while differing
// column counts are reported.
bool isValid(Rows const& rows, std::vector<std::string> const& header) {
    if (rows.empty() || rows.front().empty()) return false;
    std::size_t const columns = rows.front().size();
    for (auto const& row : rows) {
        if (row.size() != columns) {
            KALVENOR_LOG(Log::Error, kCategory, "Cannot create table with different number of columns");
            return false;
        }
    }
    if (header.size() != columns) {
        KALVENOR_LOG(Log::Error, kCategory, "Header has wrong amount of colums");
        return false;
    }
    return true;
}

std::string csv(Rows const& rows, std::vector<std::string> const& header) {
    if (!isValid(rows, header)) return {};
    std::string out;
    writeLine(out, header, false);
    for (auto const& row : rows) writeLine(out, row, true);
    return out;
}

// Reads the text in one pass, character by character, with a flag for being inside quotes. The
// header comes back as the first row, blank lines are dropped, and rows may differ in length
// because nothing here compares them.
Rows parseCsv(std::string const& text) {
    Rows rows;
    std::vector<std::string> cells;
    std::string cell;
    bool quoted = false;
    bool lineHasContent = false;
    auto endCell = [&] {
        // A moved-from string has an unspecified value, so it is cleared before the next cell is
        // collected in it.
        cells.push_back(std::move(cell));
        cell.clear();
    };
    auto endLine = [&] {
        if (lineHasContent) {
            endCell();
            // The apostrophe guards a name against formula readers; the name itself has none.
            std::string& name = cells.front();
            // The first stored row is the header, whose cells were never guarded. For later rows
            // the test looks at what remains without the apostrophe: '=a was written for =a and
            // loses one, ''=a was written for '=a and also loses one, while 'abc was never guarded
            // and stays.
            if (!rows.empty() && name.size() > 1 && name[0] == '\'' && needsGuard(name.substr(1)))
                name.erase(0, 1);
            rows.push_back(std::move(cells));
        }
        cells.clear();
        cell.clear();
        lineHasContent = false;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        // Inside quotes, separators and line breaks are plain content. Two quotes in a row stand
        // for one, so the second is skipped; a single one closes the quoted part.
        if (quoted) {
            if (c != '"') {
                cell += c;
            } else if (i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else {
                quoted = false;
            }
            continue;
        }
        if (c == '\n') {
            endLine();
            continue;
        }
        // Set before the character is examined, so a line holding just separators or an empty
        // quoted cell still counts as a row.
        lineHasContent = true;
        if (c == ';')
            endCell();
        else if (c == '"' && cell.empty())
            quoted = true;
        else
            cell += c;
    }
    // Stores a last line that has no line feed. After a closing line feed the content flag is
    // already false, so no extra row appears.
    endLine();
    return rows;
}

// Escapes the cells first and measures the widths afterwards, since escaping lengthens a cell and
// the padding must fit the text that is really printed.
std::string ascii(Rows const& rows, std::vector<std::string> const& header) {
    if (!isValid(rows, header)) return {};
    std::vector<std::vector<std::string>> lines;
    lines.reserve(rows.size() + 1);
    lines.emplace_back();
    for (auto const& cell : header) lines.back().push_back(printable(cell));
    for (auto const& row : rows) {
        lines.emplace_back();
        for (auto const& cell : row) lines.back().push_back(printable(cell));
    }
    std::vector<std::size_t> widths(header.size(), 0);
    for (auto const& line : lines)
        for (std::size_t k = 0; k < line.size(); ++k) widths[k] = std::max(widths[k], line[k].size());
    auto format = [&](std::vector<std::string> const& line) {
        std::string text;
        for (std::size_t k = 0; k < line.size(); ++k) {
            if (k > 0) text += " | ";
            // Pads on the left, so columns are right-aligned. The subtraction cannot wrap, because
            // widths holds the maximum over these same lines.
            text += std::string(widths[k] - line[k].size(), ' ') + line[k];
        }
        return text + '\n';
    };
    // The dashes span the columns plus the three characters of each " | " between them: widths 4
    // and 6 give 3 + 10 = 13. The check above ensures at least one column, so the subtraction does
    // not go below zero.
    std::size_t rule = 3 * (widths.size() - 1);
    for (std::size_t width : widths) rule += width;
    std::string text = format(lines.front());
    text += std::string(rule, '-') + '\n';
    for (std::size_t i = 1; i < lines.size(); ++i) text += format(lines[i]);
    return text;
}

// Returns false without logging; the caller reports the failure. The folder must already exist,
// and the extension, compared without regard to case, must be .csv or .txt, so "out.CSV" passes
// and "out" does not.
bool writeFile(std::string const& path, std::string const& text) {
    namespace fs = std::filesystem;
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    fs::path const target(path);
    std::string extension = target.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (extension != ".csv" && extension != ".txt") return false;
    std::error_code error;
    fs::path const folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    if (!fs::is_directory(folder, error)) return false;
    // Only a plain file may be replaced; links are never followed, folders and devices never touched.
    fs::file_status const status = fs::symlink_status(target, error);
    if (fs::exists(status) && !fs::is_regular_file(status)) return false;
    AtomicFileWriter writer(target);
    writer.write(text);
    return writer.commit();
}

}  // namespace LabelStatisticsTable

LabelStatisticsAlgorithm::LabelStatisticsAlgorithm(SharedImageSet const* image,
                                                   std::vector<SharedImageSet const*> const& labelMaps)
    : m_image(image), m_labelMaps(labelMaps) {
    csvPath.setLabel("CSV Export");
    csvPath.setAttribute("type", "SaveFile");
    csvPath.setAttribute("filter", "CSV Files (*.csv);;Text files (*.txt)");
    csvPath.setParamType(PropertiesDetail::ParamType::Path);
    floatPrecision.setLabel("Float Precision");
    floatPrecision.setAttribute("min", "0");
    floatPrecision.setAttribute("max", "17");
    floatFormatting.setLabel("Float Formatting");
    floatFormatting.setAttribute("values", "Default, Fixed, Scientific");
    floatFormatting.setParamType(PropertiesDetail::ParamType::Enumeration);
    useGpu.setLabel("GPU");
}

LabelStatisticsAlgorithm::~LabelStatisticsAlgorithm() = default;

// Accepts exactly one non-label image with a single frame and channel, plus at least one
// single-frame 8-bit label map of matching geometry. With a null algorithm it only answers whether
// the data fits; otherwise the caller receives the new object.
bool LabelStatisticsAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    SharedImageSet const* image = nullptr;
    std::vector<SharedImageSet const*> labelMaps;
    for (SharedImageSet* set : data.getImages(0, 0)) {
        if (set->modality() == Data::LABEL) {
            labelMaps.push_back(set);
        } else if (image) {
            return false;
        } else {
            image = set;
        }
    }
    if (!image || image->size() != 1 || !image->getShared(-1) ||
        image->getShared(-1)->descriptor().channels != 1)
        return false;
    if (labelMaps.empty()) return false;
    ImageDescriptor const& imageDescriptor = image->getShared(-1)->descriptor();
    for (SharedImageSet const* labels : labelMaps) {
        if (labels->size() != 1 || !labels->getShared(-1)) return false;
        ImageDescriptor const& descriptor = labels->getShared(-1)->descriptor();
        if (descriptor.pixelType != UnsignedByte) return false;
        if (!descriptor.isApprox(imageDescriptor,
                                 ImageDescriptor::IgnorePixelType | ImageDescriptor::IgnoreValueMapping))
            return false;
    }
    // Refuses a selection that contains anything besides the image and its label maps.
    if (data.size() != int(labelMaps.size()) + 1) return false;
    if (algorithm) {
        // The null entry in front stands for the image without a label map. It shifts the indices:
        // entry 0 belongs to the image, and the first label map is entry 1, also for statistics().
        labelMaps.insert(labelMaps.begin(), nullptr);
        *algorithm = new LabelStatisticsAlgorithm(image, labelMaps);
    }
    return true;
}

bool LabelStatisticsAlgorithm::inputValid() const {
    if (!m_image) return false;
    MemImage const* image = m_image->mem(-1);
    for (SharedImageSet const* labels : m_labelMaps) {
        // Null entries have no frame to compare and are valid.
        if (!labels) continue;
        auto const* frame = dynamic_cast<TypedImage<unsigned char> const*>(labels->mem(-1));
        if (!frame || !image || !frame->compatible(*image, true, false, false)) return false;
    }
    return true;
}

// The index counts the entries of m_labelMaps. An index out of range, a label that does not occur,
// or a call before the first successful compute gives default statistics instead of an error.
Statistics LabelStatisticsAlgorithm::statistics(int index, int label) const {
    if (index < 0 || std::size_t(index) >= m_statistics.size()) return Statistics();
    auto const found = m_statistics[std::size_t(index)].find(label);
    return found == m_statistics[std::size_t(index)].end() ? Statistics() : found->second;
}

// Ends with status 0 on success, 1 when the computation yields nothing and 2 when the input does
// not fit or memory would not suffice. The early exits leave the statistics and CSV text of the
// previous run in place. A CSV file that cannot be written sets m_csvFileFailed but keeps status
// 0, as the results themselves are valid.
void LabelStatisticsAlgorithm::compute() {
    if (!inputValid()) {
        setStatus(2);
        return;
    }
    // The sums of the image's largest frame, whichever label map it is summed under (each label
    // map's sums are freed before the next one's are made), and the table: a record, its cells and
    // its lines of text for each label of each label map, at most 256 of them.
    std::uint64_t largest = 0;
    for (int i = 0; i < m_image->size(); ++i)
        if (MemImage const* frame = m_image->mem(i))
            largest = std::max(largest, frame->descriptor().pixelCount());
    MemoryBudget::Need need(LabelStatistics::workingBytes(largest));
    // Counts every possible label, used or not: two entries make 2 x 256 x 768 = 393216 bytes.
    need.add({std::int64_t(m_labelMaps.size()), 256}, kTableBytesPerLabel);
    if (!MemoryBudget::fits(need, kCategory, "The label statistics", "choose a smaller image")) {
        setStatus(2);
        return;
    }
    RealWorldMappingDataComponent const* mappings = mappingsOf(m_image);
    bool const mappingInUse = mappings && m_useRealWorldValues;

    std::vector<LabelStatisticsMap> result;
    if (useGpu.value()) {
        if (mappingInUse)
            KALVENOR_LOG(Log::Error, kCategory, "RealWorldValue mapping is not supported on GPU");
        result = computeLabelStatisticsGPU(m_image, m_labelMaps, progress());
    } else {
        result = computeLabelStatistics(m_image, m_labelMaps, m_useRealWorldValues, 0, progress());
    }
    if (result.empty()) {
        KALVENOR_LOG(Log::Error, kCategory, "Label statistics could not be computed");
        setStatus(1);
        return;
    }
    m_statistics = std::move(result);

    SharedImage const* frame = m_image->get(-1);
    ImageDescriptor const& descriptor = frame->descriptor();
    double const pixelSize = descriptor.spacing.prod();
    int const precision = floatPrecision.value();
    int const formatting = floatFormatting.value();

    LabelStatisticsTable::Rows rows;
    for (std::size_t i = 0; i < m_statistics.size() && i < m_labelMaps.size(); ++i) {
        std::string const& name = m_labelMaps[i] ? m_labelMaps[i]->name() : m_image->name();
        // Copied into an ordered map so that the rows of each entry come in ascending label order.
        std::map<int, Statistics> const ordered(m_statistics[i].begin(), m_statistics[i].end());
        for (auto const& [label, s] : ordered) {
            rows.push_back(
                {name, std::to_string(label), formatReal(s.min, precision, formatting),
                 formatReal(s.max, precision, formatting), formatReal(s.mean, precision, formatting),
                 formatReal(s.stdDev, precision, formatting),
                 formatReal(double(s.count) * pixelSize, precision, formatting), std::to_string(s.count)});
        }
    }
    std::string suffix;
    if (mappingInUse && !mappings->getMappings().front().name.empty())
        suffix = " (" + mappings->getMappings().front().name + ")";
    std::vector<std::string> const header = {"",
                                             "Label",
                                             "Minimum" + suffix,
                                             "Maximum" + suffix,
                                             "Mean" + suffix,
                                             "SD" + suffix,
                                             descriptor.slices == 1 ? "Area (mm\u00b2)" : "Volume (mm\u00b3)",
                                             "#Pixels"};
    if (!rows.empty()) rows.front()[1] = "--";

    // The aligned table is built only when the log would accept it.
    if (Log::isAccepted(Log::Info, kCategory))
        Log::log(Log::Info, kCategory, kTablePrefix + LabelStatisticsTable::ascii(rows, header));

    std::string text = LabelStatisticsTable::csv(rows, header);
    m_csvFileFailed = false;
    if (!csvPath.value().empty() && !LabelStatisticsTable::writeFile(csvPath.value(), text)) {
        m_csvFileFailed = true;
        KALVENOR_LOG(Log::Error, kCategory, "Could not open CSV path: " + printable(csvPath.value()));
    }
    m_csvText = std::move(text);
    setStatus(0);
}

// The real-world setting is read here by hand, in addition to what the base class handles;
// configuration writes it under the same key, so both must use the same name.
void LabelStatisticsAlgorithm::configure(Properties const* properties) {
    if (!properties) return;
    Algorithm::configure(properties);
    properties->param("useRealWorldValues", m_useRealWorldValues);
}

void LabelStatisticsAlgorithm::configuration(Properties* properties) const {
    if (!properties) return;
    Algorithm::configuration(properties);
    RealWorldMappingDataComponent const* mappings = mappingsOf(m_image);
    // Without a mapping the setting has no meaning and is not offered. Otherwise its label carries
    // the name of the first mapping.
    if (!mappings) return;
    properties->setParam("useRealWorldValues", m_useRealWorldValues);
    properties->setParamAttributes(
        "useRealWorldValues",
        {{"label", "Use Real-World values (" + mappings->getMappings().front().name + ")"}});
}

}  // namespace Kalvenor
