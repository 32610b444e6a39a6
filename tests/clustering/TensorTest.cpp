/*
 * Checks the one-dimensional tensor: its sizes, the binary record it writes and reads, its change
 * signal, and access objects that outlive it. A record is an eight-byte element count followed by
 * the doubles as they lie in memory. The helper recordOf builds one without the serialiser, so the
 * tests can compare bytes and also cut or join records. A failed read is judged by the elements
 * left in the tensor and, where a ChangeCounter listens, by the number of announcements. That
 * counter has to connect after tensorOf has returned, because filling goes through an access whose
 * destruction announces a change.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "clustering/Tensor.h"
#include "host/core/log/Log.h"
#include "host/core/signals/SignalReceiver.h"
#include "host/io/DataWriter.h"
#include "host/testing/TemporaryFolder.h"
#include "tests/clustering/TensorValues.h"

using namespace Kalvenor;
using Testing::tensorOf;
using Testing::valuesOf;

namespace {

// Copies the memory of the count and of the doubles with no separator, in the machine's own byte
// order. Two values give 8 + 2 * 8 = 24 bytes; an empty vector gives the eight count bytes alone.
std::string recordOf(std::vector<double> const& values) {
    std::uint64_t const count = values.size();
    std::string bytes(reinterpret_cast<char const*>(&count), sizeof count);
    bytes.append(reinterpret_cast<char const*>(values.data()), values.size() * sizeof(double));
    return bytes;
}

/// Counts the change announcements of a tensor.
struct ChangeCounter : SignalReceiver {
    explicit ChangeCounter(Tensor<1> const& tensor) {
        // The comparison adds 1 when the signal carries this very tensor and 0 otherwise, so an
        // announcement with a wrong pointer shows up as a missing count.
        tensor.changedSignal.connect(this, [this, &tensor](Data const* data) { count += data == &tensor; });
    }
    int count = 0;
};

}  // namespace

TEST(Tensor1, IsDataOfKind12WithItsSizes) {
    Tensor<1> tensor(3);
    EXPECT_EQ(tensor.kind(), 12);
    EXPECT_EQ(tensor.order(), 1);
    EXPECT_EQ(tensor.bufferLength(), 3u);
    EXPECT_EQ(tensor.bufferSize(), 24u);
    EXPECT_EQ(tensor.size(), std::vector<std::uint64_t>{3});
    EXPECT_EQ(Tensor<1>(256).describe(), "Tensor of size 256");
    EXPECT_EQ(Tensor<1>(0).describe(), "Tensor of size 0");
}

TEST(Tensor1, ANegativeSizeGivesAnEmptyTensorAndAnError) {
    Log::ScopedCapture capture;
    // The message has to quote -4 as passed; converted to an unsigned length first, it would be a
    // huge number.
    Tensor<1> tensor(-4);
    EXPECT_EQ(tensor.bufferLength(), 0u);
    EXPECT_EQ(capture.count("A tensor cannot have -4 elements", Log::Error), 1);
}

TEST(Tensor1, ThreeElementsSerialiseToTheCountAndTheDoubles) {
    auto const tensor = tensorOf({1.5, -2.0, 1e300});
    std::ostringstream stream;
    EXPECT_TRUE(tensor->serialize(stream));
    std::string const bytes = stream.str();
    // 8 bytes of count and 3 * 8 bytes of elements.
    ASSERT_EQ(bytes.size(), 32u);
    EXPECT_EQ(bytes, recordOf({1.5, -2.0, 1e300}));

    Tensor<1> copy(0);
    std::istringstream in(bytes);
    EXPECT_TRUE(copy.deserialize(in));
    EXPECT_EQ(valuesOf(copy), (std::vector<double>{1.5, -2.0, 1e300}));
}

TEST(Tensor1, SerialiseRefusesAFailedStreamAndReportsAFailedWrite) {
    auto const tensor = tensorOf({1.0, 2.0});
    std::ostringstream failed;
    failed.setstate(std::ios::failbit);
    EXPECT_FALSE(tensor->serialize(failed));
    EXPECT_TRUE(failed.str().empty());

    // A stream that takes 12 bytes and then fails.
    char buffer[12];
    // The base class's overflow reports end of file once the put area is full. The record needs 8
    // + 2 * 8 = 24 bytes, so the count fits and the first element breaks off after 4 of its bytes.
    struct Limited : std::streambuf {
        Limited(char* b, std::size_t n) { setp(b, b + n); }
    } limited(buffer, sizeof buffer);
    std::ostream small(&limited);
    EXPECT_FALSE(tensor->serialize(small));
}

TEST(Tensor1, AnEmptyTensorIsTheCountAloneAndItsRecordEmptiesATensor) {
    Tensor<1> const empty(0);
    std::ostringstream stream;
    EXPECT_TRUE(empty.serialize(stream));
    EXPECT_EQ(stream.str(), std::string(8, '\0'));

    auto tensor = tensorOf({4.0, 5.0});
    ChangeCounter changes(*tensor);
    std::istringstream in(stream.str());
    // The result alone does not tell an empty record from a damaged one: here the tensor is
    // emptied and announces it, whereas a cut record changes nothing.
    EXPECT_FALSE(tensor->deserialize(in)) << "a complete record of no elements reads as false";
    EXPECT_EQ(tensor->bufferLength(), 0u);
    EXPECT_EQ(changes.count, 1);
}

TEST(Tensor1, EveryCutRecordFailsAndLeavesTheTensorUnchanged) {
    // The whole record is 8 + 4 * 8 = 40 bytes. A cut at 8 therefore promises four elements and
    // holds none, and a cut at 31 ends one byte before the third is complete.
    std::string const record = recordOf({1.0, 2.0, 3.0, 4.0});
    // Cut points: no bytes, inside the count, just after it, inside an element, one byte short.
    for (std::size_t cut : {std::size_t(0), std::size_t(3), std::size_t(8), std::size_t(13), std::size_t(31),
                            record.size() - 1}) {
        SCOPED_TRACE(cut);
        auto tensor = tensorOf({7.0, 8.0});
        ChangeCounter changes(*tensor);
        std::istringstream in(record.substr(0, cut));
        EXPECT_FALSE(tensor->deserialize(in));
        EXPECT_EQ(valuesOf(*tensor), (std::vector<double>{7.0, 8.0}));
        EXPECT_EQ(changes.count, 0);
    }
}

TEST(Tensor1, HugeCountsFailWithoutTakingTheirMemory) {
    // At eight bytes an element, 2^40 asks for 2^43 bytes and 2^60 for 2^63. For the largest count
    // the byte size itself wraps around in 64 bits, so a check on the product alone could be
    // misled.
    for (std::uint64_t count : {std::uint64_t(1) << 40, std::uint64_t(1) << 60, ~std::uint64_t(0)}) {
        SCOPED_TRACE(count);
        std::string bytes(reinterpret_cast<char const*>(&count), sizeof count);
        // Eight doubles' worth of data follows, so the read cannot fail merely because the stream
        // ends at the count.
        bytes += std::string(64, '\x01');
        auto tensor = tensorOf({7.0});
        std::istringstream in(bytes);
        EXPECT_FALSE(tensor->deserialize(in));
        EXPECT_EQ(valuesOf(*tensor), std::vector<double>{7.0});
    }
}

TEST(Tensor1, AFailedStreamIsNotRead) {
    auto tensor = tensorOf({7.0});
    std::istringstream in(recordOf({1.0, 2.0}));
    // The record itself is complete, so only the stream's state can make the read fail.
    in.setstate(std::ios::failbit);
    EXPECT_FALSE(tensor->deserialize(in));
    EXPECT_EQ(valuesOf(*tensor), std::vector<double>{7.0});
}

TEST(Tensor1, ReadsOneRecordOfALongerStream) {
    // The second record starts at byte 24; a reader that took more than its own 8 + 16 bytes would
    // spoil it.
    std::istringstream in(recordOf({1.0, 2.0}) + recordOf({3.0}));
    Tensor<1> first(0), second(0);
    EXPECT_TRUE(first.deserialize(in));
    EXPECT_TRUE(second.deserialize(in));
    EXPECT_EQ(valuesOf(first), (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(valuesOf(second), std::vector<double>{3.0});
}

TEST(Tensor1, DestroyingAnAccessAnnouncesTheChangeOnce) {
    Tensor<1> tensor(2);
    ChangeCounter changes(tensor);
    {
        Tensor<1>::Access access(tensor);
        access(0) = 1.0;
        access(1) = 2.0;
        EXPECT_EQ(changes.count, 0);
    }
    EXPECT_EQ(changes.count, 1);
    { Tensor<1>::ConstAccess reader(tensor); }
    EXPECT_EQ(changes.count, 1) << "reading announces nothing";
}

TEST(Tensor1, AccessAfterDeletionThrowsAndAnnouncesNothing) {
    auto tensor = tensorOf({1.0, 2.0});
    // Held by pointer so that the test can destroy the tensor first and the two access objects
    // afterwards.
    auto access = std::make_unique<Tensor<1>::Access>(*tensor);
    auto reader = std::make_unique<Tensor<1>::ConstAccess>(*tensor);
    EXPECT_DOUBLE_EQ((*access)(1), 2.0);
    tensor.reset();
    EXPECT_FALSE(access->valid());
    try {
        (*access)(0) = 3.0;
        FAIL() << "no exception";
    } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), "Trying to access data on a deleted Tensor object");
    }
    EXPECT_THROW((*reader)(0), std::runtime_error);
    access.reset();  // the tensor is gone: nothing to announce, nothing touched
    reader.reset();
}

TEST(Tensor1, TheDataWriterStoresTheRecordAsATensorFile) {
    Testing::TemporaryFolder folder("tensor");
    auto const tensor = tensorOf({0.25, 0.5, 0.75});
    EXPECT_EQ(DataWriter::fileExtension(*tensor), ".tensor");
    std::string const path = folder.path("curve.tensor");
    ASSERT_TRUE(DataWriter::save(*tensor, path));
    // Binary mode matters on platforms whose text mode translates line ends, which would alter
    // bytes inside the doubles.
    std::ifstream file(path, std::ios::binary);
    Tensor<1> back(0);
    EXPECT_TRUE(back.deserialize(file));
    EXPECT_EQ(valuesOf(back), (std::vector<double>{0.25, 0.5, 0.75}));
}
