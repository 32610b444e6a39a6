#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "host/core/log/Log.h"
#include "host/data/geometry/TensorBase.h"
#include "host/io/DataWriter.h"
#include "host/testing/TemporaryFolder.h"

using namespace Kalvenor;

namespace {

/// A tensor whose record is a fixed text, or that cannot be serialised.
class TextTensor : public TensorBase {
public:
    explicit TextTensor(std::string record, bool serializable = true)
        : m_record(std::move(record)), m_serializable(serializable) {}
    int order() const override { return 2; }
    std::uint64_t bufferLength() const override { return 6; }
    std::uint64_t bufferSize() const override { return 6; }
    std::vector<std::uint64_t> size() const override { return {2, 3}; }
    bool serialize(std::ostream& os) const override {
        // Fails before anything is written, so the stream itself stays good and the return value
        // alone reports the failure.
        if (!m_serializable) return false;
        os << m_record;
        return os.good();
    }
    bool deserialize(std::istream&) override { return false; }

private:
    std::string m_record;
    bool m_serializable;
};

// Reads in binary, zero bytes included; a file that cannot be opened gives an empty string.
std::string contentOf(std::string const& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(DataWriterTensor, WritesTheTensorsOwnRecordAsATensorFile) {
    Testing::TemporaryFolder folder("tensor-writer");
    // The explicit length, 3 + 1 + 3 = 7, keeps the zero byte and what follows; without it the
    // record would end after "rec".
    TextTensor const tensor(std::string("rec\0ord", 7));
    EXPECT_EQ(tensor.kind(), 12);
    EXPECT_EQ(tensor.describe(), "Tensor of size 2 x 3");
    EXPECT_EQ(DataWriter::fileExtension(tensor), ".tensor");
    ASSERT_TRUE(DataWriter::save(tensor, folder.path("a.tensor")));
    EXPECT_EQ(contentOf(folder.path("a.tensor")), std::string("rec\0ord", 7));
}

TEST(DataWriterTensor, AFailedSerialisationLeavesAnEarlierFileAsItWas) {
    Testing::TemporaryFolder folder("tensor-writer");
    std::string const path = folder.path("a.tensor");
    ASSERT_TRUE(DataWriter::save(TextTensor("old"), path));
    // Starts after the successful save, so the count below concerns the failing one alone.
    Log::ScopedCapture capture;
    EXPECT_FALSE(DataWriter::save(TextTensor("new", false), path));
    EXPECT_EQ(contentOf(path), "old");
    EXPECT_EQ(capture.count("Cannot write the tensor", Log::Error), 1);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"a.tensor"}) << "no temporary file is left";
}
